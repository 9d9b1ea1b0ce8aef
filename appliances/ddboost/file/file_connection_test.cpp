#include "appliances/ddboost/file/file_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/file/dsp_checker.h"
#include "appliances/ddboost/file/file_connection_perf.h"
#include "appliances/ddboost/file/reopen_timer.h"
#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/testing/await.h"
#include "threads/testing/long_waits.h"
#include "threads/testing/manual_tick_clock.h"
#include "threads/watchdog/watchdog_thread.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

// The library's flags: read and write, create.
constexpr uint32_t kReadWriteCreate = 0x102;
constexpr uint64_t kGiB = uint64_t{1} << 30;

CDDBoostPath::ptr_t FileP(const std::wstring& path) {
    return CDDBoostPath::Create(L"dd01", L"su1", path);
}

// Failure texts can go on over further lines after the message itself. Without a newline, find
// returns npos and substr gives back the whole text.
std::string FirstLineOf(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A context over the stand-in with the given options, one connection to "dd01"/"su1" and a file
// "/f.bin" holding `content`.
class file_env_t {
public:
    explicit file_env_t(const std::string& configuration = "", const std::string& content = "")
        : env(configuration) {
        env.standIn.add_file("dd01", "su1", "/f.bin", content.data(), content.size(), 0644);
        connection = env.context->GetConnection(L"dd01", L"su1", guid::guid_t());
    }

    boost::shared_ptr<IDDBoostFileConnection> Open(const std::wstring& path = L"/f.bin",
                                                   uint32_t flags = kReadWriteCreate) {
        return CDDBoostFileConnection::Open(connection, FileP(path), flags, 0644);
    }
    std::string Content(const std::string& path = "/f.bin") {
        // Read in two calls: the first, with no buffer, only yields the size, and the second fills
        // a string of that size.
        std::string bytes(env.standIn.read_item("dd01", "su1", path.c_str(), nullptr, 0), '\0');
        env.standIn.read_item("dd01", "su1", path.c_str(), bytes.data(), bytes.size());
        return bytes;
    }

    // Declared before the connection, so it is built first and destroyed last; the constructor
    // needs the context to obtain the connection.
    testing::context_env_t env;
    boost::shared_ptr<CDDBoostConnection> connection;
};

TEST(DDBoostFileConnection, DataRoundTripAndTheLibrarysArguments) {
    file_env_t f("", "0123456789");
    const auto file = f.Open();
    EXPECT_EQ(file->GetName(), "[dd01] su1:/f.bin ( 3 )");
    // The open is expected to be the newest recorded call, so this also requires that GetName
    // above makes no library call. Arguments 2 and 3 are the flags and mode, which must arrive
    // unchanged.
    const size_t open = f.env.standIn.call_count() - 1;
    EXPECT_EQ(std::string(f.env.standIn.call_name(open)), "ddp_open_file");
    EXPECT_EQ(f.env.standIn.call_arg(open, 2), kReadWriteCreate);
    EXPECT_EQ(f.env.standIn.call_arg(open, 3), 0644u);

    // Four bytes appended to ten make 14. The read below asks for 8 bytes from offset 8, where
    // only 14 - 8 = 6 are left.
    EXPECT_EQ(file->Write(10, 4, "abcd"), 4u);
    EXPECT_EQ(file->GetSize(), 14u);
    char buffer[8] = {};
    EXPECT_EQ(file->Read(8, buffer, sizeof(buffer)), 6u) << "short at the end";
    EXPECT_EQ(std::string(buffer, 6), "89abcd");
    file->Flush();
    file->SetSize(3);
    EXPECT_EQ(f.Content(), "012");

    // The statistics follow from the single calls above: one read that returned 6 bytes and one
    // write of 4. The network figure does not follow from them and is set by hand.
    file_read_stats_t read;
    file->GetReadStats(read);
    EXPECT_EQ(read.responses, 1u);
    EXPECT_EQ(read.bytesBeforeDecompression, 6u);
    f.env.standIn.set_network_bytes(77);
    file_write_stats_t written;
    file->GetWriteStats(written);
    EXPECT_EQ(written.bytesBeforeProcessing, 4u);
    EXPECT_EQ(written.networkBytes, 77u);

    // Queues one failing status for the next call of that entry only, so later calls succeed
    // again.
    f.env.standIn.push_status("ddp_get_active_read_stats", 5004, 1);
    EXPECT_EQ(FirstLineOf(FailureOf([&] { file->GetReadStats(read); })), "Failed to get read statistics");
    EXPECT_EQ(FirstLineOf(FailureOf([&] { f.Open(L"/missing", O_RDONLY); })),
              "Failed to open file '[dd01] su1:/missing'.");
}

// A count above the size asked never reaches the caller as bytes.
TEST(DDBoostFileConnection, CountsBeyondTheSizeAskedAreFailures) {
    file_env_t f("", "0123456789");
    const auto file = f.Open();
    f.env.standIn.set_count_excess(1);
    char buffer[4] = {};
    EXPECT_NE(
        FailureOf([&] { file->Read(0, buffer, sizeof(buffer)); }).find("5 bytes read for 4 bytes asked"),
        std::string::npos);
    EXPECT_NE(FailureOf([&] { file->Write(0, 2, "xy"); }).find("3 bytes written for 2 bytes asked"),
              std::string::npos);
    // The excess is cleared before the limit is set, so that the next read is purely a short one:
    // 3 of 4 bytes, returned without a failure.
    f.env.standIn.set_count_excess(0);
    f.env.standIn.set_read_limit(3);
    EXPECT_EQ(file->Read(0, buffer, sizeof(buffer)), 3u) << "a short count is the caller's to handle";
}

// Pairs a library status with the message it must produce. For writes the message also depends on
// the appliance's version: status 5194 names the hard quota on 6.0.0, but gives the general text
// on 6.1.2 and 7.10.0, while 5044 reads the same on 6.0.0 and 7.10.0. The original status must
// survive as the error code in each case.
TEST(DDBoostFileConnection, FailureStatuses) {
    struct case_t {
        const char* ddos;
        const char* entry;
        int32_t status;
        std::string first;
    };
    // "Data Domain 6.0.0.0-1" names no "OS", so the connection's compatibility check lets it by while
    // its version still reads as 6.0.0.
    const std::vector<case_t> cases = {
        {"Data Domain OS 7.10.0.0-1", "ddp_write", 5044,
         "Failed to write to file [dd01] su1:/f.bin ( 3 ): file is locked. Please try again later or "
         "re-enable "
         "file system on the target storage dd01"},
        {"Data Domain 6.0.0.0-1", "ddp_write", 5044,
         "Failed to write to file [dd01] su1:/f.bin ( 3 ): file is locked. Please try again later or "
         "re-enable "
         "file system on the target storage dd01"},
        {"Data Domain 6.0.0.0-1", "ddp_write", 5194,
         "Failed to write data to file: hard quota exceeded. File: [[dd01] su1:/f.bin ( 3 )], Offset: [7]."},
        {"Data Domain 6.1.2.0-1", "ddp_write", 5194,
         "Failed to write data to file [[dd01] su1:/f.bin ( 3 )]. Offset: [7]."},
        {"Data Domain OS 7.10.0.0-1", "ddp_write", 5194,
         "Failed to write data to file [[dd01] su1:/f.bin ( 3 )]. Offset: [7]."},
        {"Data Domain OS 7.10.0.0-1", "ddp_write", 5056,
         "Failed to write data to file [[dd01] su1:/f.bin ( 3 )]. Offset: [7]."},
        {"Data Domain OS 7.10.0.0-1", "ddp_read", 5056,
         "Failed to read data from the file '[dd01] su1:/f.bin'. Offset: '7'."},
        {"Data Domain OS 7.10.0.0-1", "ddp_fsync", 5056,
         "Failed to flush file buffers. File: '[dd01] su1:/f.bin ( 3 )'."},
        {"Data Domain OS 7.10.0.0-1", "ddp_fstat64", 5056,
         "Failed to get file size. File: '[dd01] su1:/f.bin'."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.ddos) + " " + c.entry + " " + std::to_string(c.status));
        testing::context_env_t env;
        env.standIn.reset();
        env.standIn.add_storage("dd01", c.ddos);
        env.standIn.add_unit("dd01", "su1", 1000, 400, 600, 800);
        env.standIn.add_account("dd01", "backup", "secret-pw", 0);
        env.standIn.add_file("dd01", "su1", "/f.bin", "abc", 3, 0644);
        const auto connection = env.context->GetConnection(L"dd01", L"su1", guid::guid_t());
        const auto file = CDDBoostFileConnection::Open(connection, FileP(L"/f.bin"), kReadWriteCreate, 0644);
        // Queued after the open, so that the status meets the call under test and not the setup.
        // The offset 7 used below reappears in the expected read and write messages.
        env.standIn.push_status(c.entry, c.status, 1);
        char buffer[4];
        try {
            const std::string entry = c.entry;
            if (entry == "ddp_write") file->Write(7, 2, "xy");
            if (entry == "ddp_read") file->Read(7, buffer, sizeof(buffer));
            if (entry == "ddp_fsync") file->Flush();
            if (entry == "ddp_fstat64") file->GetSize();
            // Reached only when the call did not throw; without it a missing failure would pass
            // unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const ddboost_exc_t& e) {
            EXPECT_EQ(FirstLineOf(e.what()), c.first);
            EXPECT_EQ(e.GetErrorCode(), c.status);
        }
    }
}

