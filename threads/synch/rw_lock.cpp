#include "threads/synch/rw_lock.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"

namespace synch {

namespace {

void Check(int rc, const char* text) {
    if (rc != 0) throw exc::runtime_exc_t(text + std::to_string(rc));
}

}  // namespace

boost::shared_ptr<CRwLock> CRwLock::Create() {
    return boost::make_shared<CRwLock>();
}

CRwLock::CRwLock() {
    Check(pthread_rwlock_init(&m_lock, nullptr), "Failed to initialize {rwlock}: errcode = ");
}

CRwLock::~CRwLock() {
    pthread_rwlock_destroy(&m_lock);
}

void CRwLock::LockRead() {
    Check(pthread_rwlock_rdlock(&m_lock), "Failed to lock {rwlock} for read: errcode = ");
}

void CRwLock::UnlockRead() {
    Check(pthread_rwlock_unlock(&m_lock), "Failed to unlock {rwlock} after read: ");
}

void CRwLock::LockWrite() {
    Check(pthread_rwlock_wrlock(&m_lock), "Failed to lock {rwlock} for write: errcode = ");
}

void CRwLock::UnlockWrite() {
    Check(pthread_rwlock_unlock(&m_lock), "Failed to unlock {rwlock} after write: errcode = ");
}

}  // namespace synch
