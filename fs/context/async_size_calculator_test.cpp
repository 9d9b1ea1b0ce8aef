/*
 * Exercises the calculator through its public calls, with real directories for the totals and
 * in-memory trees for timing. The totals are checked against the find command, while the other
 * tests control when a fetch returns, what time the processors see and what happens after a sweep.
 * The tests with a replaced clock share one global value that is only moved forward, so they
 * depend on differences and not on its absolute value. State used by the seams is declared before
 * the registry, so that it outlives the monitor thread.
 */
#include "fs/context/async_size_calculator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text/size_text.h"
#include "fs/hostfs/local_directory_source.h"
#include "fs/hostfs/testing/memory_source.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::CAsyncSizeCalculator;
using fslib::SAsyncSizeFilterInput;
using fslib::SAsyncSizeResult;

uint64_t CountLines(const std::string& text) {
    return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// Polls with a long wait until the calculation has finished; each poll returns as soon as it has.
bool PollToEnd(CAsyncSizeCalculator& registry, const guid::guid_t& id,
               std::vector<SAsyncSizeResult>& results) {
    // Bounds the wait at about 20 x 30 = 600 seconds, so a calculation that never finishes fails
    // the test instead of hanging it.
    for (int poll = 0; poll < 20; ++poll)
        if (registry.GetResult(id, results, 30)) return true;
    return false;
}

// The tree has 6 x 9 = 54 files in 6 + 6 x 3 = 24 folders below the root. File sizes are d * 100 +
// f, which add up to 13500 + 216 = 13716 bytes, including one empty file. The odd f get .txt, four
// in each d, so the second filter should match 24 files.
TEST(AsyncSizeCalculatorTest, TreeAgainstFind) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 9; ++f)
            dir.WriteFile("root/d" + std::to_string(d) + "/s" + std::to_string(f % 3) + "/f" +
                              std::to_string(f) + (f % 2 ? ".txt" : ".bin"),
                          std::string(static_cast<size_t>(d * 100 + f), 'x'));
    CAsyncSizeCalculator registry;
    // Capturing begins before Start, because the line that Start logs is checked too.
    logging::log_capture_t log;
    const auto id = registry.Start(boost::make_shared<fslib::CLocalDirectorySource>(root),
                                   {SAsyncSizeFilterInput{1, "", ""}, SAsyncSizeFilterInput{2, "", "*.txt"}});
    std::vector<SAsyncSizeResult> results;
    ASSERT_TRUE(PollToEnd(registry, id, results));
    ASSERT_EQ(2u, results.size());
    const auto files = testsupport::RunCommand({"find", root, "-type", "f"});
    // The minimum depth of 1 leaves the root itself out of the folder count.
    const auto folders = testsupport::RunCommand({"find", root, "-mindepth", "1", "-type", "d"});
    const auto sizes = testsupport::RunCommand({"find", root, "-type", "f", "-printf", "%s\n"});
    uint64_t bytes = 0;
    // Adds up one size per line: for "0\n1\n" the first turn reads "0" and moves to index 2. It
    // relies on the newline that the format puts after every size.
    for (size_t at = 0; at < sizes.out.size();) {
        const size_t end = sizes.out.find('\n', at);
        bytes += std::stoull(sizes.out.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(1, results[0].id);
    EXPECT_EQ(CountLines(files.out), results[0].files);
    EXPECT_EQ(CountLines(folders.out), results[0].folders);
    EXPECT_EQ(bytes, results[0].bytes);
    EXPECT_EQ(2, results[1].id);
    EXPECT_LT(results[1].files, results[0].files);
    // One line is expected however many polls it took, since unfinished polls log nothing.
    const auto lines =
        iotest::LinesWith(log, "CAsyncSizeCalculator: enumeration " + id.ToString() + " completed: ");
    ASSERT_EQ(1u, lines.size()) << log.GetText();
    EXPECT_NE(std::string::npos, lines[0].find("[files: " + std::to_string(results[0].files) +
                                               ", folders: " + std::to_string(results[0].folders) +
                                               ", size: " + FormatSize(results[0].bytes) +
                                               " (1)] [files: " + std::to_string(results[1].files)))
        << lines[0];
    EXPECT_EQ(1u, iotest::LinesWith(log, "enumeration of '" + root + "' started with id " + id.ToString() +
                                             " and 2 filters")
                      .size());
    // The finishing poll has already forgotten the id, so polling it again must fail as for an
    // unknown one.
    EXPECT_EQ("CAsyncSizeCalculator: No operation with handle " + id.ToString() + " found",
              testsupport::FailureOf([&] { registry.GetResult(id, results, 0); }));
    // Removing an id that was never started must neither throw nor change the map.
    registry.Remove(guid::guid_t::Create());
    EXPECT_EQ(0u, registry.GetCount());
}

TEST(AsyncSizeCalculatorTest, WaitZeroOnUnfinishedWork) {
    auto tree = std::make_shared<fslib::testing::SMemoryNode>();
    tree->isDirectory = true;
    tree->AddFile("a", 10);
    std::promise<void> release;
    // A shared future can be copied, so the callback holds its own copy and can wait on it more
    // than once.
    std::shared_future<void> released = release.get_future().share();
    // Holds the fetch of the root until the promise is set, so the calculation cannot finish
    // before the first poll.
    tree->onFetch = [released] { released.wait(); };
    CAsyncSizeCalculator registry;
    const auto id = registry.Start(boost::make_shared<fslib::testing::CMemorySource>(
                                       tree, "/mem", "/", std::make_shared<fslib::testing::SMemoryTreeLog>()),
                                   {SAsyncSizeFilterInput{7, "", ""}});
    std::vector<SAsyncSizeResult> results;
    // These two checks do not return on failure, so the promise is still set. Leaving early would
    // destroy the registry while a fetch was waiting on it.
    EXPECT_FALSE(registry.GetResult(id, results, 0));
    EXPECT_EQ(1u, registry.GetCount());
    release.set_value();
    ASSERT_TRUE(PollToEnd(registry, id, results));
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(1u, results[0].files);
    EXPECT_EQ(10u, results[0].bytes);
}

// Atomic because the test moves the clock while the registry's threads may be reading it.
std::atomic<int64_t> g_fakeNowNs{0};
int64_t FakeNow() {
    return g_fakeNowNs.load();
}

TEST(AsyncSizeCalculatorTest, UnpolledWorkIsStoppedByTheSweep) {
    auto tree = std::make_shared<fslib::testing::SMemoryNode>();
    tree->isDirectory = true;
    tree->AddFile("a", 1);
    CAsyncSizeCalculator::SSeams seams;
    seams.processor.steadyNowNs = &FakeNow;
    CAsyncSizeCalculator registry(seams);
    const auto id = registry.Start(boost::make_shared<fslib::testing::CMemorySource>(
                                       tree, "/mem", "/", std::make_shared<fslib::testing::SMemoryTreeLog>()),
                                   {SAsyncSizeFilterInput{1, "", ""}});
    // No time has passed on the fake clock, so this sweep must keep the calculation. The monitor's
    // own first sweep is 10 real seconds away by default, which leaves the work to the direct
    // calls.
    registry.StopInactive();
    EXPECT_EQ(1u, registry.GetCount());
    logging::log_capture_t log;
    // Moves the clock on by an hour, 3600000000000 ns; the 64-bit operand keeps the product from
    // overflowing an int.
    g_fakeNowNs += int64_t{3600} * 1000000000;
    registry.StopInactive();
    EXPECT_EQ(0u, registry.GetCount());
    EXPECT_EQ(1u, iotest::LinesWith(log, "CAsyncSizeCalculator: stopping enumeration " + id.ToString() +
                                             " due to inactivity timeout")
                      .size())
        << log.GetText();
}

// The monitor sweeps by itself, starts again on a later Start, and goes with the registry.
TEST(AsyncSizeCalculatorTest, MonitorSweepsAndEnds) {
    std::mutex lock;
    std::condition_variable swept;
    int sweeps = 0;
    CAsyncSizeCalculator::SSeams seams;
    // About a millisecond, so that the test sees several sweeps without a long wait.
    seams.intervalSeconds = 0.001f;
    seams.processor.steadyNowNs = &FakeNow;
    seams.afterSweep = [&] {
        std::lock_guard<std::mutex> guard(lock);
        ++sweeps;
        swept.notify_all();
    };
    auto tree = std::make_shared<fslib::testing::SMemoryNode>();
    tree->isDirectory = true;
    for (int i = 0; i < 50; ++i)
        tree->AddDirectory("d" + std::to_string(i)).AddFile("f", 1);
    {
        CAsyncSizeCalculator registry(seams);
        registry.Start(boost::make_shared<fslib::testing::CMemorySource>(
                           tree, "/mem", "/", std::make_shared<fslib::testing::SMemoryTreeLog>()),
                       {SAsyncSizeFilterInput{1, "", ""}});
        g_fakeNowNs += int64_t{3600} * 1000000000;
        {
            // This scope ends before the registry does. Its destructor joins the monitor, which
            // may be waiting for this same mutex in the seam.
            std::unique_lock<std::mutex> guard(lock);
            const int before = sweeps;
            // Waits for two more sweeps, because one may have looked at the map before the clock
            // moved and be counted afterwards. With before at 3, sweep 4 may be that one, while
            // sweep 5 starts after the move and must find the calculation inactive.
            swept.wait(guard, [&] { return sweeps > before + 1; });
        }
        EXPECT_EQ(0u, registry.GetCount());
        // Left running at destruction: the registry stops it and joins its monitor.
        registry.Start(boost::make_shared<fslib::testing::CMemorySource>(
                           tree, "/mem", "/", std::make_shared<fslib::testing::SMemoryTreeLog>()),
                       {SAsyncSizeFilterInput{1, "", ""}});
    }
    // The monitor has been joined by now, so the count can no longer change.
    std::lock_guard<std::mutex> guard(lock);
    const int after = sweeps;
    EXPECT_GT(after, 1);
}

// A monitor that ended by itself (its sweep failed) is replaced by the next Start that finds it ended;
// the ended thread's object, whose end joins it, goes after the calculations' lock.
TEST(AsyncSizeCalculatorTest, AMonitorThatEndedIsReplacedByTheNextStart) {
    std::mutex lock;
    std::condition_variable swept;
    int sweeps = 0;
    CAsyncSizeCalculator::SSeams seams;
    seams.intervalSeconds = 0.001f;
    seams.processor.steadyNowNs = &FakeNow;
    // Every monitor ends at its first sweep.
    seams.afterSweep = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++sweeps;
            swept.notify_all();
        }
        // Thrown while the monitor does not hold the calculations' lock. It leaves MonitorProc and
        // is caught and logged in the thread's function, which then returns.
        throw std::runtime_error("the sweep's seam fails");
    };
    auto tree = std::make_shared<fslib::testing::SMemoryNode>();
    tree->isDirectory = true;
    tree->AddFile("a", 1);
    const auto source = [&] {
        return boost::make_shared<fslib::testing::CMemorySource>(
            tree, "/mem", "/", std::make_shared<fslib::testing::SMemoryTreeLog>());
    };
    CAsyncSizeCalculator registry(seams);
    registry.Start(source(), {SAsyncSizeFilterInput{1, "", ""}});
    // Declared after the registry and so released before it is destroyed, which lets the
    // destructor join a monitor that still needs this mutex.
    std::unique_lock<std::mutex> guard(lock);
    swept.wait(guard, [&] { return sweeps > 0; });
    // A second sweep comes only from a monitor that a Start put in place of the ended one; the Starts
    // before the first monitor's thread has ended find it running and keep it.
    while (sweeps < 2) {
        // Released during Start so that a monitor can get through its seam meanwhile.
        guard.unlock();
        registry.Start(source(), {SAsyncSizeFilterInput{1, "", ""}});
        guard.lock();
        // The wait is limited because Start may have kept a monitor that was just ending, and then
        // no second sweep would come. After 10 ms the loop calls Start again.
        swept.wait_for(guard, std::chrono::milliseconds(10), [&] { return sweeps > 1; });
    }
    // The lock checker aborts where a thread is joined under the calculations' lock.
}

}  // namespace
