#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "threads/synch/abstract_lock.h"

namespace synch {

// A counting semaphore that every process of the machine opening the same name shares, for limits
// that must hold across processes. It lives in the POSIX shared-memory object N ("/" and the name)
// as a process-shared semaphore; each open object holds a shared open-file-description lock on N, so
// the opener that can take an exclusive lock is alone: the first opener initialises the count, the
// last closer destroys the semaphore and removes N. Opening and closing are serialised machine-wide
// through the lock object N + "_mutex" (posix::OpenSharedMemory), which is never removed.
//
// Each object is one user with its own descriptor, even two of one name in one process. The lock
// operations may be called from any thread; read and write sides both take and give one unit.
class CNamedSemaphore : public CAbstractLock {
public:
    static boost::shared_ptr<CNamedSemaphore> Create(const std::wstring& name);
    static boost::shared_ptr<CNamedSemaphore> Create(const std::wstring& name, int initialValue);

    // Opens or creates the semaphore; the initial value counts only for the first opener. Writes
    // "Named semaphore [N] has been opened" to the "cli" section. Failures are posix::errno_exc_t
    // naming N, with nothing left locked or mapped (an object N made here stays).
    explicit CNamedSemaphore(const std::wstring& name, int initialValue = 1);
    // Never throws: when the lock object cannot be taken, the semaphore stays in place and the cause
    // is logged as an error.
    ~CNamedSemaphore() override;
    CNamedSemaphore(const CNamedSemaphore&) = delete;
    CNamedSemaphore& operator=(const CNamedSemaphore&) = delete;

    // Take one unit, waiting as long as it takes; a signal does not end the wait. "Failed to lock
    // semaphore [N]".
    void LockRead() override;
    void LockWrite() override;
    // Give one unit back. "Failed to unlock semaphore [N]".
    void UnlockRead() override;
    void UnlockWrite() override;

    // Takes one unit within timeoutMs milliseconds of the monotonic clock; 0 (or less) tries once
    // without waiting. False when no unit became free in time; "clock_gettime failed" when the clock
    // cannot be read.
    bool TryLock(int timeoutMs);
    bool TimedWait(int timeoutMs) { return TryLock(timeoutMs); }

    // N, always beginning with "/".
    const std::string& GetName() const { return m_name; }

private:
    void Open(int initialValue);
    void Lock();
    void Unlock();
    // Unmaps and closes what is open; never throws.
    void Release() noexcept;

    std::string m_name;
    int m_descriptor = -1;
    void* m_mapping = nullptr;  // the shared sem_t
};

}  // namespace synch
