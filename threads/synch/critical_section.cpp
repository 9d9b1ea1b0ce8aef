/*
 * Wraps a recursive pthread mutex that lives as long as the object, and turns a failing return
 * code from setup, locking or unlocking into an exception carrying that code.
 */
#include "threads/synch/critical_section.h"

#include <boost/make_shared.hpp>

#include "core/exc/errno_exc.h"

namespace synch {

boost::shared_ptr<CCriticalSection> CCriticalSection::Create() {
    return boost::make_shared<CCriticalSection>();
}

CCriticalSection::CCriticalSection() {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) throw posix::errno_exc_t("Failed to create critical section", rc);
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(&m_mutex, &attr);
    // The attributes are needed only while the mutex is initialised, so they are released here on
    // success and failure alike, before the throw below could skip it.
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) throw posix::errno_exc_t("Failed to create critical section", rc);
}

CCriticalSection::~CCriticalSection() {
    pthread_mutex_destroy(&m_mutex);
}

void CCriticalSection::Lock() {
    const int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0) throw posix::errno_exc_t("Failed to lock critical section", rc);
}

void CCriticalSection::Unlock() {
    const int rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0) throw posix::errno_exc_t("Failed to unlock critical section", rc);
}

}  // namespace synch
