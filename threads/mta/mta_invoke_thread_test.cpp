/*
 * Exercises the command apartment from outside with small commands built from lambdas: order,
 * locking, failures, refusals, stopping and idle supervision. A typical test submits a context,
 * holds or watches the worker through gates and flags, then compares recorded steps, exception
 * types, message texts and captured log lines. Commands write to the test's locals by reference,
 * so a test waits for its contexts before it reads them. CScopedLongWaits makes waits of minutes
 * to days testable: it records the durations asked for and ends long waits early unless they are
 * kept. The queue and the lock guard are also tested alone, without a worker.
 */
#include "threads/mta/mta_invoke_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/make_shared.hpp>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/testing/await.h"
#include "threads/testing/gate.h"
#include "threads/testing/long_waits.h"

namespace mta_apartment_test {

using synch::CMtaInvokeCtx;
using synch::CMtaInvokeThread;
using synch::CMtaLock;
using testsupport::FailureOf;
using threads_testing::Await;
using threads_testing::AwaitFlag;
using threads_testing::CScopedLongWaits;

// Milliseconds: 20 * 60'000 = 1'200'000, 60 * 3'600'000 = 216'000'000 and 14 * 86'400'000 =
// 1'209'600'000, the last still below the int32_t limit of 2'147'483'647. The tests look recorded
// waits up by exact value, so these must equal what the apartment asks for.
constexpr int32_t kTwentyMinutesMs = 1'200'000;
constexpr int32_t kSixtyHoursMs = 216'000'000;
constexpr int32_t kFourteenDaysMs = 1'209'600'000;

// Turns a name and a callable into a command. Whatever the callable throws leaves Execute
// unchanged, which lets a test choose the exact failure the context has to handle.
class lambda_command_t : public synch::IMtaCommand {
public:
    lambda_command_t(std::string name, std::function<void()> body)
        : m_name(std::move(name)), m_body(std::move(body)) {}
    void Execute() override { m_body(); }
    std::string GetName() override { return m_name; }

private:
    std::string m_name;
    std::function<void()> m_body;
};

boost::shared_ptr<synch::IMtaCommand> Command(
    const std::string& name, std::function<void()> body = [] {}) {
    return boost::make_shared<lambda_command_t>(name, std::move(body));
}

// The caller keeps this pointer to wait on or inspect, while the queue and the worker share the
// same object. Lambdas that capture locals by reference need those locals to outlive the run.
boost::shared_ptr<CMtaInvokeCtx> Context(
    const std::string& name, std::function<void()> body = [] {}) {
    return boost::make_shared<CMtaInvokeCtx>(Command(name, std::move(body)));
}

// A failure type of our own, to see that the submitter gets the type the command threw.
class apartment_failure_t : public exc::runtime_exc_t {
public:
    using exc::runtime_exc_t::runtime_exc_t;
    ZU_EXC_CLONEABLE(apartment_failure_t)
};

// Counts lines, not occurrences: a line that holds the text twice adds one. Matching a part of the
// line keeps the count independent of whatever the log puts around the message.
size_t CountLines(const logging::log_capture_t& log, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : log.GetLines())
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

// Linux shows a thread's name under its kernel thread id, so this needs the value of gettid, not a
// pthread_t. If the thread has ended the file cannot be opened and the result is empty.
std::string ReadComm(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(MtaApartment, CommandsFromThreeThreadsRunOneAtATimeInSubmissionOrderUnderTheLock) {
    const auto lock = boost::make_shared<CMtaLock>();
    CMtaInvokeThread apartment(lock, true);
    // The first command holds the worker, so that the three queue up behind it.
    threads_testing::CGate gate;
    apartment.Post(Context("first", [gate] { gate.Pass(); }));

    std::mutex mutex;
    std::vector<std::string> order;
    // Filled by the commands on the worker under `mutex`; the test thread reads both vectors only
    // after the submitters are joined, each of which has waited for its own command.
    std::vector<bool> othersGotTheLock;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    auto body = [&](const std::string& name) {
        return [&, name] {
            // Two overlapping commands would make the second increment return 2, so a final
            // maximum of 1 shows that they ran one at a time.
            const int now = ++running;
            if (now > mostRunning) mostRunning = now;
            bool otherGot = true;
            // The attempt needs a thread of its own: the lock can be taken again by the thread
            // that holds it, so try_lock on the worker would succeed and prove nothing. The same
            // helper thread must also unlock what it got.
            std::thread([&] {
                otherGot = lock->try_lock();
                if (otherGot) lock->unlock();
            }).join();
            {
                const std::lock_guard<std::mutex> guard(mutex);
                order.push_back(name);
                othersGotTheLock.push_back(otherGot);
            }
            --running;
        };
    };

    const std::array<std::string, 3> names{"alpha", "beta", "gamma"};
    std::array<std::atomic<bool>, 3> posted{};
    std::array<bool, 3> succeeded{};
    std::vector<std::thread> submitters;
    for (size_t i = 0; i < names.size(); ++i) {
        submitters.emplace_back([&, i] {
            const auto context = Context(names[i], body(names[i]));
            apartment.Post(context);
            posted[i] = true;
            succeeded[i] = context->Wait(-1);
        });
        // The next submitter starts only after this one has posted. Without this step the three
        // threads would race to the queue, and the expected order alpha, beta, gamma would be a
        // matter of luck.
        ASSERT_TRUE(AwaitFlag(posted[i]));
    }
    // Until here the worker sits in "first", so all three contexts are queued together before any
    // of them can run.
    gate.Open();
    for (std::thread& submitter : submitters)
        submitter.join();

    EXPECT_EQ(order, std::vector<std::string>(names.begin(), names.end()));
    EXPECT_EQ(othersGotTheLock, std::vector<bool>(3, false));
    EXPECT_EQ(mostRunning.load(), 1);
    EXPECT_EQ(succeeded, (std::array<bool, 3>{true, true, true}));
    // Free again once the worker waits. The worker lets the lock go just after it has woken the
    // waiter, so try_lock here could still meet it: take the lock blocking instead (an idle worker
    // that kept it would hang the test until ctest's timeout).
    lock->lock();
    lock->unlock();
}

TEST(MtaApartment, WorkerCarriesTheClassNameAsKernelName) {
    CMtaInvokeThread apartment(boost::make_shared<CMtaLock>(), true);
    long tid = 0;
    // gettid is called inside the command because that is what runs on the worker. Invoke returns
    // only after the command has finished, so tid is set when it is read, and the idle worker is
    // still alive to be looked up.
    apartment.Invoke(Command("where", [&tid] { tid = syscall(SYS_gettid); }));
    // A Linux thread name holds 15 characters and a terminator. The class name has 16, so the
    // expected name is "CMtaInvokeThrea".
    EXPECT_EQ(ReadComm(tid), std::string("CMtaInvokeThread").substr(0, 15));
}

TEST(MtaApartment, ZeroMaximumIsRefused) {
    const std::string text = "MTA Queue is configured to have 0 maximum elements";
    const auto lock = boost::make_shared<CMtaLock>();
    // The apartment builds its queue before its thread, so the queue's refusal leaves the
    // constructor before a worker exists. The next check builds the queue directly and expects the
    // same text.
    EXPECT_EQ(FailureOf([&] { CMtaInvokeThread apartment(0, lock, false); }), text);
    EXPECT_EQ(FailureOf([] { synch::CMtaCommandsQueue queue(boost::make_shared<synch::CMtaAwakeEvt>(), 0); }),
              text);
}

TEST(MtaApartment, FailingCommandReachesTheCallerWithItsTypeAndTheWorkerGoesOn) {
    // The expected type is kept as a type_index because a type_info cannot be copied into a table.
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::type_index type;
        std::string text;
    };
    // Library exceptions keep their exact type. Others arrive as runtime_exc_t: a
    // std::length_error keeps its text, while the thrown int has none and gets a fixed sentence.
    const std::vector<Case> cases{
        {"own type", [] { throw apartment_failure_t("vendor refused"); }, typeid(apartment_failure_t),
         "vendor refused"},
        {"library type", [] { throw exc::runtime_exc_t("plain failure"); }, typeid(exc::runtime_exc_t),
         "plain failure"},
        {"standard", [] { throw std::length_error("too long"); }, typeid(exc::runtime_exc_t), "too long"},
        {"foreign", [] { throw 42; }, typeid(exc::runtime_exc_t),
         "Unknown exception (not derived from std::exception)."},
    };
    // One apartment serves all cases on purpose, so each failure must leave the worker fit for the
    // next case.
    CMtaInvokeThread apartment(boost::make_shared<CMtaLock>(), true);
    for (const Case& c : cases) {
        logging::log_capture_t capture;
        // No exception can have type void, so if Invoke returned without throwing, the type
        // comparison below would fail.
        std::type_index caught = typeid(void);
        std::string text;
        try {
            apartment.Invoke(Command("broken", c.fail));
        } catch (const std::exception& e) {
            // typeid on a reference to a polymorphic object gives the dynamic type, so a copy cut
            // down to a base class would be noticed here.
            caught = typeid(e);
            text = e.what();
        }
        EXPECT_EQ(caught, c.type) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        // The count is taken as soon as Invoke has thrown, so the failure must be logged before
        // the context is completed and its waiter woken.
        EXPECT_EQ(CountLines(capture, "Command 'broken' has failed."), 1u) << c.name << capture.GetText();
        bool ran = false;
        apartment.Invoke(Command("next", [&ran] { ran = true; }));
        EXPECT_TRUE(ran) << c.name;
    }
}

// A command that calls on its own apartment: Invoke runs the inner command in place (under the
// apartment lock, its failure with its type reaching the outer command); a context it queues cannot
// be waited for there, and a full queue refuses it, where the worker waited for itself for good.
TEST(MtaApartment, ACommandThatCallsOnItsOwnApartmentNeverWaitsForItself) {
    const auto lock = boost::make_shared<CMtaLock>();
    // Room for one context: the outer command has already left the queue when it runs, so "queued"
    // takes the only place and "one too many" finds none.
    CMtaInvokeThread apartment(1, lock, true);
    std::vector<std::string> steps;
    std::string innerFailure;
    std::string waitFailure;
    std::string fullFailure;
    // Declared outside the outer command so that the test thread can still wait on the context
    // after that command has ended.
    boost::shared_ptr<CMtaInvokeCtx> queued;
    apartment.Invoke(Command("outer", [&] {
        apartment.Invoke(Command("inner", [&] {
            // The worker holds the apartment lock while a command runs; the inner one runs inside it.
            bool taken = true;
            std::thread other([&] {
                taken = lock->try_lock();
                if (taken) lock->unlock();
            });
            other.join();
            steps.push_back(taken ? "inner outside the lock" : "inner under the lock");
        }));
        // The inner failure is caught inside the outer command. If it escaped, the outer command
        // would fail as well and its Invoke would throw in the test thread.
        innerFailure = FailureOf([&] {
            apartment.Invoke(Command("failing inner", [] { throw apartment_failure_t("inner refused"); }));
        });
        queued = Context("queued", [&] { steps.push_back("queued ran"); });
        apartment.InvokeAsync(queued);
        waitFailure = FailureOf([&] { queued->WaitForCompletion(); });
        // A timed wait is refused like the unlimited one: the worker cannot reach the queued
        // context while it is itself waiting, however short the time.
        EXPECT_EQ(FailureOf([&] { queued->Wait(1000); }), waitFailure);
        // Looking only is no wait.
        EXPECT_FALSE(queued->Wait(0));
        fullFailure = FailureOf([&] { apartment.InvokeAsync(Context("one too many")); });
        steps.push_back("outer done");
    }));
    // Stopped by a command: that command's own calls on the apartment fail as every later one does.
    std::string afterStop;
    // A second apartment on the same lock: its commands and those of the first exclude each other,
    // though each has its own worker and queue.
    CMtaInvokeThread stopping(lock, true);
    const auto stopper = Context("stopper", [&] {
        // On the worker, Stop ends the queue and sets the termination flag but returns without
        // waiting for the thread. The destructor's Stop, called on the test thread, does that
        // waiting if the worker still runs.
        stopping.Stop();
        afterStop = FailureOf([&] { stopping.Invoke(Command("after the stop")); });
    });
    stopping.InvokeAsync(stopper);
    // The stopper was popped before it stopped the queue, so it is not terminated with the queued
    // contexts and this wait does not throw.
    stopper->WaitForCompletion();
    EXPECT_EQ(afterStop, "Command is terminated.");
    // The context queued inside the outer command runs after it.
    queued->WaitForCompletion();
    // "failing inner" records no step. "outer done" comes before "queued ran" although the context
    // was queued earlier, because the worker pops again only after the outer command returns.
    EXPECT_EQ(steps, (std::vector<std::string>{"inner under the lock", "outer done", "queued ran"}));
    EXPECT_EQ(innerFailure, "inner refused");
    EXPECT_EQ(
        waitFailure,
        "CMtaInvokeCtx: Failed to wait for command 'queued': it is queued on the apartment whose thread "
        "waits, which would wait for itself.");
    EXPECT_EQ(fullFailure,
              "CMtaInvokeThread: Failed to queue command 'one too many': the queue is full, and only this "
              "thread, the apartment's own, would make room.");
}

// A command that cannot even give its name when it fails.
class nameless_command_t : public synch::IMtaCommand {
public:
    void Execute() override { throw apartment_failure_t("execute failed"); }
    // Throws while the failure of Execute is being reported. The context must fall back to a
    // placeholder name and still deliver the first error, not "no name"; otherwise the waiter
    // would never be woken or would get the wrong type.
    std::string GetName() override { throw std::runtime_error("no name"); }
};

TEST(MtaApartment, FailingCommandWithoutANameStillCompletes) {
    logging::log_capture_t capture;
    CMtaInvokeThread apartment(boost::make_shared<CMtaLock>(), true);
    const auto context = boost::make_shared<CMtaInvokeCtx>(boost::make_shared<nameless_command_t>());
    apartment.Post(context);
    EXPECT_THROW(context->Wait(-1), apartment_failure_t);
    EXPECT_EQ(CountLines(capture, "Command '<unnamed command>' has failed."), 1u) << capture.GetText();
    bool ran = false;
    apartment.Invoke(Command("next", [&ran] { ran = true; }));
    EXPECT_TRUE(ran);
}

// Copying compiles but throws at run time, so the refusal has to be checked by running it.
TEST(MtaApartment, LockRefusesCopies) {
    CMtaLock lock;
    EXPECT_EQ(FailureOf([&lock] { CMtaLock copy(lock); }), "MTA lock copy constructor is disabled.");
    EXPECT_EQ(FailureOf([&lock] {
                  CMtaLock other;
                  other = lock;
              }),
              "MTA lock copy operator is disabled.");
}

TEST(MtaApartment, CheckResultTellsProgressThenTheErrorAsBaseCopy) {
    CMtaInvokeThread apartment(boost::make_shared<CMtaLock>(), true);
    const auto context = Context("probe", [] { throw apartment_failure_t("probe failed"); });
    // The context has not even been posted yet. CheckResult knows only finished or not, so a
    // command that was never submitted also counts as in progress.
    EXPECT_EQ(FailureOf([&] { context->CheckResult(); }),
              "Unable to check whether command processed successfully, because it is in progress. Command "
              "'probe'.");
    EXPECT_FALSE(context->IsFinished());

    apartment.Post(context);
    // Wait throws the stored error with its own type, whereas CheckResult below throws a plain
    // exc_base_t copy that keeps only the text. A caller that needs to catch by type must use a
    // wait.
    EXPECT_THROW(context->Wait(-1), apartment_failure_t);
    EXPECT_TRUE(context->IsFinished());
    std::type_index caught = typeid(void);
    try {
        context->CheckResult();
    } catch (const exc::exc_base_t& e) {
        caught = typeid(e);
        EXPECT_EQ(std::string(e.what()), "probe failed");
    }
    EXPECT_EQ(caught, std::type_index(typeid(exc::exc_base_t)));

    // Reset makes it ready for another command.
    bool ran = false;
    // Reset has to clear both the finished flag and the old error: with the flag left set the next
    // wait would return early, and with the error left the second, successful run would still
    // throw "probe failed".
    context->Reset(Command("again", [&ran] { ran = true; }));
    EXPECT_FALSE(context->IsFinished());
    apartment.Post(context);
    EXPECT_TRUE(context->Wait(-1));
    EXPECT_TRUE(ran);
    EXPECT_NO_THROW(context->CheckResult());
}

TEST(MtaApartment, WaitBelowMinusOneOnlyLooks) {
    // -1 is left out because it is the one negative value that waits. The smallest int32_t is
    // included because it cannot be negated without overflow.
    for (const int32_t ms : {0, -2, -1000, std::numeric_limits<int32_t>::min()}) {
        const auto context = Context("idle");
        EXPECT_FALSE(context->Wait(ms)) << ms;
        // An empty error pointer means success, so the context is finished without any apartment
        // or worker, and the same call now returns true.
        context->Complete({});
        EXPECT_TRUE(context->Wait(ms)) << ms;
    }
}

TEST(MtaApartment, FullQueueMakesTheSubmitterWaitUntilTheWorkerPops) {
    CScopedLongWaits waits;
    // Kept at full length so that the submitter truly stays blocked. In endless mode the worker
    // does not ask for 20 minutes, so a recorded wait of that length can only be the submitter's.
    waits.Keep(kTwentyMinutesMs);
    // The idle round of the endless worker. Ended early, it would make the worker warn over and
    // over while nothing is wrong.
    waits.Keep(kFourteenDaysMs);
    CMtaInvokeThread apartment(1, boost::make_shared<CMtaLock>(), true);
    threads_testing::CGate gate;
    std::atomic<bool> started{false};
    const auto running = Context("running", [&started, gate] {
        started = true;
        gate.Pass();
    });
    apartment.Post(running);
    // Once "running" has started it has left the queue. Without this wait, posting "queued" might
    // find the one place still taken and block the test thread before it can open the gate.
    ASSERT_TRUE(AwaitFlag(started));
    const auto queued = Context("queued");
    apartment.Post(queued);  // takes the one place

    std::atomic<bool> posted{false};
    const auto waiting = Context("waiting");
    std::thread submitter([&] {
        apartment.Post(waiting);
        posted = true;
    });
    // The submitter is at its wait for room.
    ASSERT_TRUE(Await([&waits] { return waits.CountOf(kTwentyMinutesMs) >= 1; }));
    EXPECT_FALSE(posted);
    gate.Open();
    submitter.join();
    // The worker runs contexts in order, so when the last one is finished the two before it are
    // too, and they can be checked without waiting.
    EXPECT_TRUE(waiting->Wait(-1));
    EXPECT_TRUE(queued->IsFinished());
    EXPECT_TRUE(running->IsFinished());
}

TEST(MtaApartment, DestroyingFinishesTheRunningCommandAndTerminatesTheQueued) {
    logging::log_capture_t capture;
    auto apartment = std::make_unique<CMtaInvokeThread>(boost::make_shared<CMtaLock>(), true);
    threads_testing::CGate gate;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> queuedRuns{0};
    const auto running = Context("running", [&, gate] {
        started = true;
        gate.Pass();
        finished = true;
    });
    apartment->Post(running);
    ASSERT_TRUE(AwaitFlag(started));
    const std::vector<boost::shared_ptr<CMtaInvokeCtx>> queued{Context("queued 1", [&] { ++queuedRuns; }),
                                                               Context("queued 2", [&] { ++queuedRuns; })};
    for (const auto& context : queued)
        apartment->Post(context);

    // The destructor waits for the running command, which is held until the gate opens further
    // down. Called on the test thread, it would never get there.
    std::thread destroyer([&apartment] { apartment.reset(); });
    // These waits end while "running" is still held, which shows that Stop terminates the queue
    // before it waits for the worker.
    for (const auto& context : queued)
        EXPECT_EQ(FailureOf([&] { context->Wait(-1); }), "Command is terminated.");
    gate.Open();
    destroyer.join();

    EXPECT_TRUE(finished);
    // Wait(0) returning true means finished without an error: the command under way is allowed to
    // end normally and is not terminated.
    EXPECT_TRUE(running->Wait(0));
    EXPECT_EQ(queuedRuns.load(), 0);
    EXPECT_EQ(CountLines(capture, "Stopping MTA invoke thread."), 1u) << capture.GetText();
    EXPECT_EQ(CountLines(capture, "MTA invoke thread was stopped."), 1u) << capture.GetText();
    EXPECT_EQ(CountLines(capture, "Leaving MTA invoke thread."), 1u) << capture.GetText();
}

TEST(MtaApartment, AfterStopEverySubmissionFailsAtOnce) {
    logging::log_capture_t capture;
    CMtaInvokeThread apartment(boost::make_shared<CMtaLock>(), true);
    apartment.Stop();
    // The second call finds the worker no longer running, terminates the queue again and returns
    // before any message, so both counts below stay at one.
    apartment.Stop();
    EXPECT_EQ(CountLines(capture, "Stopping MTA invoke thread."), 1u) << capture.GetText();
    EXPECT_EQ(CountLines(capture, "MTA invoke thread was stopped."), 1u) << capture.GetText();
    EXPECT_FALSE(apartment.WaitForCommands());

    // Were a late command left waiting, its 60 hours would pass in a millisecond and say so.
    CScopedLongWaits waits;

    bool ran = false;
    EXPECT_EQ(FailureOf([&] { apartment.Invoke(Command("late", [&ran] { ran = true; })); }),
              "Command is terminated.");
    const auto context = Context("late async", [&ran] { ran = true; });
    apartment.Post(context);
    // Checked without a wait: the push itself completes the context once the queue is terminated,
    // as no worker is left to do it.
    EXPECT_TRUE(context->IsFinished());
    EXPECT_EQ(FailureOf([&] { context->Wait(0); }), "Command is terminated.");
    EXPECT_FALSE(ran);
}

TEST(MtaCommandsQueue, TryPushRefusesWhenFullAndPushWaitsForAPop) {
    CScopedLongWaits waits;
    waits.Keep(kTwentyMinutesMs);
    // No worker serves this queue. The test thread does the popping, which lets it decide when
    // room appears.
    synch::CMtaCommandsQueue queue(boost::make_shared<synch::CMtaAwakeEvt>(), 1);
    const auto first = Context("first");
    const auto second = Context("second");
    EXPECT_FALSE(queue.IsFull());
    EXPECT_TRUE(queue.TryPush(first));
    EXPECT_TRUE(queue.IsFull());
    EXPECT_FALSE(queue.TryPush(second));

    std::atomic<bool> pushed{false};
    std::thread pusher([&] {
        queue.Push(second);
        pushed = true;
    });
    ASSERT_TRUE(Await([&waits] { return waits.CountOf(kTwentyMinutesMs) >= 1; }));
    EXPECT_FALSE(pushed);
    // Taking "first" out makes the room the pusher waits for. Joining it before the next Pop
    // ensures that "second" is already in the queue.
    EXPECT_EQ(queue.Pop(), first);
    pusher.join();
    EXPECT_EQ(queue.Pop(), second);
    // An empty queue gives null at once rather than waiting; waiting for commands is the job of
    // the awake event.
    EXPECT_EQ(queue.Pop(), nullptr);
    // Pop only hands the context over. Finishing it is left to whoever executes or terminates it.
    EXPECT_FALSE(second->IsFinished());
}

TEST(MtaCommandsQueue, TerminateCompletesQueuedAndLaterContexts) {
    synch::CMtaCommandsQueue queue(boost::make_shared<synch::CMtaAwakeEvt>(), 1);
    const auto queued = Context("queued");
    ASSERT_TRUE(queue.TryPush(queued));
    // The queue is full at this point, so the later pushes also show that a terminated queue
    // neither waits for room nor refuses for lack of it.
    queue.Terminate();
    EXPECT_EQ(FailureOf([&] { queued->Wait(0); }), "Command is terminated.");
    EXPECT_EQ(queue.Pop(), nullptr);
    for (const bool blocking : {false, true}) {
        const auto late = Context("late");
        if (blocking)
            queue.Push(late);
        else
            EXPECT_TRUE(queue.TryPush(late));
        EXPECT_EQ(FailureOf([&] { late->Wait(0); }), "Command is terminated.") << blocking;
    }
}

int32_t NoIdleTime() {
    return 0;
}
// Minus one day. Like zero, it is no usable idle time, and the default of 14 days is expected
// instead.
int32_t NegativeIdleTime() {
    return -86'400'000;
}
int32_t TwoDays() {
    return 2 * 86'400'000;
}

// Puts the idle-time source back after a test.
struct scoped_idle_source_t {
    // Setting a source returns the one it replaces, which is kept for the destructor. The source
    // is shared by all apartments, so one left behind would change the idle time in later tests.
    explicit scoped_idle_source_t(synch::mta_max_idle_source_t source)
        : previous(synch::SetMtaMaxIdleTimeSource(source)) {}
    ~scoped_idle_source_t() { synch::SetMtaMaxIdleTimeSource(previous); }
    synch::mta_max_idle_source_t previous;
};

TEST(MtaApartment, IdleSupervisionWarnsThenEndsTheWorker) {
    struct Case {
        const char* name;
        synch::mta_max_idle_source_t source;
        // A factory rather than a finished apartment: the worker starts waiting on construction,
        // so the source, the shortened waits and the log capture must be in place first.
        std::function<std::unique_ptr<CMtaInvokeThread>()> make;
        int32_t idleMs;
        const char* hours;
    };
    const auto lock = boost::make_shared<CMtaLock>();
    // The hours in the warning follow from the idle time: 14 * 24 = 336 by default, and 2 *
    // 86'400'000 ms = 172'800'000 ms = 48 hours for two days. A null source selects the default.
    const std::vector<Case> cases{
        {"default, bool mode", nullptr, [&] { return std::make_unique<CMtaInvokeThread>(lock, false); },
         kFourteenDaysMs, "336"},
        {"default, numeric mode", nullptr,
         [&] { return std::make_unique<CMtaInvokeThread>(lock, int32_t{0}); }, kFourteenDaysMs, "336"},
        {"zero days", &NoIdleTime, [&] { return std::make_unique<CMtaInvokeThread>(lock, false); },
         kFourteenDaysMs, "336"},
        {"negative days", &NegativeIdleTime, [&] { return std::make_unique<CMtaInvokeThread>(lock, false); },
         kFourteenDaysMs, "336"},
        {"two days", &TwoDays, [&] { return std::make_unique<CMtaInvokeThread>(lock, false); },
         2 * 86'400'000, "48"},
    };
    for (const Case& c : cases) {
        const scoped_idle_source_t source(c.source);
        CScopedLongWaits waits;
        logging::log_capture_t capture;
        // Declared last in the loop body, so it is destroyed first, while the shortened waits and
        // the idle source are still in force.
        const std::unique_ptr<CMtaInvokeThread> apartment = c.make();
        ASSERT_TRUE(Await([&] { return CountLines(capture, "MTA invoke thread has failed.") == 1; }))
            << c.name << capture.GetText();
        const std::vector<int32_t> requests = waits.Requests();
        // Must stop the test on failure, since the next lines index the first two requests: the 20
        // minutes up to the warning, then the maximum idle time up to the failure.
        ASSERT_GE(requests.size(), 2u) << c.name;
        EXPECT_EQ(requests[0], kTwentyMinutesMs) << c.name;
        EXPECT_EQ(requests[1], c.idleMs) << c.name;
        EXPECT_EQ(
            CountLines(capture,
                       std::string("MTA invoke thread : timed out for backup events. Wait cycle will be "
                                   "resumed for '") +
                           c.hours + "' hours."),
            1u)
            << c.name << capture.GetText();
        EXPECT_EQ(CountLines(capture, "MTA invoke thread : timed out to wait for backup update requests."),
                  1u)
            << c.name;
        // Once the failed worker has terminated its queue (a probe posted now is completed by that at
        // the latest), a call fails at once instead of waiting out its 60 hours.
        const auto probe = Context("probe");
        apartment->Post(probe);
        EXPECT_EQ(FailureOf([&] { probe->Wait(-1); }), "Command is terminated.") << c.name;
        EXPECT_EQ(FailureOf([&] { apartment->Invoke(Command("too late")); }), "Command is terminated.")
            << c.name;
    }
}

TEST(MtaApartment, EndlessModeWarnsOncePerPeriodAndNeverEnds) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CMtaInvokeThread>(const boost::shared_ptr<CMtaLock>&)> make;
    };
    // Any number but 0 means endless waiting, so 7 and -1 must behave like true. The int32_t
    // braces select the numeric constructor.
    const std::vector<Case> cases{
        {"bool mode", [](const auto& lock) { return std::make_unique<CMtaInvokeThread>(lock, true); }},
        {"numeric mode",
         [](const auto& lock) { return std::make_unique<CMtaInvokeThread>(lock, int32_t{7}); }},
        {"negative numeric mode",
         [](const auto& lock) { return std::make_unique<CMtaInvokeThread>(lock, int32_t{-1}); }},
    };
    const std::string warning =
        "MTA invoke thread: timed out for backup events. Wait cycle will be resumed...";
    for (const Case& c : cases) {
        CScopedLongWaits waits;
        // Both Invoke and Stop may wait 60 hours. Shortened, a merely slow worker would be
        // reported as a timeout; the 14-day rounds are not kept, so that several pass quickly.
        waits.Keep(kSixtyHoursMs);
        logging::log_capture_t capture;
        std::unique_ptr<CMtaInvokeThread> apartment = c.make(boost::make_shared<CMtaLock>());
        ASSERT_TRUE(Await([&] { return waits.CountOf(kFourteenDaysMs) >= 4; })) << c.name;
        // Every period but the one under way has ended with its warning.
        EXPECT_GE(CountLines(capture, warning), 3u) << c.name;
        // Endless mode has no early warning after 20 minutes; it waits in whole rounds of the
        // maximum idle time.
        EXPECT_EQ(waits.CountOf(kTwentyMinutesMs), 0u) << c.name;
        bool ran = false;
        apartment->Invoke(Command("still there", [&ran] { ran = true; }));
        EXPECT_TRUE(ran) << c.name;
        // Destroyed by hand so that the stop message is written before the counts below are taken.
        apartment.reset();
        EXPECT_EQ(CountLines(capture, "MTA invoke thread has failed."), 0u) << c.name;
        EXPECT_EQ(CountLines(capture, "MTA invoke thread was stopped."), 1u) << c.name;
    }
}