// A failing close may only be logged, since it happens in a destructor. A resize asks for the
// current size first, and the two resize failures here show how far it gets: a failed size query
// stops it before anything is logged or truncated, a failed truncation comes after the log line.
TEST(DDBoostFileConnection, ClosingAndResizingFailures) {
    file_env_t f("", "abc");
    {
        logging::log_capture_t capture;
        // Not const, unlike in the other tests, because dropping this last owner is what closes
        // the file.
        auto file = f.Open();
        f.env.standIn.push_status("ddp_close_file", 5056, 1);
        EXPECT_NO_THROW(file.reset());
        const auto errors = testing::LogTails(capture, "Failed to close file");
        ASSERT_EQ(errors.size(), 1u) << capture.GetText();
        EXPECT_EQ(errors[0], "Failed to close file '[dd01] su1:/f.bin ( 3 )'");
        EXPECT_EQ(f.env.standIn.calls_of("ddp_close_file"), 1u);
    }
    // A second open after the first file was closed; it gets descriptor 4, which the resize lines
    // below carry.
    const auto file = f.Open();
    logging::log_capture_t capture;
    f.env.standIn.push_status("ddp_fstat64", 5056, 1);
    EXPECT_EQ(FirstLineOf(FailureOf([&] { file->SetSize(1); })),
              "Failed to get file size. File: '[dd01] su1:/f.bin'.");
    EXPECT_TRUE(testing::LogTails(capture, "Setting file").empty()) << capture.GetText();
    EXPECT_EQ(f.env.standIn.calls_of("ddp_ftruncate"), 0u);
    f.env.standIn.push_status("ddp_ftruncate", 5056, 1);
    EXPECT_EQ(FirstLineOf(FailureOf([&] { file->SetSize(1); })),
              "Failed to set file size. File: '[dd01] su1:/f.bin'. Size: '1'");
    // The line is written before the truncation and repeated with a suffix when that fails. The
    // old size 3 is the length of "abc", which the failed attempts have left alone.
    const std::string setting = "Setting file '[dd01] su1:/f.bin ( 4 )' size. Old size: '3'. New size: '1'";
    EXPECT_EQ(testing::LogTails(capture, "Setting file"),
              (std::vector<std::string>{setting, setting + " Failed."}));
}

