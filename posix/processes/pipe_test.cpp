#include "posix/processes/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "posix/processes/pipe_io_dev.h"
#include "tests/support/failure_lines.h"
#include "threads/testing/await.h"

namespace {

using posix::CPipe;
using testsupport::FailureLines;

std::string ReadText(CPipe& pipe, size_t size) {
    std::string text(size, '\0');
    text.resize(pipe.Read(text.data(), size));
    return text;
}

int Unread(int fd) {
    int count = 0;
    ::ioctl(fd, FIONREAD, &count);
    return count;
}

TEST(PipeTest, BothEndsAreClosedOnExecSoOtherChildrenNeverHoldThem) {
    auto pipe = CPipe::Create(false, 0);
    EXPECT_TRUE(::fcntl(pipe->GetReadFd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(pipe->GetWriteFd(), F_GETFD) & FD_CLOEXEC);
}

TEST(PipeTest, PollModeReadEndsAfterAQuietPeriodWithWhatArrived) {
    auto pipe = CPipe::Create(true, 100);
    ASSERT_EQ(pipe->Write("abc", 3), 3u);
    EXPECT_EQ(ReadText(*pipe, 10), "abc");  // the writer stays open: only the quiet period ends it
}

TEST(PipeTest, BlockingReadCollectsUntilTheWriterCloses) {
    auto pipe = CPipe::Create(false, 0);
    auto reader = std::async(std::launch::async, [&] { return ReadText(*pipe, 10); });
    ASSERT_EQ(pipe->Write("abc", 3), 3u);
    // The reader has taken the first bytes and waits for more: a read that gave up early would
    // return "abc" alone.
    ASSERT_TRUE(threads_testing::Await([&] { return Unread(pipe->GetReadFd()) == 0; }));
    ASSERT_EQ(pipe->Write("defg", 4), 4u);
    pipe->CloseWrite();
    EXPECT_EQ(reader.get(), "abcdefg");
}

TEST(PipeTest, ReadOfNothingLeavesTheDescriptorAlone) {
    // Descriptor 1000 is not open: any use of it would fail.
    auto pipe = CPipe::FromDescriptors(1000, -1);
    char byte = 0;
    EXPECT_EQ(pipe->Read(&byte, 0), 0u);
    EXPECT_NE(testsupport::FailureOf([&] { pipe->Read(&byte, 1); }), testsupport::kNoFailure);
    pipe->ReleaseDescriptors();
}

TEST(PipeTest, PollModeFailsOnAnInvalidReadEnd) {
    auto pipe = CPipe::Create(true, 100);
    ::close(pipe->GetReadFd());  // behind the pipe's back
    char byte = 0;
    EXPECT_EQ(FailureLines([&] { pipe->Read(&byte, 1); }, ""), "Error occurred in pipe: [POLLNVAL]");
    pipe->CloseWrite();
    pipe->ReleaseDescriptors();
}

TEST(PipeTest, DeviceFailuresNameTheRequestedSize) {
    auto readPipe = CPipe::Create(false, 0);
    auto writePipe = CPipe::Create(false, 0);
    io::pipe_io_dev_t both(readPipe, writePipe);
    io::pipe_io_dev_t readOnly(readPipe, nullptr);
    io::pipe_io_dev_t writeOnly(nullptr, writePipe);
    char buf[8] = {};
    struct Case {
        std::function<void()> action;
        std::string failure;
    } cases[] = {
        {[&] { writeOnly.Read(buf, 5); },
         "No pipe read endpoint provided.\nFailed to read from pipe. Data size: [5]."},
        {[&] { readOnly.Write(buf, 6); },
         "No pipe write endpoint provided.\nFailed to write into pipe. Data size: [6]."},
        {[&] {
             both.Close();
             both.Read(buf, 7);
         },
         "Cannot read from pipe: read end is closed\nFailed to read from pipe. Data size: [7]."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureLines(c.action, "Failed to"), c.failure);
}

TEST(PipeTest, DeviceWithoutWritePipeStillReadsAndClosesTwiceHarmlessly) {
    auto readPipe = CPipe::Create(false, 0);
    auto writePipe = CPipe::Create(false, 0);
    io::pipe_io_dev_t readOnly(readPipe, nullptr);
    ASSERT_EQ(readPipe->Write("xy", 2), 2u);
    readPipe->CloseWrite();
    char buf[4] = {};
    EXPECT_EQ(readOnly.Read(buf, 4), 2u);
    EXPECT_EQ(std::string(buf, 2), "xy");

    io::pipe_io_dev_t both(readPipe, writePipe);
    both.Close();
    both.Close();
    for (const auto& pipe : {readPipe, writePipe}) {
        EXPECT_EQ(pipe->GetReadFd(), -1);
        EXPECT_EQ(pipe->GetWriteFd(), -1);
    }
    EXPECT_EQ(FailureLines([&] { writePipe->Write("z", 1); }, ""),
              "Cannot write to pipe: write end is closed");
}

std::atomic<int> g_signals{0};
void CountSignal(int) {
    ++g_signals;
}

TEST(PipeTest, SignalDoesNotFailABlockingRead) {
    struct sigaction action {};
    action.sa_handler = &CountSignal;  // no SA_RESTART: read(2) sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    g_signals = 0;
    auto pipe = CPipe::Create(false, 0);
    std::promise<pthread_t> readerId;
    auto reader = std::async(std::launch::async, [&] {
        readerId.set_value(::pthread_self());
        return ReadText(*pipe, 4);
    });
    const pthread_t id = readerId.get_future().get();
    // Most of these land while the reader sits in read(2).
    ASSERT_TRUE(threads_testing::Await([&] {
        ::pthread_kill(id, SIGUSR1);
        std::this_thread::yield();
        return g_signals.load() > 20;
    }));
    ASSERT_EQ(pipe->Write("data", 4), 4u);
    EXPECT_EQ(reader.get(), "data");
    ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
