#include "threads/mta/mta_lock.h"

#include <exception>

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"

namespace synch {

CMtaLock::CMtaLock(const CMtaLock&) {
    throw exc::runtime_exc_t("MTA lock copy constructor is disabled.");
}

CMtaLock& CMtaLock::operator=(const CMtaLock&) {
    throw exc::runtime_exc_t("MTA lock copy operator is disabled.");
}

CMtaLockGuard::CMtaLockGuard(const boost::shared_ptr<CMtaLock>& lock) : m_lock(lock) {
    // Without a lock object there is nothing to hold; refuse rather than dereference nothing.
    if (!m_lock) throw exc::runtime_exc_t("CMtaLockGuard: Failed to lock MTA: no lock object.");
    m_lock->lock();
}

CMtaLockGuard::~CMtaLockGuard() {
    try {
        m_lock->unlock();
    } catch (const std::exception& e) {
        logging::default_section.Error("Unable to unlock MTA.", e);
    }
}

}  // namespace synch
