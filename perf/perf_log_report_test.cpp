// From file operations to the report: a restore command around real reads through the POSIX file
// layer, logged with the restore statistics switched on, then converted.

#include <gtest/gtest.h>

#include <thread>

#include "core/time/file_time.h"
#include "perf/perf_event_arg.h"
#include "perf/perf_event_payload.h"
#include "perf/perf_log_converter.h"
#include "perf/perf_manager.h"
#include "perf/testing/agent_options_access.h"
#include "perf/testing/perf_test_support.h"
#include "posix/files/posix_file.h"
#include "tests/support/python_oracle.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

void CommandEvent(perf::CPerfManager& manager, int id) {
    const perf::CPerfEventArg name{std::string("restoreDiskContent")};
    const perf::CPerfEventArg time{util::CFileTime::Now()};
    // ASSERT leaves this helper only: a disabled event fails the test, but the caller goes on.
    ASSERT_TRUE(manager.IsEventEnabled(static_cast<uint32_t>(id)));
    perf::SerializeEventArgs(manager, id, {&name, &time});
}

TEST(PerfLogReport, BytesReadByTheRestoreReaderAddUpToTheFile) {
    testsupport::TempDir dir;
    perftest::ScopedAgentTempFolder temp(dir.Path().string());
    std::string content;
    // Stops at the first line that takes the text to 1234567 bytes or more, so the final size is
    // not written down anywhere in the test. Reads of at most 65536 bytes need at least 19 rounds
    // for it.
    for (int i = 0; content.size() < 1234567; ++i)
        content += std::to_string(i * 7919) + "\n";
    const std::string data = dir.WriteFile("data.bin", content);

    CAgentOptions options;
    CAgentOptionsTestAccess::CollectRestoreStat(options);
    CAgentOptionsTestAccess::PerfBufSize(options, 65536);
    perf::CPerfManager manager;
    manager.Enable(options);
    ASSERT_TRUE(manager.IsEnabled());

    CommandEvent(manager, 0x0401);
    std::thread reader([&] {
        perf::WriteFixedEvent(manager, 0x0501);
        const posix::posix_file_ptr_t file = posix::posix_file_t::OpenFile4Read(data);
        std::vector<char> buffer(65536);
        // Each read asks for exactly what is left, so that the counts the events carry are the
        // bytes read.
        for (uint64_t left = file->GetSize(); left != 0;) {
            const size_t n =
                file->Read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
            // A read of 0 bytes would leave the count unchanged and loop for ever. ASSERT returns
            // from the thread's lambda, and the join below still completes.
            ASSERT_NE(0u, n);
            left -= n;
        }
    });
    // Joined before the closing command event, so that the reads lie between the two command
    // events.
    reader.join();
    CommandEvent(manager, 0x0402);
    const std::string log = manager.GetLogPath();
    // The writer keeps records in memory until its buffer fills or it is flushed, so the log is
    // closed before it is converted.
    manager.CloseLog();

    const std::string reportPath = dir / "report.txt";
    perf::ConvertPerfLog(log, reportPath);
    const std::string report = testsupport::ReadFile(reportPath);

    const testsupport::CommandResult size = testsupport::RunCommand({"stat", "-c", "%s", data});
    ASSERT_EQ(0, size.exitCode);
    // The newline that stat prints is cut off before the conversion to a number. The one that
    // print adds stays in the expected text, so the report's number has to end its line there.
    const testsupport::CommandResult grouped = testsupport::RunPython(
        "import sys; print('{:,}'.format(int(sys.argv[1])))", {size.out.substr(0, size.out.size() - 1)});
    const std::string expected = "    Total bytes read : " + grouped.out;
    EXPECT_NE(std::string::npos, report.find(expected)) << expected << report.substr(0, 2000);
    EXPECT_EQ(std::string::npos, report.find("WARNING: NOT ENOUGH DATA"));
    EXPECT_NE(std::string::npos, report.find("\n        Bytes read : " + grouped.out));
}

}  // namespace