// A plain target takes only a plain source, while a decorated target takes both kinds because it
// unwraps a decorated one first. All four combinations are tried here, plus a null source.
TEST(DDBoostFileConnection, Synthesis) {
    file_env_t f("", "0123456789");
    const auto plainSource = f.Open(L"/f.bin", O_RDONLY);
    const auto decoratedSource =
        CDDBoostFileConnectionPerf::Open(f.connection, FileP(L"/f.bin"), O_RDONLY, 0);
    const auto plainTarget = f.Open(L"/t.bin");
    const auto decoratedTarget = CDDBoostFileConnectionPerf::Open(f.connection, FileP(L"/t.bin"), O_RDWR, 0);

    // The plain target refuses a decorator although the file beneath it would do. For a null
    // source there is no name to give, so the message ends after "Link: ". Neither attempt may
    // reach the library.
    EXPECT_EQ(FailureOf([&] { plainTarget->Synthesize(0, decoratedSource, 0, 4); }),
              "Unknown source file type for synthetic operation. Link: " + decoratedSource->GetName());
    EXPECT_EQ(FailureOf([&] { plainTarget->Synthesize(0, nullptr, 0, 4); }),
              "Unknown source file type for synthetic operation. Link: ");
    EXPECT_EQ(f.env.standIn.calls_of("ddp_synthesize_file"), 0u);

    // Traced on "0123456789": three bytes from 6 put "678" at 2, two bytes from 1 put "12" at 0,
    // and one byte from 0 puts "0" at 5, which gives "126780".
    EXPECT_EQ(plainTarget->Synthesize(2, plainSource, 6, 3), 3u);
    EXPECT_EQ(decoratedTarget->Synthesize(0, decoratedSource, 1, 2), 2u);
    EXPECT_EQ(decoratedTarget->Synthesize(5, plainSource, 0, 1), 1u);
    // The stand-in copies by the extent it is given: source offset, length, target offset.
    EXPECT_EQ(f.Content("/t.bin"), "126780");
}

