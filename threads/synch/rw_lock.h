#pragma once

#include <pthread.h>

#include <boost/shared_ptr.hpp>

#include "threads/synch/abstract_lock.h"

namespace synch {

// A reader-writer lock: many readers or one writer. A reader must not ask for the write side.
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

private:
    pthread_rwlock_t m_lock;
};

}  // namespace synch