TEST(MtaLockGuard, NestedGuardsHoldTheLockUntilBothEnd) {
    const auto lock = boost::make_shared<CMtaLock>();
    // Asks from a fresh thread, since the holder itself could take the lock again, and gives back
    // what it got so that the check leaves the lock as it was.
    auto otherThreadGets = [&lock] {
        bool got = false;
        std::thread([&] {
            got = lock->try_lock();
            if (got) lock->unlock();
        }).join();
        return got;
    };
    {
        const synch::CMtaLockGuard outer(lock);
        {
            const synch::CMtaLockGuard inner(lock);
            EXPECT_FALSE(otherThreadGets());
        }
        // The end of the inner guard undoes only its own acquisition. If it freed the lock
        // altogether, the rest of the outer scope would run unprotected.
        EXPECT_FALSE(otherThreadGets());
    }
    EXPECT_TRUE(otherThreadGets());
}

TEST(MtaLockGuard, KeepsTheLockAliveAfterEveryOtherHolderLetGo) {
    auto lock = boost::make_shared<CMtaLock>();
    const boost::weak_ptr<CMtaLock> watch = lock;
    {
        const synch::CMtaLockGuard guard(lock);
        // Drops the test's reference, so the guard's own is the last one. It must last until the
        // guard has unlocked, or the unlock would touch a destroyed lock.
        lock.reset();
        EXPECT_FALSE(watch.expired());
    }
    // Expired now: the guard gave up its reference on leaving the scope, so holding the lock does
    // not prolong its life further.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(FailureOf([] { synch::CMtaLockGuard guard{boost::shared_ptr<CMtaLock>()}; }),
              "CMtaLockGuard: Failed to lock MTA: no lock object.");
}

}  // namespace mta_apartment_test
