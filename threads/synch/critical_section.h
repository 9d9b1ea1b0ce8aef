#pragma once

#include <pthread.h>

#include <boost/shared_ptr.hpp>

#include "threads/synch/abstract_lock.h"

namespace synch {

// A recursive exclusive lock: reading and writing take the same mutex, and the holding thread may take
// it again any number of times (and must release it as often).
class CCriticalSection : public CAbstractLock {
public:
    static boost::shared_ptr<CCriticalSection> Create();

    CCriticalSection();
    ~CCriticalSection() override;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void LockRead() override { Lock(); }
    void UnlockRead() override { Unlock(); }
    void LockWrite() override { Lock(); }
    void UnlockWrite() override { Unlock(); }

private:
    void Lock();
    void Unlock();

    // Marked through the lock's name (CAbstractLock::MarkHeldAs) by the guards that take it.
    pthread_mutex_t m_mutex;
};

}  // namespace synch
