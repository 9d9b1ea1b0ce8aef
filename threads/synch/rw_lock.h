#pragma once

#include <pthread.h>

#include <boost/shared_ptr.hpp>

#include "threads/synch/abstract_lock.h"

namespace synch {

// A reader-writer lock: many readers or one writer. A writer that asks waits only for the readers
// that hold the lock then: readers that ask after it wait behind it, so that readers who follow each
// other without pause cannot keep a writer out for good (a lock that lets each new reader in while a
// writer waits hands the writer a turn only when no reader happens to hold it).
//
// So no thread asks for the lock while it holds either side: a second read would wait behind a
// writer that waits for the first, a write behind the thread's own read. The same holds for a wait,
// under either side, for a thread that asks for the lock (a task told on another thread that reads
// through the disk). In a build with the lock checks (ZU_LOCK_CHECKS) a second request of one thread
// aborts at once, whether a writer waits or not, naming the lock; elsewhere it waits for good, except
// one made under the thread's own write side, which fails (EDEADLK).
//
// Any thread; each side is let go on the thread that took it.
class CRwLock : public CAbstractLock {
public:
    static boost::shared_ptr<CRwLock> Create();

    CRwLock();
    ~CRwLock() override;
    CRwLock(const CRwLock&) = delete;
    CRwLock& operator=(const CRwLock&) = delete;

    void LockRead() override;
    void UnlockRead() override;
    void LockWrite() override;
    void UnlockWrite() override;

    // The shapes of the standard's lock guards (std::unique_lock, std::shared_lock and Boost's).
    void lock() { LockWrite(); }
    void unlock() { UnlockWrite(); }
    void lock_shared() { LockRead(); }
    void unlock_shared() { UnlockRead(); }

private:
    pthread_rwlock_t m_lock;
};

}  // namespace synch