// Ticks through a manual clock; the interval option is 10 s.
TEST(DDBoostReopenTimer, Table) {
    // Starts 4001 ticks before the 32-bit counter returns to zero, so the first 9999 ms step of
    // the first flags value runs over the wrap. A timer comparing absolute times would go wrong
    // there; the elapsed difference does not.
    threads_testing::CManualTickClock clock(UINT32_MAX - 4000);
    const synch::CScopedTickClock scoped(clock);
    {
        // With the option left out, even a file opened for writing is only touched. The block ends
        // this context before the next one is made, as the timers are given just their flags and
        // take the settings from elsewhere.
        testing::context_env_t off;
        EXPECT_EQ(CReopenTimer(O_RDONLY).Check(), CReopenTimer::kTouch);
        EXPECT_EQ(CReopenTimer(O_WRONLY).Check(), CReopenTimer::kTouch);
    }
    testing::context_env_t on(
        "DDBoostReopenWriteFileOnTouchEnabled=1\nDDBoostReopenWriteFileOnTouchIntervalSec=10\n");
    EXPECT_EQ(CReopenTimer(O_RDONLY).Check(), CReopenTimer::kTouch);
    // The value 3 has both access bits set and equals neither O_WRONLY nor O_RDWR; it must still
    // count as writing. Only O_RDONLY, checked above, keeps to touching.
    for (const uint32_t flags : {uint32_t{O_WRONLY}, uint32_t{O_RDWR}, uint32_t{3}}) {
        CReopenTimer timer(flags);
        EXPECT_TRUE(timer.IsEnabled());
        EXPECT_EQ(timer.Check(), CReopenTimer::kWait);
        clock.Advance(9999);  // across the counter's wrap
        EXPECT_EQ(timer.Check(), CReopenTimer::kWait);
        // 9999 + 1 reaches exactly 10000 ms, and reaching the interval is enough. Answering
        // kReopen also restarts it, so the check right after waits again and the next reopen is
        // due 10000 ms later.
        clock.Advance(1);
        EXPECT_EQ(timer.Check(), CReopenTimer::kReopen);
        EXPECT_EQ(timer.Check(), CReopenTimer::kWait);
        clock.Advance(10000);
        EXPECT_EQ(timer.Check(), CReopenTimer::kReopen);
    }
}

