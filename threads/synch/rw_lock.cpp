#include "threads/synch/rw_lock.h"

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/exc/runtime_exc.h"

namespace synch {

namespace {

void Check(int rc, const char* text) {
    if (rc != 0) throw exc::runtime_exc_t(text + std::to_string(rc));
}

#ifdef ZU_LOCK_CHECKS
// The reader-writer locks the thread holds (either side), for the check that it never asks for one
// of them again. Deeper nesting than this is not checked: the takes past the kept ones are only
// counted, so that letting one go never drops a lock that is still kept, nor brings back a slot of
// one let go. A lock let go that this thread does not keep (one past the kept ones, or one taken on
// another thread) lowers only that count.
constexpr int kKeptLocks = 16;
struct held_rw_locks_t {
    const CRwLock* locks[kKeptLocks] = {};
    int kept = 0;      // valid entries of locks
    int overflow = 0;  // takes held beyond them
};
constinit thread_local held_rw_locks_t t_heldRw;

void CheckNotHeld(const CRwLock& lock, const char* side) noexcept {
    for (int i = 0; i < t_heldRw.kept; ++i) {
        if (t_heldRw.locks[i] != &lock) continue;
        const std::string text =
            std::string("A thread asked for the ") + side + " side of the reader-writer lock " +
            (lock.HeldName() != nullptr ? std::string("\"") + lock.HeldName() + "\""
                                        : std::string("(unnamed)")) +
            " while it holds the lock: behind a writer that waits for it, it would wait for itself.";
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        std::abort();
    }
}

void NoteTaken(const CRwLock& lock) noexcept {
    if (t_heldRw.kept < kKeptLocks)
        t_heldRw.locks[t_heldRw.kept++] = &lock;
    else
        ++t_heldRw.overflow;
}

void NoteReleased(const CRwLock& lock) noexcept {
    for (int i = t_heldRw.kept - 1; i >= 0; --i) {
        if (t_heldRw.locks[i] != &lock) continue;
        for (int j = i; j + 1 < t_heldRw.kept; ++j)
            t_heldRw.locks[j] = t_heldRw.locks[j + 1];
        t_heldRw.locks[--t_heldRw.kept] = nullptr;
        return;
    }
    if (t_heldRw.overflow > 0) --t_heldRw.overflow;
}
#else
void CheckNotHeld(const CRwLock&, const char*) noexcept {}
void NoteTaken(const CRwLock&) noexcept {}
void NoteReleased(const CRwLock&) noexcept {}
#endif

}  // namespace

boost::shared_ptr<CRwLock> CRwLock::Create() {
    return boost::make_shared<CRwLock>();
}

CRwLock::CRwLock() {
    // Writers first: a reader that comes while a writer waits waits behind it. glibc's default hands
    // the lock to readers as long as any comes, which starves a writer beside busy readers.
    pthread_rwlockattr_t attributes;
    Check(pthread_rwlockattr_init(&attributes), "Failed to initialize {rwlock}: errcode = ");
    const int kind = pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int rc = kind != 0 ? kind : pthread_rwlock_init(&m_lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    Check(rc, "Failed to initialize {rwlock}: errcode = ");
}

CRwLock::~CRwLock() {
    pthread_rwlock_destroy(&m_lock);
}

void CRwLock::LockRead() {
    CheckNotHeld(*this, "read");
    Check(pthread_rwlock_rdlock(&m_lock), "Failed to lock {rwlock} for read: errcode = ");
    NoteTaken(*this);
}

void CRwLock::UnlockRead() {
    Check(pthread_rwlock_unlock(&m_lock), "Failed to unlock {rwlock} after read: ");
    NoteReleased(*this);
}

void CRwLock::LockWrite() {
    CheckNotHeld(*this, "write");
    Check(pthread_rwlock_wrlock(&m_lock), "Failed to lock {rwlock} for write: errcode = ");
    NoteTaken(*this);
}

void CRwLock::UnlockWrite() {
    Check(pthread_rwlock_unlock(&m_lock), "Failed to unlock {rwlock} after write: errcode = ");
    NoteReleased(*this);
}

}  // namespace synch
