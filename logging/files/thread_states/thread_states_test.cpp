/*
 * Tests the registry of thread states on two levels. Some tests install the process-wide registry
 * and run synch::thread_t workers, checking the log lines, the lookup and the recorded trace
 * names; the others build a local CThreadStatesCollection or a bare CThreadState and work on it
 * directly. Where ages matter they come from a replaceable tick source, so the printed seconds are
 * exact. Log output is collected by a log_capture_t and compared through Tails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/thread_id.h"
#include "logging/files/thread_states/thread_state.h"
#include "logging/files/thread_states/thread_state_scope.h"
#include "logging/files/thread_states/thread_states_collection.h"
#include "logging/log_capture.h"
#include "logging/log_section.h"
#include "logging/test_support.h"
#include "logging/trace.h"
#include "posix/files/posix_file.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/worker_thread.h"

namespace {

using monitoring::CThreadState;
using monitoring::CThreadStatesCollection;

// Atomic because the tick source is a plain function that may be called from whichever thread
// touches a state.
std::atomic<uint32_t> g_ticks{0};
uint32_t TestTicks() {
    return g_ticks.load();
}

// The states' clock for one test.
struct fixed_ticks_t {
    explicit fixed_ticks_t(uint32_t start) {
        g_ticks = start;
        monitoring::SetThreadStateTickSource(&TestTicks);
    }
    // Takes TestTicks out again, so that later tests do not run on a clock that stands still.
    ~fixed_ticks_t() { monitoring::SetThreadStateTickSource(nullptr); }
};

std::vector<std::string> Tails(const logging::log_capture_t& capture) {
    return logging::testing::LineTails(capture.GetLines());
}

std::string Id(uint64_t id) {
    return std::to_string(id);
}

TEST(ThreadStates, WorkerThreadsAnnounceThemselvesAndAreRegisteredWhileTheyRun) {
    monitoring::InstallThreadStateRegistry();
    // Must exist before the worker starts, or the start line would be missed.
    logging::log_capture_t capture;
    std::atomic<uint64_t> seenId{0};
    std::string seenRole;
    {
        synch::thread_t worker(
            [&] {
                const auto state = CThreadStatesCollection::Instance()->GetCurrentThreadState();
                // An ASSERT macro returns only from the function it stands in and could not end
                // the test from here; a missing state leaves seenId at 0, which the check after
                // the block reports.
                if (!state) return;
                seenId = state->GetThreadId();
                seenRole = state->GetRole();
            },
            "Mongo oplog backup");
        ASSERT_TRUE(worker.WaitForFinish(-1));
    }
    ASSERT_NE(seenId.load(), 0u);
    EXPECT_EQ(seenRole, "Mongo oplog backup");
    const auto tails = Tails(capture);
    ASSERT_EQ(tails.size(), 2u) << capture.GetText();
    EXPECT_EQ(tails[0], "         | Thread started.  Role: 'Mongo oplog backup', thread id: " + Id(seenId) +
                            ", parent id: " + Id(util::GetCurrentThreadId()) + ".");
    EXPECT_EQ(tails[1], "         | Thread finished. Role: 'Mongo oplog backup'.");
    // The lookup goes by the calling thread's id, so this asks about the test's own thread, not
    // about the worker.
    EXPECT_FALSE(CThreadStatesCollection::Instance()->GetCurrentThreadState());
}

TEST(ThreadStates, WithoutThreadEventsNothingIsWrittenButStatesAreKept) {
    monitoring::InstallThreadStateRegistry();
    // The flag belongs to the process-wide registry, so it is switched back on at the end for the
    // tests that follow.
    CThreadStatesCollection::Instance()->SetLogThreadEvents(false);
    logging::log_capture_t capture;
    std::atomic<bool> registered{false};
    {
        synch::thread_t worker(
            [&] { registered = bool(CThreadStatesCollection::Instance()->GetCurrentThreadState()); },
            "quiet");
        ASSERT_TRUE(worker.WaitForFinish(-1));
    }
    EXPECT_TRUE(registered);
    EXPECT_TRUE(capture.GetLines().empty()) << capture.GetText();
    CThreadStatesCollection::Instance()->SetLogThreadEvents(true);
}

TEST(ThreadStates, TracesRecordTheirFunctionsInTheThreadsState) {
    monitoring::InstallThreadStateRegistry();
    std::vector<std::string> inside;
    // A value that differs from the expected 0, so a lambda that stopped early is not mistaken for
    // an empty stack.
    std::size_t after = 99;
    {
        synch::thread_t worker(
            [&] {
                const auto state = CThreadStatesCollection::Instance()->GetCurrentThreadState();
                {
                    logging::trace_t outer(logging::default_section, "outer operation");
                    logging::trace_t inner(logging::default_section, "inner operation");
                    // Read while both traces are alive; the order is outermost first.
                    for (const auto& entry : state->GetFunctions())
                        inside.push_back(entry.name);
                }
                // Both trace destructors have run at the inner brace, and each has taken its own
                // entry away.
                after = state->GetFunctions().size();
            },
            "traced");
        ASSERT_TRUE(worker.WaitForFinish(-1));
    }
    EXPECT_EQ(inside, (std::vector<std::string>{"outer operation", "inner operation"}));
    EXPECT_EQ(after, 0u);
}

TEST(ThreadStates, RegisteringReplacesAndUnregisteringRemovesWhicheverStateIsThere) {
    CThreadStatesCollection registry;
    const auto first = boost::make_shared<CThreadState>("first");
    const auto second = boost::make_shared<CThreadState>("second");
    registry.Register(first);
    EXPECT_EQ(registry.GetCurrentThreadState(), first);
    registry.Register(second);
    EXPECT_EQ(registry.GetCurrentThreadState(), second);
    // first is no longer in the map, but it carries the same thread id, and the id alone picks the
    // entry to erase.
    registry.Unregister(first);
    EXPECT_FALSE(registry.GetCurrentThreadState());
}

TEST(ThreadStates, DumpWritesEveryStateWithItsFunctions) {
    // Starts 4096 ticks below the 32-bit limit so that the counter wraps during the test.
    fixed_ticks_t ticks(0xFFFFF000u);
    CThreadStatesCollection registry;
    logging::log_capture_t capture;
    registry.Dump();
    EXPECT_TRUE(capture.GetLines().empty());

    boost::shared_ptr<CThreadState> idle;
    // A state takes the id of the thread that builds it. The test's thread is alive meanwhile, so
    // the two ids differ and the map ends up with two entries.
    std::thread([&] { idle = boost::make_shared<CThreadState>("idle"); }).join();
    registry.Register(idle);
    const auto busy = boost::make_shared<CThreadState>("busy");
    busy->PushFunction("outer");
    g_ticks = 0xFFFFF000u + 2500;  // 2.5 s later
    busy->PushFunction("inner");
    // Unsigned subtraction survives the wrap: 0x200 - 0xFFFFF000 is 0x1200, or 4608 ms, printed as
    // 4 seconds; inner is 4608 - 2500 = 2108 ms old, printed as 2.
    g_ticks = 0x00000200u;  // the counter wrapped: 4.608 s after the first push
    registry.Register(busy);
    registry.Dump();

    const std::vector<std::string> idleLines = {"         | Thread: " + Id(idle->GetThreadId()) +
                                                ". Role: idle."};
    const std::vector<std::string> busyLines = {
        "         | Thread: " + Id(busy->GetThreadId()) + ". Role: busy.",
        "         |     Function: outer. Time: 4 seconds ago.",
        "         |     Function: inner. Time: 2 seconds ago.",
    };
    std::vector<std::string> expected = idle->GetThreadId() < busy->GetThreadId() ? idleLines : busyLines;
    const auto& rest = idle->GetThreadId() < busy->GetThreadId() ? busyLines : idleLines;
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(Tails(capture), expected);
}

TEST(ThreadStates, DumpIsInAscendingThreadIdOrder) {
    CThreadStatesCollection registry;
    std::vector<boost::shared_ptr<CThreadState>> states;
    std::vector<std::thread> threads;
    std::mutex statesMutex;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            auto state = boost::make_shared<CThreadState>("t" + std::to_string(i));
            registry.Register(state);
            std::lock_guard lock(statesMutex);
            states.push_back(state);
        });
    // After the joins no thread touches states, so it is read below without the mutex.
    for (auto& thread : threads)
        thread.join();
    logging::log_capture_t capture;
    registry.Dump();
    std::vector<uint64_t> ids;
    for (const auto& state : states)
        ids.push_back(state->GetThreadId());
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected;
    for (uint64_t id : ids)
        for (const auto& state : states)
            if (state->GetThreadId() == id)
                expected.push_back("         | Thread: " + Id(id) + ". Role: " + state->GetRole() + ".");
    EXPECT_EQ(Tails(capture), expected);
}

TEST(ThreadStates, OlderFunctions) {
    fixed_ticks_t ticks(1000);
    CThreadState state("aged");
    EXPECT_FALSE(state.HasFunctionOlderThan(0));
    state.PushFunction("f");
    // The comparison is strict and works in milliseconds while the argument is in seconds: pushed
    // at 1000, the function is 0 ms old here, 1 ms at 1001, exactly 2000 ms at 3000 and so not
    // older than 2, and 2001 ms at 3001.
    EXPECT_FALSE(state.HasFunctionOlderThan(0));
    g_ticks = 1001;
    EXPECT_TRUE(state.HasFunctionOlderThan(0));
    g_ticks = 3000;
    EXPECT_FALSE(state.HasFunctionOlderThan(2));
    g_ticks = 3001;
    EXPECT_TRUE(state.HasFunctionOlderThan(2));
    state.PopFunction();
    EXPECT_FALSE(state.HasFunctionOlderThan(0));
    state.PopFunction();  // on an empty stack: nothing
    EXPECT_TRUE(state.GetFunctions().empty());
}

TEST(ThreadStates, TraceFileIsWrittenOnlyWhenItExists) {
    fixed_ticks_t ticks(5000);
    testsupport::TempDir dir("states");
    CThreadStatesCollection registry;
    registry.SetTraceFile("/tmp/x");
    EXPECT_EQ(registry.GetTraceFile(), "/tmp/x.trace");
    registry.SetTraceFile("");
    EXPECT_EQ(registry.GetTraceFile(), "");
    EXPECT_NO_THROW(registry.DumpToFile());

    const std::string base = dir / "agent";
    registry.SetTraceFile(base);
    const auto state = boost::make_shared<CThreadState>("dumped");
    state->PushFunction("work");
    registry.Register(state);
    registry.DumpToFile();
    EXPECT_FALSE(std::filesystem::exists(base + ".trace"));  // never created here

    // Far longer than the dump, so leftover bytes would show in the comparison if the file were
    // not emptied.
    dir.WriteFile("agent.trace", std::string(4096, '#'));
    // 8100 - 5000 = 3100 ms, printed as 3 seconds.
    g_ticks = 8100;
    registry.DumpToFile();
    // The file form differs from the log form: lines end in CRLF and the role has no full stop
    // after it.
    EXPECT_EQ(testsupport::ReadFile(base + ".trace"),
              "Thread: " + Id(state->GetThreadId()) +
                  ". Role: dumped\r\n    Function: work. Time: 3 seconds ago.\r\n");
}

TEST(ThreadStates, WriteToWritesTheTextInOnePiece) {
    testsupport::TempDir dir("states");
    fixed_ticks_t ticks(0);
    CThreadState state("writer");
    const auto file = posix::posix_file_t::CreateOrOpenFile(dir / "out");
    state.WriteTo(file);
    EXPECT_EQ(testsupport::ReadFile(dir / "out"),
              "Thread: " + Id(state.GetThreadId()) + ". Role: writer\r\n");
}

TEST(ThreadStates, DumpingWhileOtherThreadsPushAndPop) {
    CThreadStatesCollection registry;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            const auto state = boost::make_shared<CThreadState>("busy");
            registry.Register(state);
            while (!stop.load()) {
                // Longer than the inline buffer of common std::string implementations, so the
                // dumps meet heap memory that a worker is about to free.
                state->PushFunction("a rather long function name that does not fit in a short string");
                state->PushFunction("inner");
                state->PopFunction();
                state->PopFunction();
            }
            registry.Unregister(state);
        });
    testsupport::TempDir dir("states");
    registry.SetTraceFile(dir / "agent");
    dir.WriteFile("agent.trace", "");
    logging::log_capture_t capture;
    for (int i = 0; i < 200; ++i) {
        registry.Dump();
        registry.DumpToFile();
    }
    stop = true;
    for (auto& worker : workers)
        worker.join();
    // What a dump catches depends on timing, so only the kind of each line is checked, not the
    // number of lines.
    for (const std::string& tail : Tails(capture))
        EXPECT_TRUE(tail.find("Thread: ") != std::string::npos ||
                    tail.find("Function: ") != std::string::npos)
            << tail;
}

}  // namespace