class DDBoostDspChecker : public ::testing::Test {
protected:
    // The checker asks the open file's statistics: the file stays open with the fixture.
    boost::shared_ptr<CDspChecker> Checker(file_env_t& f) {
        m_file = f.Open();
        return m_file->CreateDspChecker();
    }
    void TearDown() override { m_file.reset(); }

    boost::shared_ptr<IDDBoostFileConnection> m_file;
};

TEST_F(DDBoostDspChecker, AWriteAwayFromTheEndDecides) {
    file_env_t f("", std::string(100, 'x'));
    logging::log_capture_t capture;
    const auto checker = Checker(f);
    // The file holds 100 bytes, so the checker starts with its end at 100. The write at 0 does not
    // begin there and settles the question without asking the library for statistics.
    EXPECT_TRUE(checker->IsAtEnd(100));
    checker->OnWrite(0, 10);
    EXPECT_FALSE(checker->IsActive());
    EXPECT_EQ(testing::LogTails(capture, "Detected DSP"), std::vector<std::string>{"Detected DSP disabled."});
    checker->OnWrite(7, 10);  // decided: no further check, no further line
    checker->OnWrite(100, 50);
    EXPECT_EQ(testing::LogTails(capture, "DSP").size(), 1u);
    EXPECT_EQ(checker->GetEndOffset(), 150u) << "the end still follows the data";
    EXPECT_TRUE(checker->IsAtEnd(150));
    EXPECT_EQ(f.env.standIn.calls_of("ddp_get_active_write_stats"), 0u);
}

// The checker compares what earlier writes have added up to with the step, here 2 GiB, before it
// counts the current write. A check therefore comes one write later than the sizes suggest: the
// third write still sees exactly 2 GiB, the fourth sees 2 GiB + 1 and checks.
TEST_F(DDBoostDspChecker, NetworkChecksAfterTheStep) {
    file_env_t f;
    logging::log_capture_t capture;
    const auto checker = Checker(f);
    checker->OnWrite(0, 10);
    checker->OnWrite(10, 2 * kGiB - 10);  // 2 GiB counted: not more than the step
    checker->OnWrite(2 * kGiB, 1);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_get_active_write_stats"), 0u);
    EXPECT_TRUE(checker->IsActive());
    // Half of what was written went over the network, so the check leaves the checker active.
    f.env.standIn.set_network_bytes(kGiB);
    checker->OnWrite(2 * kGiB + 1, 1);  // one byte more than the step
    EXPECT_EQ(f.env.standIn.calls_of("ddp_get_active_write_stats"), 1u);
    EXPECT_TRUE(checker->IsActive());
    EXPECT_EQ(testing::LogTails(capture, "Checking DSP"),
              std::vector<std::string>{"Checking DSP. Transferred 1.00 Gb out of 2.00 Gb."});

    // Network bytes equal to the bytes written decide, at the next check one step later.
    checker->OnWrite(2 * kGiB + 2, 2 * kGiB);
    f.env.standIn.set_network_bytes(4 * kGiB + 2);
    checker->OnWrite(4 * kGiB + 2, 5);
    EXPECT_FALSE(checker->IsActive());
    EXPECT_EQ(testing::LogTails(capture, "Detected DSP"),
              std::vector<std::string>{"Detected DSP disabled. Transferred '4294967298'('4294967298')."});
    EXPECT_EQ(checker->GetEndOffset(), 4 * kGiB + 7);
}

// The comparison is strict, so a step of zero still needs something counted: the first write sees
// 0 and does not check, the second sees 5 and does. The three writes after the first, one of them
// empty, make two checks in all.
TEST_F(DDBoostDspChecker, AStepOfZeroChecksEveryCountedWrite) {
    file_env_t f("DDBoostDspCheckFreqGb=0\n");
    logging::log_capture_t capture;
    const auto checker = Checker(f);
    checker->OnWrite(0, 5);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_get_active_write_stats"), 0u) << "nothing counted yet";
    checker->OnWrite(5, 5);
    checker->OnWrite(10, 0);
    checker->OnWrite(10, 5);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_get_active_write_stats"), 2u);
    EXPECT_TRUE(checker->IsActive());

    // The failed call must be logged and must not throw out of OnWrite, as a write should not fail
    // over statistics.
    f.env.standIn.push_status("ddp_get_active_write_stats", 5056, 1);
    checker->OnWrite(15, 5);
    EXPECT_TRUE(checker->IsActive()) << "a failing statistics call counts as nothing sent";
    const auto errors = testing::LogTails(capture, "Failed to get write statistics");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to get write statistics. Error: [Server busy], Code: [5056]");
}

