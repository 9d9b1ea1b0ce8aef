#pragma once

#include <boost/shared_ptr.hpp>

#include "threads/synch/abstract_lock.h"
#include "threads/synch/held_locks.h"

namespace synch {

// Scoped guards: lock the read (RSynchronize) or write (WSynchronize) side for the lifetime of a block
// and keep the lock object alive meanwhile; a named lock is marked as held meanwhile. Local to one
// thread; destroyed on the thread that made it. A failing unlock in the destructor is logged, never
// thrown.
class RSynchronize {
public:
    explicit RSynchronize(const boost::shared_ptr<CAbstractLock>& lock);
    ~RSynchronize();
    RSynchronize(const RSynchronize&) = delete;
    RSynchronize& operator=(const RSynchronize&) = delete;

private:
    boost::shared_ptr<CAbstractLock> m_lock;
    held_lock_t m_held;
};

class WSynchronize {
public:
    explicit WSynchronize(const boost::shared_ptr<CAbstractLock>& lock);
    ~WSynchronize();
    WSynchronize(const WSynchronize&) = delete;
    WSynchronize& operator=(const WSynchronize&) = delete;

private:
    boost::shared_ptr<CAbstractLock> m_lock;
    held_lock_t m_held;
};

}  // namespace synch
