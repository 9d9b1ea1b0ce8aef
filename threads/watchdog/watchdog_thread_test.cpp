/*
 * Tests the watchdog through its public calls, its log lines and the waits it asks for.
 * CScopedLongWaits lets the tests go through many check periods quickly and count them, so they
 * wait for a number of ticks instead of sleeping. Expiry is tested twice: in this process with a
 * recording action in place of the abort, and in a forked child that really dies of SIGABRT and
 * leaves its log in a file. The recording action is process-wide, so its test puts the previous
 * one back.
 */
#include "threads/watchdog/watchdog_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log.h"
#include "logging/log_capture.h"
#include "logging/receiver/stdout_log_file.h"
#include "tests/support/python_oracle.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/current_thread.h"
#include "threads/testing/await.h"
#include "threads/testing/long_waits.h"

namespace watchdog_thread_test {

using synch::watchdog::CWatchdogThread;
using threads_testing::Await;
using threads_testing::CScopedLongWaits;

// These repeat the watchdog's own check period and stop timeout, which are private to its source
// file. They must change together, since the tests pick out waits by their length.
constexpr int32_t kTickMs = 10'000;
constexpr int32_t kStopMs = 20'000;

// Counts lines, not occurrences: a line that holds the text twice adds 1.
size_t CountWatchdogLines(const std::vector<std::string>& lines, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

TEST(WatchdogThread, IdsCountUpAndRemovingIsForgiving) {
    const auto watchdog = CWatchdogThread::Create();
    EXPECT_EQ(watchdog->AddOperation("first", 3600), 1u);
    EXPECT_EQ(watchdog->AddOperation("second", 3600), 2u);
    EXPECT_EQ(watchdog->AddOperation("third", 3600), 3u);
    watchdog->RemoveOperation(2);
    // The second removal of 2, like that of 99, meets an id that is not registered and must leave
    // the others alone.
    watchdog->RemoveOperation(2);
    watchdog->RemoveOperation(99);
    EXPECT_EQ(watchdog->GetOperationNames(), (std::vector<std::string>{"first", "third"}));
    // A freed id is not handed out again at once.
    EXPECT_EQ(watchdog->AddOperation("fourth", 3600), 4u);
}

TEST(WatchdogThread, OperationsWithinTheirTimeAndRemovedOnesAreNeverReported) {
    CScopedLongWaits waits;
    waits.Keep(kStopMs);
    logging::log_capture_t capture;
    {
        const auto watchdog = CWatchdogThread::Create();
        const uint32_t removed = watchdog->AddOperation("short call", 3600);
        watchdog->AddOperation("long call", 3600);
        // The worker waits before each check, so by its third wait it has checked both operations
        // at least twice.
        ASSERT_TRUE(Await([&waits] { return waits.CountOf(kTickMs) >= 3; }));
        watchdog->RemoveOperation(removed);
        // Read after the removal, so the three further ticks awaited below fall in the time when
        // only "long call" is registered.
        const size_t seen = waits.CountOf(kTickMs);
        ASSERT_TRUE(Await([&] { return waits.CountOf(kTickMs) >= seen + 3; }));
        // Destroyed with an operation still registered: stopped, and nothing reported for it.
    }
    const std::vector<std::string> lines = capture.GetLines();
    EXPECT_EQ(CountWatchdogLines(lines, "is expired"), 0u) << capture.GetText();
    EXPECT_EQ(CountWatchdogLines(lines, "Terminating process"), 0u);
    EXPECT_EQ(CountWatchdogLines(lines, "Starting watchdog thread."), 1u) << capture.GetText();
    EXPECT_EQ(CountWatchdogLines(lines, "Finishing watchdog thread."), 1u) << capture.GetText();
    // The destructor's trace writes this line only when the stop fails; after SetOk nothing
    // appears.
    EXPECT_EQ(CountWatchdogLines(lines, "Stopping watchdog thread"), 0u) << capture.GetText();
    // The destructor asks for the stop wait once.
    EXPECT_EQ(waits.CountOf(kStopMs), 1u);
}

// The action runs on the worker thread while the test thread reads the names, so both sides take
// this mutex.
std::mutex g_expiredMutex;
std::vector<std::string> g_expired;
void RecordExpiry(const synch::watchdog::SWatchdogOperationInfo& operation) {
    std::lock_guard<std::mutex> lock(g_expiredMutex);
    g_expired.push_back(operation.name);
}
size_t ExpiredCount() {
    std::lock_guard<std::mutex> lock(g_expiredMutex);
    return g_expired.size();
}

TEST(WatchdogThread, AnInstalledExpiryActionTakesThePlaceOfTheAbort) {
    CScopedLongWaits waits;
    waits.Keep(kStopMs);
    g_expired.clear();
    // Installed before the watchdog exists, so no check can reach the default action and kill the
    // test process.
    const auto previous = CWatchdogThread::SetExpiryAction(&RecordExpiry);
    logging::log_capture_t capture;
    {
        const auto watchdog = CWatchdogThread::Create();
        watchdog->AddOperation("patient call", 3600);
        // With a timeout of 0 the operation is already late at the first check that follows.
        const uint32_t stuck = watchdog->AddOperation("stuck call", 0);
        ASSERT_TRUE(Await([] { return ExpiredCount() >= 1; }));
        // Several ticks may pass before this removal, each recording the name again. That is why
        // the test looks at every recorded name and asks for at least one report, not exactly one.
        watchdog->RemoveOperation(stuck);
    }
    // Restored after the inner scope has destroyed the watchdog, when no worker is left to call
    // the action.
    CWatchdogThread::SetExpiryAction(previous);
    std::lock_guard<std::mutex> lock(g_expiredMutex);
    for (const std::string& name : g_expired)
        EXPECT_EQ(name, "stuck call");
    EXPECT_GE(CountWatchdogLines(capture.GetLines(), "Terminating process"), 1u) << "the report is kept";
}

// The forked child: its log goes to `path` unbuffered, the watchdog ticks every millisecond, and the
// second of two operations has no time at all.
[[noreturn]] void ExpireInChild(const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    // An ordinary exit is not a death by SIGABRT, so a log that cannot be opened fails the
    // parent's expectation.
    if (!out) std::_Exit(3);
    // SIGABRT ends the process without flushing stdio buffers; with buffering the last lines of
    // the report could be lost.
    std::setvbuf(out, nullptr, _IONBF, 0);
    logging::log_t::Instance()->SetReceiver(boost::make_shared<logging::receiver::stdout_log_file_t>(out));
    static CScopedLongWaits waits;
    const auto watchdog = CWatchdogThread::Create();
    watchdog->AddOperation("patient call", 3600);
    watchdog->AddOperation("stuck call", 0);
    // The registering thread has to stay alive to receive the signal, and pause returns whenever a
    // handler has run, hence the loop.
    for (;;)
        ::pause();
}

// The text between `open` and the next `close` after `from`.
std::string Between(const std::string& text, const std::string& open, const std::string& close,
                    size_t from = 0) {
    const size_t begin = text.find(open, from);
    if (begin == std::string::npos) return "";
    // The search begins behind `open`, because `open` may itself contain `close`: "stuck call
    // (Started: '" ends with the very quote that is looked for.
    const size_t end = text.find(close, begin + open.size());
    if (end == std::string::npos) return "";
    return text.substr(begin + open.size(), end - begin - open.size());
}

TEST(WatchdogThreadDeathTest, ExpiredOperationIsReportedAndItsThreadAborted) {
    // A zone with a half-hour offset, so that a start printed in UTC or with a whole-hour error shows.
    const testsupport::ScopedTimeZone zone("America/St_Johns");
    testsupport::TempDir dir("watchdog");
    const std::string path = dir / "watchdog.log";
    // Taken on both sides of the child's run, these bound the second in which the operation can
    // have been registered.
    const std::time_t before = std::time(nullptr);
    EXPECT_EXIT(ExpireInChild(path), ::testing::KilledBySignal(SIGABRT), "");
    const std::time_t after = std::time(nullptr);

    const std::string text = testsupport::ReadFile(path);
    const std::vector<std::string> lines = testsupport::SplitLines(text);
    // The child is a fork of this thread, so its registering thread has this thread's id.
    const std::string thread = std::to_string(synch::GetCurrentThreadId());
    const std::string started = Between(text, "stuck call (Started: '", "'");
    // "YYYY-MM-DD HH:MM:SS" has 19 characters. An empty result, when the text was not found, stops
    // the test here too.
    ASSERT_EQ(started.size(), 19u) << text;
    const std::string stuck =
        "stuck call (Started: '" + started + "'. Timeout (sec): '0'. Thread: '" + thread + "')";

    // The line count stands for "not found". The assertion after the loop then fails both for a
    // missing expiry line and for a report cut off before its four following lines.
    size_t expired = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("ERR |Timeout ('0' sec) is expired for operation: " + stuck) != std::string::npos) {
            expired = i;
            break;
        }
    ASSERT_LT(expired + 4, lines.size()) << text;
    EXPECT_NE(lines[expired + 1].find("All watching operations:"), std::string::npos) << text;
    // The list goes in id order, so "patient call", registered first, comes before the expired
    // operation.
    EXPECT_NE(lines[expired + 2].find("patient call (Started: '"), std::string::npos) << text;
    EXPECT_NE(lines[expired + 2].find("'. Timeout (sec): '3600'. Thread: '" + thread + "')"),
              std::string::npos);
    EXPECT_NE(lines[expired + 3].find(stuck), std::string::npos) << text;
    EXPECT_NE(lines[expired + 4].find("ERR |Terminating process"), std::string::npos) << text;

    // The printed start, read back in the same zone, is the registration time to the second.
    const std::vector<std::string> epoch = testsupport::PythonOracle(
        "import sys, time\n"
        "for line in sys.stdin:\n"
        "    print(int(time.mktime(time.strptime(line.strip(), '%Y-%m-%d %H:%M:%S'))))\n",
        started + "\n", 1);
    const long long seconds = std::stoll(epoch[0]);
    EXPECT_GE(seconds, static_cast<long long>(before)) << started;
    EXPECT_LE(seconds, static_cast<long long>(after)) << started;
}

}  // namespace watchdog_thread_test
