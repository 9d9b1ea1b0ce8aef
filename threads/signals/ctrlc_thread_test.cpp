#include "threads/signals/ctrlc_thread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_capture.h"
#include "tests/support/temp_dir.h"
#include "threads/signals/signal_log_writer.h"
#include "threads/testing/await.h"

// The thread on its own, woken by ordinary code; the handlers that wake it from signals are
// tested in forked children (signal_handlers_test.cpp).

namespace {

using posix::CPosixCtrlCExecThread;

bool Contains(const logging::log_capture_t& capture, const std::string& text) {
    return capture.GetText().find(text) != std::string::npos;
}

TEST(CtrlCThread, AnInterruptRunsTheHandlerOnceOnTheThread) {
    const testsupport::TempDir dir("ctrlc_thread");
    const logging::log_capture_t capture;
    std::atomic<int> runs{0};
    CPosixCtrlCExecThread thread({SIGUSR1, SIGINT}, [&runs] { ++runs; });
    EXPECT_TRUE(Contains(capture, "sig      | Waiting for Ctrl-C processing thread..."));
    EXPECT_TRUE(Contains(
        capture, "sig      | Ctrl-C thread has been started. ID: [" + std::to_string(::getpid()) + "]"));
    EXPECT_TRUE(thread.IsRunning());
    {
        posix::CSignalLogWriter writer((dir / "signal.log").c_str(), true, SIGINT);
        thread.SignalCtrlC(writer);
        thread.SignalCtrlC(writer);  // a second wake-up finds nobody waiting
    }
    thread.Stop();  // waits for the end of the thread woken above (its wake-up may be Stop's post)
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(Contains(capture, "sig      | Processing CtrlC signal."));
    EXPECT_FALSE(Contains(capture, "received stop signal"));
    EXPECT_EQ(testsupport::ReadFile(dir / "signal.log"), "") << "the posts succeeded";
}

TEST(CtrlCThread, StopWakesAWaitingThreadWithoutTheHandler) {
    const logging::log_capture_t capture;
    std::atomic<int> runs{0};
    {
        CPosixCtrlCExecThread thread({SIGINT}, [&runs] { ++runs; });
        thread.Stop();
        EXPECT_FALSE(thread.IsRunning());
        thread.Stop();
    }
    EXPECT_EQ(runs.load(), 0);
    const std::string text = capture.GetText();
    const auto stopSignal = text.find("sig      | CtrlC thread received stop signal. Exiting.");
    ASSERT_NE(stopSignal, std::string::npos) << text;
    const std::string stoppedLine = "sig      | Ctrl-C thread stopped.";
    const auto stopped = text.find(stoppedLine, stopSignal);
    ASSERT_NE(stopped, std::string::npos) << text;
    EXPECT_EQ(text.find(stoppedLine, stopped + stoppedLine.size()), std::string::npos) << "stopped once";
}

TEST(CtrlCThread, DestroyingAWaitingThreadStopsIt) {
    const logging::log_capture_t capture;
    { CPosixCtrlCExecThread thread({SIGINT}); }
    EXPECT_TRUE(Contains(capture, "CtrlC thread received stop signal. Exiting."));
    EXPECT_TRUE(Contains(capture, "Ctrl-C thread stopped."));
}

// A handler that fails is logged on the thread, which ends all the same.
TEST(CtrlCThread, AFailingHandlerIsLogged) {
    const testsupport::TempDir dir("ctrlc_failing");
    const logging::log_capture_t capture;
    CPosixCtrlCExecThread thread({SIGINT}, [] { throw std::runtime_error("handler broke"); });
    {
        posix::CSignalLogWriter writer((dir / "signal.log").c_str(), true, SIGINT);
        thread.SignalCtrlC(writer);
    }
    thread.Stop();
    EXPECT_TRUE(Contains(capture, "Exception in the CtrlC thread")) << capture.GetText();
    EXPECT_TRUE(Contains(capture, "handler broke")) << capture.GetText();
}

// The handler ends the thread it runs on, as a shutdown reaction that stops the signal handling
// does: stopping it, or dropping the last reference to it, returns, and the thread ends once the
// handler has. A hang leaves the thread and its object behind, so that the case fails instead of
// holding the run.
TEST(CtrlCThread, TheHandlerMayEndItsOwnThread) {
    const struct {
        const char* name;
        bool dropIt;
    } cases[] = {{"stops it", false}, {"drops the last reference", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::TempDir dir("ctrlc_own_end");
        const logging::log_capture_t capture;
        auto holder = std::make_shared<std::shared_ptr<CPosixCtrlCExecThread>>();
        auto returned = std::make_shared<std::atomic<bool>>(false);
        *holder = std::make_shared<CPosixCtrlCExecThread>(std::vector<int>{SIGINT},
                                                          [holder, returned, dropIt = c.dropIt] {
                                                              if (dropIt)
                                                                  holder->reset();
                                                              else
                                                                  (*holder)->Stop();
                                                              *returned = true;
                                                          });
        CPosixCtrlCExecThread* const raw = holder->get();
        std::weak_ptr<CPosixCtrlCExecThread> watched = *holder;
        {
            posix::CSignalLogWriter writer((dir / "signal.log").c_str(), true, SIGINT);
            raw->SignalCtrlC(writer);
        }
        if (!threads_testing::AwaitFlag(*returned)) {
            new std::shared_ptr<CPosixCtrlCExecThread>(*holder);  // left to the hung thread
            ADD_FAILURE() << "the handler's end of its own thread never returned";
            continue;
        }
        EXPECT_EQ(watched.expired(), c.dropIt);
        if (!c.dropIt) {
            EXPECT_TRUE(threads_testing::Await([&] { return !raw->IsRunning(); }));
            holder->reset();
        }
        EXPECT_TRUE(Contains(capture, "sig      | Processing CtrlC signal."));
    }
}

}  // namespace
