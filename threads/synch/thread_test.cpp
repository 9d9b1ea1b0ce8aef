/*
 * Runs synch::Thread through start, failure, join, interrupt, detach and destruction, and checks
 * both what the owner sees and what reaches the log. A gate holds a thread's function at a known
 * point until the test opens it, and Await waits for a state that another thread brings about.
 * Where the log is checked, the capture is declared before the thread, so it still exists when the
 * thread's destructor runs. Expected texts are built from the thread's name and id, so a change of
 * wording in the trace or error lines shows up here.
 */
#include "threads/synch/thread.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/current_thread.h"
#include "threads/synch/timing.h"
#include "threads/testing/await.h"
#include "threads/testing/gate.h"

namespace synch_thread_test {

using synch::Thread;
using threads_testing::Await;
using threads_testing::AwaitFlag;

// A type of its own lets the tests tell a rethrow that keeps the thrown type from one that arrives
// as plain runtime_exc_t.
class thread_failure_t : public exc::runtime_exc_t {
public:
    using exc::runtime_exc_t::runtime_exc_t;
    ZU_EXC_CLONEABLE(thread_failure_t)
};

// Keeps the order of the log, so the first element is the earliest matching line.
std::vector<std::string> LinesWithText(const logging::log_capture_t& log, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : log.GetLines())
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction is unsigned: for sizes 2 and 3 it would
    // wrap to a huge position, and compare would throw std::out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether a thread of this process is asleep (waiting in the kernel): the state letter of its stat line.
bool IsAsleep(long tid) {
    // If the thread has already gone, the file does not open, the line stays empty and the answer
    // is false.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name stands in parentheses and may itself hold blanks or ')', so the last ')'
    // counts. In "12 (a) b) S" it is at index 8 and the state letter at index 10.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

TEST(SynchThread, RunsTheFunctionAndTracesTheRun) {
    struct Case {
        std::string requested;
        std::string name;
    };
    // An empty name is replaced by a placeholder, and the trace lines must carry that placeholder
    // too.
    for (const Case& c : {Case{"copier", "copier"}, Case{"", "<Unnamed Thread>"}}) {
        logging::log_capture_t capture;
        std::atomic<bool> ran{false};
        {
            Thread thread([&ran] { ran = true; }, c.requested);
            EXPECT_EQ(thread.Name(), c.name);
            EXPECT_EQ(Thread::GetName(c.requested), c.name);
            thread.Join();
            EXPECT_FALSE(thread.IsFailed());
        }
        EXPECT_TRUE(ran);
        // This shorter text also matches the "ok." line, so the two counts together demand exactly
        // one "ok." line and one other line per run.
        EXPECT_EQ(LinesWithText(capture, "Thread [" + c.name + "].").size(), 2u) << capture.GetText();
        EXPECT_EQ(LinesWithText(capture, "Thread [" + c.name + "]. ok.").size(), 1u) << capture.GetText();
    }
}

TEST(SynchThread, FailureIsTracedLoggedAndRethrownByJoinWithItsType) {
    struct Case {
        const char* what;
        std::string requested;
        boost::function<void()> function;
        // The type Join must throw: the library's own exception keeps its type, while a standard
        // one arrives as runtime_exc_t with its text kept.
        std::type_index type;
        std::string text;
        bool ours;  // made by this library, so it knows the thread that threw it
    };
    const std::vector<Case> cases{
        {"own type", "copier", [] { throw thread_failure_t("disk vanished"); }, typeid(thread_failure_t),
         "disk vanished", true},
        {"unnamed", "", [] { throw thread_failure_t("disk vanished"); }, typeid(thread_failure_t),
         "disk vanished", true},
        {"standard", "copier", [] { throw std::out_of_range("index 9"); }, typeid(exc::runtime_exc_t),
         "index 9", false},
        {"empty function", "copier", boost::function<void()>(), typeid(exc::runtime_exc_t),
         "call to empty boost::function", false},
    };
    for (const Case& c : cases) {
        logging::log_capture_t capture;
        Thread thread(c.function, c.requested);
        const std::string name = Thread::GetName(c.requested);
        // Stays void if Join throws nothing, which equals no expected type and so fails the
        // comparison below.
        std::type_index caught = typeid(void);
        std::string what;
        // Wait for the failure so that Join sees it before joining.
        ASSERT_TRUE(Await([&thread] { return thread.IsFailed(); })) << c.what;
        try {
            thread.Join();
        } catch (const std::exception& e) {
            // Applied to a reference to a polymorphic class, typeid gives the type of the object
            // actually thrown, not std::exception.
            caught = typeid(e);
            what = e.what();
        }
        // The failed thread's id, as the log line it wrote names its writer.
        const std::vector<std::string> traced = LinesWithText(capture, "Thread [" + name + "]. Failed.");
        ASSERT_EQ(traced.size(), 1u) << c.what << capture.GetText();
        const size_t open = traced[0].find('<');
        // Takes what stands between the angle brackets, padding included: from "<  71>" it cuts "
        // 71", and skipping the leading blanks below leaves "71".
        const std::string id = traced[0].substr(open + 1, traced[0].find('>') - open - 1);
        EXPECT_NE(id.find_first_not_of(' '), std::string::npos);
        const std::string failed =
            "Thread [" + name + "](" + id.substr(id.find_first_not_of(' ')) + ") failed.";
        EXPECT_EQ(caught, c.type) << c.what;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // text begins with the original message.
        EXPECT_EQ(what.rfind(c.text, 0), 0u) << c.what << ": " << what;
        EXPECT_NE(what.find(failed), std::string::npos) << c.what << ": " << what;
        // Stored once, rethrown by every later call.
        EXPECT_THROW(thread.GetThreadId(), std::exception) << c.what;
        EXPECT_THROW(thread.RethrowIfFailed(), std::exception) << c.what;

        const std::vector<std::string> lines = capture.GetLines();
        // The level mark is part of the search text, so the failure must open its error message
        // rather than merely occur in it.
        const std::vector<std::string> errors = LinesWithText(capture, "ERR |" + failed);
        ASSERT_EQ(errors.size(), 1u) << c.what << capture.GetText();
        // Finds the error line in the whole log, because the exception's text and the note on its
        // throwing thread are expected on the two lines after it.
        size_t at = 0;
        while (at < lines.size() && lines[at] != errors[0])
            ++at;
        // Guards both reads below, and also fails if the error line was not found, since the index
        // then equals the size.
        ASSERT_LT(at + 2, lines.size()) << c.what;
        EXPECT_NE(lines[at + 1].find(c.text), std::string::npos) << c.what << capture.GetText();
        const std::string thrower = c.ours ? id.substr(id.find_first_not_of(' ')) : "n/a";
        EXPECT_NE(lines[at + 2].find("An exception was thrown from thread [" + thrower + "]"),
                  std::string::npos)
            << c.what << capture.GetText();
    }
}

TEST(SynchThread, TimedJoinAndRunningState) {
    threads_testing::CGate gate;
    // The gate is captured by copy; opening the test's own gate still lets the thread's copy pass.
    Thread thread([gate] { gate.Pass(); }, "gated");
    EXPECT_TRUE(thread.Joinable());
    EXPECT_TRUE(thread.IsRunning());
    // A zero timeout only polls, and the function is still held at the gate.
    EXPECT_FALSE(thread.Join(0));
    gate.Open();
    EXPECT_TRUE(thread.Join(-1));
    EXPECT_FALSE(thread.Join(0));  // joined: nothing left to join

    threads_testing::CGate second;
    Thread other([second] { second.Pass(); }, "ended");
    second.Open();
    // The end joins it; a thread once joined is not running, however often asked.
    ASSERT_TRUE(Await([&other] { return !other.IsRunning(); }));
    EXPECT_FALSE(other.IsRunning());
    EXPECT_FALSE(other.IsRunning());
    // IsRunning has already joined the thread, so a further Join must find nothing to do instead
    // of throwing.
    EXPECT_NO_THROW(other.Join());
}

TEST(SynchThread, JoiningItselfFailsInsteadOfBlocking) {
    threads_testing::CGate gate;
    // The function needs the address of the Thread object that is being constructed to run it, so
    // the pointer is filled in afterwards and the gate keeps the function from reading it too
    // early.
    std::atomic<Thread*> self{nullptr};
    std::string what;
    int code = 0;
    Thread thread(
        [&, gate] {
            gate.Pass();
            try {
                self.load()->Join();
            } catch (const boost::thread_resource_error& e) {
                what = e.what();
                code = e.code().value();
            }
        },
        "self");
    self = &thread;
    gate.Open();
    // Joining first also orders the thread's writes to the two plain variables before they are
    // read below.
    thread.Join();
    EXPECT_NE(what.find("boost thread: trying joining itself"), std::string::npos) << what;
    EXPECT_EQ(code, EDEADLK);
}

TEST(SynchThread, InterruptEndsASleepWithoutAFailure) {
    logging::log_capture_t capture;
    std::atomic<bool> afterSleep{false};
    Thread thread(
        [&afterSleep] {
            // One hour, so a Join that returns promptly can only mean the sleep was cut short.
            synch::Sleep(3'600'000);
            afterSleep = true;
        },
        "sleeper");
    // Boost keeps an interrupt request pending until the next interruption point, so it does not
    // matter whether the sleep has begun yet.
    thread.Interrupt();
    EXPECT_TRUE(thread.Join(-1));
    EXPECT_FALSE(afterSleep);
    EXPECT_FALSE(thread.IsFailed());
    // The trace still closes the run as failed, but an interrupt is neither kept as a failure nor
    // logged as an error.
    EXPECT_EQ(LinesWithText(capture, "Thread [sleeper]. Failed.").size(), 1u) << capture.GetText();
    EXPECT_EQ(LinesWithText(capture, "ERR |").size(), 0u) << capture.GetText();
}

TEST(SynchThread, FailureWhileJoinWaitsComesWithTheNextCall) {
    threads_testing::CGate gate;
    Thread thread(
        [gate] {
            gate.Pass();
            throw thread_failure_t("late failure");
        },
        "late");
    // The kernel's thread id, since that is what names the directories under /proc/self/task; a
    // pthread id would not do.
    const long joiner = syscall(SYS_gettid);
    std::atomic<bool> joining{false};
    std::thread opener([&] {
        // Opens the gate once the owner sleeps inside Join.
        AwaitFlag(joining);
        // If the gate opened earlier, the failure could be stored before Join looks for one, and
        // Join would then throw at once instead of on the next call.
        Await([joiner] { return IsAsleep(joiner); });
        gate.Open();
    });
    // Set just before Join, so that a sleep of this thread seen after it is most likely the one
    // inside Join.
    joining = true;
    EXPECT_NO_THROW(thread.Join());
    opener.join();
    EXPECT_TRUE(thread.IsFailed());
    EXPECT_THROW(thread.Join(), thread_failure_t);
    EXPECT_THROW(thread.GetThreadId(), thread_failure_t);
    EXPECT_THROW(thread.RethrowIfFailed(), thread_failure_t);
}

// A launcher that fails the way Boost does when the system refuses a new thread; EAGAIN supplies
// the system text checked below.
std::unique_ptr<boost::thread> RefuseThread(const boost::function<void()>&) {
    throw boost::thread_resource_error(EAGAIN, "boost::thread_resource_error");
}

TEST(SynchThread, StartFailureIsLoggedAndKept) {
    logging::log_capture_t capture;
    const synch::thread_launcher_t previous = synch::SetThreadLauncher(&RefuseThread);
    bool ran = false;
    {
        Thread thread([&ran] { ran = true; }, "refused");
        // The launcher is needed only while the Thread is constructed; putting the old one back
        // here keeps later threads from being refused.
        synch::SetThreadLauncher(previous);
        // No new thread exists, so the id in the message is that of the thread that tried to start
        // it.
        const std::string text =
            "Thread [" + std::to_string(synch::GetCurrentThreadId()) + "]: Cant start thread [refused].";
        EXPECT_TRUE(thread.IsFailed());
        EXPECT_NE(thread.GetErrorText().find(text), std::string::npos) << thread.GetErrorText();
        EXPECT_FALSE(thread.Joinable());
        EXPECT_FALSE(thread.IsRunning());
        // Kept as the library's failure with the system's text.
        EXPECT_THROW(thread.Join(), exc::runtime_exc_t);
        EXPECT_THROW(thread.GetThreadId(), exc::runtime_exc_t);
        EXPECT_NE(thread.GetErrorText().find("Resource temporarily unavailable"), std::string::npos);
        const std::vector<std::string> errors = LinesWithText(capture, "ERR |");
        // One failure gives two error lines: the start message first, then the exception behind
        // it.
        ASSERT_EQ(errors.size(), 2u) << capture.GetText();
        EXPECT_TRUE(EndsWith(errors[0], text)) << errors[0];
        EXPECT_NE(errors[1].find("boost::thread_resource_error"), std::string::npos) << errors[1];
    }
    EXPECT_FALSE(ran);
    // Nothing to join: the destructor adds no line.
    EXPECT_EQ(LinesWithText(capture, "crashed when trying join").size(), 0u) << capture.GetText();
}

TEST(SynchThread, DestroyingAFailedThreadLogsTheCrash) {
    logging::log_capture_t capture;
    {
        Thread thread([] { throw thread_failure_t("gone wrong"); }, "crasher");
        // The failure must be stored before the block ends, so that the destructor meets it when
        // it joins.
        ASSERT_TRUE(Await([&thread] { return thread.IsFailed(); }));
    }
    // Read after the block, since the line looked for is written by the destructor.
    const std::vector<std::string> lines = capture.GetLines();
    size_t at = 0;
    while (at < lines.size() &&
           lines[at].find("ERR |Thread [crasher] crashed when trying join.") == std::string::npos)
        ++at;
    ASSERT_LT(at + 1, lines.size()) << capture.GetText();
    EXPECT_NE(lines[at + 1].find("gone wrong"), std::string::npos) << capture.GetText();
}

TEST(SynchThread, DetachedThreadRunsOnUnjoined) {
    threads_testing::CGate gate;
    std::atomic<bool> ran{false};
    Thread thread(
        [gate, &ran] {
            gate.Pass();
            ran = true;
        },
        "detached");
    thread.Detach();
    EXPECT_FALSE(thread.Joinable());
    // Detaching gives up the join, not the view of the run: the function still waits at the gate,
    // so the thread counts as running.
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.IsCompleted());
    gate.Open();
    // Nothing joins it: its end shows in the port.
    EXPECT_TRUE(Await([&thread] { return thread.IsCompleted(); }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread.IsFailed());
}

}  // namespace synch_thread_test
