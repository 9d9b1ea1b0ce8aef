#pragma once

#include "threads/synch/stack_lock.h"

namespace posix {

// A close signal that poll can wait for: once Signal is called, the read end of its pipe stays
// readable for good, so every wait that polls it (now or later) returns at once. Any thread may
// signal and test it; m_mutex guards the flag, the descriptors are fixed from construction on.
class CPipeCloseSignal {
public:
    // "Failed to initialize Pipe Close Signal: <system text>" when the pipe cannot be made.
    CPipeCloseSignal();
    ~CPipeCloseSignal();
    CPipeCloseSignal(const CPipeCloseSignal&) = delete;
    CPipeCloseSignal& operator=(const CPipeCloseSignal&) = delete;

    void Signal();
    bool IsSignalled() const;
    bool IsClear() const { return !IsSignalled(); }
    int GetReadFd() const { return m_readFd; }

private:
    mutable synch::stack_mutex_t m_mutex{"pipe close signal"};
    bool m_signalled = false;
    int m_readFd = -1;
    int m_writeFd = -1;
};

}  // namespace posix
