#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace synch {

// The apartment lock: the apartment's worker holds it for the whole run of each command, and other
// components take it to keep the worker out. Recursive, so that a command may call back into objects
// that take it on the worker thread. Shared through boost::shared_ptr; any thread may lock it.
//
// Copying is refused at run time with an exception (the lock is meant to be shared, not duplicated).
class CMtaLock {
public:
    CMtaLock() = default;
    CMtaLock(const CMtaLock& other);
    CMtaLock& operator=(const CMtaLock& other);
    ~CMtaLock() = default;

    // The Lockable operations, so standard guards can be used as well.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    boost::recursive_mutex m_mutex;
};

// Holds an apartment lock for one scope (one command's run) and keeps the lock object alive while it
// does, even when every other holder has let go. Made and destroyed on one thread.
class CMtaLockGuard {
public:
    explicit CMtaLockGuard(const boost::shared_ptr<CMtaLock>& lock);
    ~CMtaLockGuard();
    CMtaLockGuard(const CMtaLockGuard&) = delete;
    CMtaLockGuard& operator=(const CMtaLockGuard&) = delete;

private:
    boost::shared_ptr<CMtaLock> m_lock;
};

}  // namespace synch
