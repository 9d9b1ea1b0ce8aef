#pragma once

#include <cerrno>

namespace util {

// Puts errno back to the value it had when the keeper was made. Code that builds messages or
// exceptions right after a failed system call uses it so that the caller still sees the
// system's error number.
class errno_keeper_t {
public:
    errno_keeper_t() noexcept : m_saved(errno) {}
    ~errno_keeper_t() { errno = m_saved; }
    errno_keeper_t(const errno_keeper_t&) = delete;
    errno_keeper_t& operator=(const errno_keeper_t&) = delete;

    int Saved() const noexcept { return m_saved; }

private:
    int m_saved;
};

}  // namespace util
