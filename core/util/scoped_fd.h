#pragma once

#include <unistd.h>

namespace util {

// A file descriptor closed when its owner goes; -1 owns nothing. One thread at a time.
class CScopedFd {
public:
    explicit CScopedFd(int fd = -1) noexcept : m_fd(fd) {}
    ~CScopedFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CScopedFd(const CScopedFd&) = delete;
    CScopedFd& operator=(const CScopedFd&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

}  // namespace util
