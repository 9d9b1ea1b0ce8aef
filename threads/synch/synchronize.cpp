/*
 * Takes one side of a shared lock in a guard's constructor, marks it as held under the name read
 * after locking, and unlocks it in the destructor, where a std::exception from the unlock becomes
 * a log line.
 */
#include "threads/synch/synchronize.h"

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"

namespace synch {

namespace {

// Runs before the pointer is dereferenced, so a null one throws with nothing locked yet.
const boost::shared_ptr<CAbstractLock>& NotNull(const boost::shared_ptr<CAbstractLock>& lock) {
    if (!lock) throw exc::runtime_exc_t("Failed to synchronize {null} object");
    return lock;
}

template <void (CAbstractLock::*Unlock)()>
void ReleaseNoThrow(boost::shared_ptr<CAbstractLock>& lock, const char* failureText) noexcept {
    try {
        ((*lock).*Unlock)();
    } catch (const std::exception& e) {
        // Dropped before logging, so this guard no longer keeps the lock object alive while the
        // line is written.
        lock.reset();
        logging::default_section.Error(failureText, e);
    }
    lock.reset();
}

const char* TakeReadSide(CAbstractLock& lock) {
    lock.LockRead();
    return lock.HeldName();
}

const char* TakeWriteSide(CAbstractLock& lock) {
    lock.LockWrite();
    return lock.HeldName();
}

}  // namespace

RSynchronize::RSynchronize(const boost::shared_ptr<CAbstractLock>& lock)
    : m_lock(NotNull(lock)), m_held(TakeReadSide(*m_lock)) {}

RSynchronize::~RSynchronize() {
    ReleaseNoThrow<&CAbstractLock::UnlockRead>(m_lock, "Failed to destroy RSynchronize");
}

WSynchronize::WSynchronize(const boost::shared_ptr<CAbstractLock>& lock)
    : m_lock(NotNull(lock)), m_held(TakeWriteSide(*m_lock)) {}

WSynchronize::~WSynchronize() {
    ReleaseNoThrow<&CAbstractLock::UnlockWrite>(m_lock, "Failed to destroy WSynchronize");
}

}  // namespace synch
