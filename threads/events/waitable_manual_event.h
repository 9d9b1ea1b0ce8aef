#pragma once

#include <boost/thread/mutex.hpp>
#include <vector>

namespace posix {

// An object whose state a poll or select loop can watch beside other descriptors.
class IPosixWaitableObject {
public:
    virtual ~IPosixWaitableObject() = default;
    // Appends the descriptors to watch for readability.
    virtual void AppendPollFds(std::vector<int>& fds) = 0;
    virtual bool IsSet() = 0;
};

// A manual-reset event mirrored in a pipe: while set, the pipe holds exactly one byte, so its read
// end is readable exactly while the event is set. Both ends are non-blocking and close on exec.
// Any thread may call it; the mutex guards the state and the pipe's content.
class CPosixWaitableManualEvent : public IPosixWaitableObject {
public:
    explicit CPosixWaitableManualEvent(bool initialState = false);
    ~CPosixWaitableManualEvent() override;
    CPosixWaitableManualEvent(const CPosixWaitableManualEvent&) = delete;
    CPosixWaitableManualEvent& operator=(const CPosixWaitableManualEvent&) = delete;

    // A failed write of the byte is logged and the state changes all the same; clearing then finds
    // the pipe empty and returns without blocking, which restores the invariant.
    void Set(bool state);
    bool IsSet() override;
    void AppendPollFds(std::vector<int>& fds) override;

private:
    friend class CPosixWaitableManualEventTestAccess;

    boost::mutex m_mutex;
    bool m_state;
    int m_readFd = -1;
    int m_writeFd = -1;
};

}  // namespace posix