TEST_F(DDBoostDspChecker, TheCreationLineOnlyAtLevelFour) {
    // Level 5 is expected to give no line either, so the level is matched exactly and is not a
    // minimum.
    for (const auto& [level, lines] : std::vector<std::pair<int, size_t>>{{3, 0}, {4, 1}, {5, 0}}) {
        file_env_t f("DDBoostLogLevel=" + std::to_string(level) + "\n", "abc");
        const auto file = f.Open();
        // The capture starts after the open, so that it holds only what creating the checker logs.
        logging::log_capture_t capture;
        file->CreateDspChecker();
        const auto found = testing::LogTails(capture, "Creating DSP checker");
        EXPECT_EQ(found.size(), lines) << level;
        if (!found.empty()) {
            EXPECT_EQ(found[0], "Creating DSP checker. FileSize: '3'.");
        }
    }
}

// Every data call runs registered with the context's watchdog under its name.
TEST(DDBoostFileConnectionWatchdog, DataCallsAreRegisteredWhileTheyRun) {
    file_env_t f("", "0123456789");
    const auto file = f.Open();
    const auto source = f.Open();
    const auto watchdog = f.env.context->GetWatchdog();
    using call_t = std::function<void()>;
    char buffer[4];
    const std::vector<std::pair<std::string, call_t>> calls = {
        {"ddp_write", [&] { file->Write(0, 2, "ab"); }},
        {"ddp_read", [&] { file->Read(0, buffer, sizeof(buffer)); }},
        {"ddp_synthesize_file", [&] { file->Synthesize(0, source, 0, 2); }},
        {"ddp_fsync", [&] { file->Flush(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Blocking holds the call inside the library. Only once wait_blocked reports one caller
        // there is the list of names certain to show it; after release and join the call has
        // returned, so the list must be empty. Each call gets its own thread because this one has
        // to look on meanwhile.
        f.env.standIn.block(name.c_str());
        std::thread caller(call);
        f.env.standIn.wait_blocked(name.c_str(), 1);
        EXPECT_EQ(watchdog->GetOperationNames(), std::vector<std::string>{name});
        f.env.standIn.release(name.c_str());
        caller.join();
        EXPECT_TRUE(watchdog->GetOperationNames().empty());
    }
    // A call that ends by throwing must leave the list as well; a name left behind would later
    // look like a call that hangs.
    f.env.standIn.push_status("ddp_write", 5056, 1);
    EXPECT_NE(FailureOf([&] { file->Write(0, 2, "ab"); }), testsupport::kNoFailure);
    EXPECT_TRUE(watchdog->GetOperationNames().empty()) << "removed on failure too";
    file->GetSize();
    file->SetSize(4);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_ftruncate"), 1u);
}

// The expiry action is a plain function with no state of its own, so it reports through these
// globals. The mutex is needed because the test polls the list while the watchdog may be adding to
// it.
std::mutex g_fileExpiredMutex;
std::vector<std::string> g_fileExpired;
void RecordFileCallExpiry(const synch::watchdog::SWatchdogOperationInfo& operation) {
    std::lock_guard<std::mutex> lock(g_fileExpiredMutex);
    g_fileExpired.push_back(operation.name);
}

TEST(DDBoostFileConnectionWatchdog, AWriteBlockedPastItsLimitSetsOffTheExpiry) {
    threads_testing::CScopedLongWaits waits;  // the watchdog looks every millisecond
    waits.Keep(20'000);                       // and stops as it should
    g_fileExpired.clear();
    // The usual action ends the process, and the test with it, so the recorder has to be in place
    // before the context and its watchdog exist.
    const auto previous = synch::watchdog::CWatchdogThread::SetExpiryAction(&RecordFileCallExpiry);
    {
        // With a limit of zero seconds, a call that is held up at all is past its limit.
        file_env_t f("DDBoostOperationTimeoutSec=0\n");
        const auto file = f.Open();
        f.env.standIn.block("ddp_write");
        std::thread caller([&] { file->Write(0, 2, "ab"); });
        f.env.standIn.wait_blocked("ddp_write", 1);
        // The write is released only after an expiry has been seen; released earlier, it could
        // finish before the watchdog looks.
        EXPECT_TRUE(threads_testing::Await([] {
            std::lock_guard<std::mutex> lock(g_fileExpiredMutex);
            return !g_fileExpired.empty();
        }));
        f.env.standIn.release("ddp_write");
        caller.join();
    }
    // Restored once the block has torn the environment down, so no expiry during teardown can meet
    // the usual action.
    synch::watchdog::CWatchdogThread::SetExpiryAction(previous);
    std::lock_guard<std::mutex> lock(g_fileExpiredMutex);
    ASSERT_FALSE(g_fileExpired.empty());
    // The same blocked write may be reported at more than one look, so the names are checked and
    // not their number.
    for (const std::string& name : g_fileExpired)
        EXPECT_EQ(name, "ddp_write");
}

// Records events as text, the number followed by its arguments, for as long as it lives. It
// installs itself on construction and puts back the sink it replaced, so several of them must be
// destroyed in reverse order of creation.
class recording_sink_t : public IFileConnectionEventSink {
public:
    recording_sink_t() { m_previous = SetFileConnectionEventSink(this); }
    ~recording_sink_t() override { SetFileConnectionEventSink(m_previous); }
    void Event(int id, const std::vector<arg_t>& args) override {
        std::string text = std::to_string(id);
        for (const arg_t& arg : args)
            text += " " + std::visit(
                              [](const auto& value) {
                                  if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                                      return value;
                                  else
                                      return std::to_string(value);
                              },
                              arg);
        // Formatting is done before locking, so the lock covers just the shared list. Events
        // returns a copy for the same reason: the caller can compare it with no lock held.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(text);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    IFileConnectionEventSink* m_previous;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// The inner block makes the decorator close the file before the events are compared, which is why
// the close pair comes last, after the failed read.
TEST(DDBoostFileConnectionPerf, EventsAroundEachCall) {
    file_env_t f("", "0123456789");
    recording_sink_t sink;
    {
        auto file = CDDBoostFileConnectionPerf::Open(f.connection, FileP(L"/f.bin"), O_RDWR, 0);
        char buffer[4];
        file->Read(1, buffer, 4);
        file->Write(2, 2, "ab");
        file->Flush();
        file->SetSize(5);
        // The file serves as its own source. It arrives decorated and must be unwrapped, or the
        // plain connection would refuse it.
        file->Synthesize(0, file, 1, 1);
        // Passes through without an event, so nothing stands between the synthesis pair and the
        // failed read in the expected list.
        file->GetSize();
        f.env.standIn.push_status("ddp_read", 5056, 1);
        EXPECT_NE(FailureOf([&] { file->Read(1, buffer, 4); }), testsupport::kNoFailure);
    }
    // After the event number comes the descriptor 3, then the size for begin events that have one:
    // "6151 3 4" is a read of 4 bytes. The open's begin event has only the path, as no descriptor
    // exists yet.
    EXPECT_EQ(sink.Events(), (std::vector<std::string>{
                                 "6145 [dd01] su1:/f.bin",
                                 "6146 3 [dd01] su1:/f.bin",
                                 "6151 3 4",
                                 "6152 3",
                                 "6153 3 2",
                                 "6154 3",
                                 "6155 3",
                                 "6156 3",
                                 "6157 3 5",
                                 "6158 3",
                                 "6159 3 1",
                                 "6160 3",
                                 "6151 3 4",  // the failed read: no end event
                                 "6147 3",
                                 "6148 3",
                             }));
    EXPECT_EQ(f.env.standIn.open_files(), 0u);
}

}  // namespace
}  // namespace ddboost
