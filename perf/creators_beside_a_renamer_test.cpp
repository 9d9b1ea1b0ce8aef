// Every creator of a file beside another user who renames a link to a third file (and a file of his
// own) over the creation's path, again and again: the third file is never written, whatever the
// creation answers, and what stands at the path afterwards is the racer's entry, the creation's
// file, or nothing. The table lives here because this is the highest of the creators' folders: it
// reaches the file layer's guard, the hosted file device, the log's recreation and the report.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "logging/files/agent_paths.h"
#include "logging/files/log_setup.h"
#include "logging/log.h"
#include "logging/log_section.h"
#include "os/hostfile/hosted_file_dev.h"
#include "perf/perf_log_converter.h"
#include "perf/testing/perf_log_generator.h"
#include "posix/files/new_file.h"
#include "posix/files/testing/path_racer.h"
#include "tests/support/failure_of.h"
#include "tests/support/path_state.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace {

// The racer's rounds for each creator, which runs again and again until the racer is done.
constexpr int kRacerRounds = 3000;

struct creator_case_t {
    std::string name;
    // Makes the file at path once; dir is the test's folder, for the creation's other files.
    std::function<void(const std::string& path, const testsupport::TempDir& dir)> create;
    // Whether a file the creation left at the path holds what it writes.
    std::function<bool(const std::string& content)> isCreations;
};

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

TEST(CreatorsBesideARenamer, NoneWritesThroughALinkThatAppearsAtItsPath) {
    const std::vector<creator_case_t> cases = {
        {"a report written as a new file (an older file there is emptied)",
         [](const std::string& path, const testsupport::TempDir&) {
             posix::WriteNewFile(path, "the report");
         },
         [](const std::string& content) { return content == "the report"; }},
        {"a new file in place of the entry there",
         [](const std::string& path, const testsupport::TempDir&) {
             posix::new_file_t file(path, 0, posix::new_file_mode_t::kReplaceEntry);
             posix::CompleteCreation({&file}, [&] { file.File()->Write(12, "the new file"); });
         },
         [](const std::string& content) { return content == "the new file"; }},
        {"a hosted file device created always",
         [](const std::string& path, const testsupport::TempDir&) {
             const auto device = io::file::hosted_file_dev_t::Create(
                 path, false, io::file::ECreateAlways, boost::make_shared<io::file::file_template_t>(4096));
             device->Write("hosted", 6);
         },
         [](const std::string& content) { return content.size() == 4096 && StartsWith(content, "hosted"); }},
        // A regular file there (the older one, or the racer's own) is opened as it is, a missing one made:
        // either way the device's bytes stand at its start.
        {"a hosted file device opened always",
         [](const std::string& path, const testsupport::TempDir&) {
             const auto device = io::file::hosted_file_dev_t::Create(
                 path, false, io::file::EOpenAlways, boost::make_shared<io::file::file_template_t>(4096));
             device->Write("hosted", 6);
         },
         [](const std::string& content) { return StartsWith(content, "hosted"); }},
        {"a hosted file device opened as existing, for writing",
         [](const std::string& path, const testsupport::TempDir&) {
             const auto device =
                 io::file::hosted_file_dev_t::Create(path, false, io::file::EOpenExisting, {});
             device->Write("hosted", 6);
         },
         [](const std::string& content) { return StartsWith(content, "hosted"); }},
        {"a performance report",
         [](const std::string& path, const testsupport::TempDir& dir) {
             perf::ConvertPerfLog(dir / "log.bin", path);
         },
         [](const std::string& content) { return content.find("\n\nALL COMMANDS\n") != std::string::npos; }},
        {"the process log recreated",
         [](const std::string& path, const testsupport::TempDir&) {
             // A recreation that failed leaves the log without a file: it is set up again, and
             // that opening follows no link either.
             if (logging::GetLogPath().empty()) logging::InitLog(path, false, false, false, true);
             logging::RecreateLog();
             logging::default_section.Message("a line of the log");
         },
         [](const std::string& content) { return content.find("a line of the log") != std::string::npos; }},
    };
    for (const creator_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_racer");
        lin::SetAgentConfigPath(dir.WriteFile("AgentConfig", "AgentMaxLogSize=0\n"));
        posix::SetAgentTempFolder(dir / "agent-temp");
        perftest::GenerateLog(dir / "log.bin", "1 1 7");
        std::string thirdBytes(8 << 20, '\0');
        for (size_t i = 0; i < thirdBytes.size(); ++i)
            thirdBytes[i] = static_cast<char>('a' + i % 23);
        const std::string third = dir.WriteFile("system/third", thirdBytes);
        const std::string folder = dir / "shared";
        const std::string path = dir.WriteFile("shared/target", "an older file");
        if (c.name == "the process log recreated") logging::InitLog(path, false, false, false, true);
        int renames = 0;
        {
            posixtest::path_racer_t racer(path, third, folder, kRacerRounds);
            while (!racer.Done()) {
                const std::string failure = testsupport::FailureOf([&] { c.create(path, dir); });
                // A refusal names the path (or the private name beside it where an entry was left).
                if (failure != testsupport::kNoFailure) {
                    EXPECT_NE(failure.find(folder), std::string::npos) << failure;
                }
            }
            renames = racer.Stop();
        }
        EXPECT_GT(renames, 0);
        logging::log_t::Instance()->SetReceiver({});
        EXPECT_TRUE(testsupport::ReadFile(third) == thirdBytes) << "the third file was written";
        const testsupport::path_state_t state = testsupport::PathState(path);
        using kind_t = testsupport::path_state_t::kind_t;
        if (state.kind == kind_t::link) {
            EXPECT_EQ(state.content, third);
        } else if (state.kind == kind_t::file) {
            EXPECT_TRUE(StartsWith(state.content, posixtest::kRacersFile) || c.isCreations(state.content) ||
                        state.content.empty())
                << state.content.substr(0, 200);
        } else {
            EXPECT_EQ(state.kind, kind_t::none);
        }
        lin::SetAgentConfigPath("");
        posix::SetAgentTempFolder("");
    }
}

}  // namespace
