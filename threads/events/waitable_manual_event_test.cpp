#include "threads/events/waitable_manual_event.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "logging/log_capture.h"

namespace posix {

// Points the event's write end at its read end, so that writing the byte fails while the real write
// end stays open (a blocking read would then wait for ever); restores it when done.
class CPosixWaitableManualEventTestAccess {
public:
    explicit CPosixWaitableManualEventTestAccess(CPosixWaitableManualEvent& evt)
        : m_evt(evt), m_saved(evt.m_writeFd) {
        m_evt.m_writeFd = m_evt.m_readFd;
    }
    ~CPosixWaitableManualEventTestAccess() { m_evt.m_writeFd = m_saved; }

private:
    CPosixWaitableManualEvent& m_evt;
    int m_saved;
};

}  // namespace posix

namespace {

int ReadEnd(posix::CPosixWaitableManualEvent& evt) {
    std::vector<int> fds;
    evt.AppendPollFds(fds);
    EXPECT_EQ(fds.size(), 1u);
    return fds.at(0);
}

int BytesInPipe(int fd) {
    int n = -1;
    EXPECT_EQ(ioctl(fd, FIONREAD, &n), 0);
    return n;
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(WaitableManualEvent, PipeMirrorsTheState) {
    posix::CPosixWaitableManualEvent evt(false);
    const int fd = ReadEnd(evt);
    EXPECT_FALSE(Readable(fd));
    evt.Set(true);
    evt.Set(true);
    EXPECT_TRUE(evt.IsSet());
    EXPECT_EQ(BytesInPipe(fd), 1);
    EXPECT_TRUE(Readable(fd));
    evt.Set(false);
    evt.Set(false);
    EXPECT_EQ(BytesInPipe(fd), 0);
    EXPECT_FALSE(Readable(fd));
}

TEST(WaitableManualEvent, InitiallySetHoldsItsByte) {
    posix::CPosixWaitableManualEvent evt(true);
    EXPECT_EQ(BytesInPipe(ReadEnd(evt)), 1);
}

TEST(WaitableManualEvent, FailedWriteNeverMakesAResetBlock) {
    logging::log_capture_t capture;
    posix::CPosixWaitableManualEvent evt(false);
    const int fd = ReadEnd(evt);
    const posix::CPosixWaitableManualEventTestAccess broken(evt);
    evt.Set(true);  // the write fails: logged, state changes all the same
    EXPECT_TRUE(evt.IsSet());
    EXPECT_EQ(BytesInPipe(fd), 0);
    evt.Set(false);  // would block for ever on a blocking read end
    EXPECT_FALSE(evt.IsSet());
    EXPECT_FALSE(Readable(fd));
    EXPECT_NE(capture.GetText().find("Failed to write to the event pipe"), std::string::npos)
        << capture.GetText();
}

}  // namespace
