#include "posix/processes/async_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "posix/processes/pipe.h"
#include "posix/processes/poll_functions.h"
#include "tests/support/failure_lines.h"

namespace {

using posix::CAsyncPipe;
using testsupport::FailureLines;

boost::shared_ptr<CAsyncPipe> MakePipe() {
    auto pipe = posix::CPipe::Create(false, 0);
    return CAsyncPipe::FromPipe(*pipe);
}

bool NonBlocking(int fd) {
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST(AsyncPipeTest, FromPipeTakesBothDescriptorsOver) {
    auto pipe = posix::CPipe::Create(false, 0);
    const int readFd = pipe->GetReadFd();
    const int writeFd = pipe->GetWriteFd();
    auto async = CAsyncPipe::FromPipe(*pipe);
    EXPECT_EQ(pipe->GetReadFd(), -1);
    EXPECT_EQ(pipe->GetWriteFd(), -1);
    EXPECT_TRUE(pipe->IsClosed());
    EXPECT_EQ(async->GetReadFd(), readFd);
    EXPECT_EQ(async->GetWriteFd(), writeFd);
    EXPECT_TRUE(NonBlocking(readFd));
    EXPECT_TRUE(NonBlocking(writeFd));
}

TEST(AsyncPipeTest, BuiltFromDescriptors) {
    const int none[2] = {-1, -1};
    EXPECT_EQ(FailureLines([&] { CAsyncPipe pipe(none); }, ""), "Bad pipe files descriptors.");

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int readOnly[2] = {fds[0], -1};
    {
        CAsyncPipe pipe(readOnly);
        EXPECT_TRUE(NonBlocking(fds[0]));
        EXPECT_FALSE(NonBlocking(fds[1])) << "only the given end changes";
    }
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the object owned and closed its end";
    ::close(fds[1]);
}

TEST(AsyncPipeTest, ReadTellsEmptyFromEnded) {
    auto pipe = MakePipe();
    char buf[8];
    EXPECT_EQ(pipe->Read(buf, sizeof(buf)), -1);
    ASSERT_EQ(pipe->Write("abc", 3), 3u);
    EXPECT_EQ(pipe->Read(buf, sizeof(buf)), 3);
    pipe->CloseWrite();
    EXPECT_EQ(pipe->Read(buf, sizeof(buf)), 0);
}

TEST(AsyncPipeTest, WriteReturnsWhatFits) {
    auto pipe = MakePipe();
    const int capacity = ::fcntl(pipe->GetWriteFd(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string big(static_cast<size_t>(capacity) + 1000, 'x');
    EXPECT_EQ(pipe->Write(big.data(), big.size()), static_cast<size_t>(capacity));
    EXPECT_EQ(pipe->Write("y", 1), 0u) << "full";
    EXPECT_FALSE(pipe->WaitForWrite(0));
}

TEST(AsyncPipeTest, WaitsReportReadiness) {
    auto pipe = MakePipe();
    EXPECT_FALSE(pipe->WaitForRead(50));
    EXPECT_TRUE(pipe->WaitForWrite(50));
    ASSERT_EQ(pipe->Write("a", 1), 1u);
    EXPECT_TRUE(pipe->WaitForRead(50));
}

TEST(AsyncPipeTest, FailuresCarryTheirContext) {
    auto closed = MakePipe();
    closed->Close();
    EXPECT_TRUE(closed->IsClosed());
    char buf[4];

    auto plain = MakePipe();
    auto invalid = MakePipe();
    ::close(invalid->GetReadFd());  // behind the object's back
    struct Case {
        std::string name;
        std::function<void()> action;
        std::string failure;
    } cases[] = {
        {"read closed", [&] { closed->Read(buf, 4); },
         "Pipe was closed.\nCAsyncPipe: Unable to read data from async pipe."},
        {"write closed", [&] { closed->Write(buf, 4); },
         "Pipe was closed.\nCAsyncPipe: Unable to write data to async pipe."},
        {"invalid descriptor", [&] { invalid->WaitForRead(50); },
         "Error occurred in pipe: [POLLNVAL]\nCAsyncPipe: Unable to wait data for read (timeout: 50 ms)."},
        {"time-out beyond int", [&] { plain->WaitForRead(3000000000L); },
         "Unable to cast value from [l] to [i]. Value: [3000000000]\n"
         "CAsyncPipe: Unable to wait data for read (timeout: 3000000000 ms)."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureLines(c.action, "CAsyncPipe"), c.failure) << c.name;
    invalid->CloseWrite();
}

TEST(PollFunctionsTest, PollManyAppendsAndReportsReadiness) {
    auto idle = MakePipe();
    auto busy = MakePipe();
    ASSERT_EQ(busy->Write("x", 1), 1u);
    std::vector<pollfd> fds{pollfd{idle->GetWriteFd(), POLLOUT, 0}};
    const std::unordered_map<int, short> requested{{idle->GetReadFd(), POLLIN}, {busy->GetReadFd(), POLLIN}};
    EXPECT_TRUE(posix::PollMany(&posix::ThrowErrnoExc, requested, 0, fds));
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_EQ(fds[0].fd, idle->GetWriteFd());
    for (const pollfd& pfd : fds) {
        const bool ready = pfd.fd == busy->GetReadFd() || pfd.fd == idle->GetWriteFd();
        EXPECT_EQ(pfd.revents != 0, ready) << pfd.fd;
    }
}

TEST(PollFunctionsTest, HangUpAloneIsNotReadable) {
    auto pipe = MakePipe();
    pipe->CloseWrite();
    pollfd pfd{};
    // A closed writer shows POLLHUP (and no POLLIN on an empty pipe): not readable, not an error.
    EXPECT_FALSE(posix::PollForRead(&posix::ThrowErrnoExc, pipe->GetReadFd(), 0, pfd));
    EXPECT_TRUE(pfd.revents & POLLHUP);
    EXPECT_NO_THROW(posix::CheckPollErrors(pfd));
}

TEST(PollFunctionsTest, OtherPollFailuresGoToTheHandler) {
    int seen = 0;
    // An unreadable pollfd array: poll fails with EFAULT.
    auto* bad = reinterpret_cast<pollfd*>(8);
    EXPECT_TRUE(posix::PollDescriptors([&](int err) { seen = err; }, bad, 1, 0));
    EXPECT_EQ(seen, EFAULT);
    EXPECT_THROW(posix::PollDescriptors(posix::poll_error_handler_t(), bad, 1, 0), std::bad_function_call);
    EXPECT_EQ(FailureLines([&] { posix::PollDescriptors(&posix::ThrowErrnoExc, bad, 1, 0); }, ""),
              "Bad address");
}

TEST(PollFunctionsTest, CheckPollErrorsNamesTheEvent) {
    const struct {
        short events;
        std::string failure;
    } cases[] = {
        {POLLIN, testsupport::kNoFailure},
        {POLLERR, "Error occurred in pipe: [POLLERR]"},
        {POLLNVAL, "Error occurred in pipe: [POLLNVAL]"},
        {POLLERR | POLLNVAL, "Error occurred in pipe: [POLLERR]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailureLines([&] { posix::CheckPollErrors(pollfd{0, 0, c.events}); }, ""), c.failure);
}

}  // namespace
