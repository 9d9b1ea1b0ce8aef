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
    CScopedFd(CScopedFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    CScopedFd& operator=(CScopedFd&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

}  // namespace util
