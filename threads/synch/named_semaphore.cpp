#include "threads/synch/named_semaphore.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "logging/log_section.h"
#include "threads/synch/shared_memory_lock.h"

namespace synch {

namespace {

constexpr std::size_t kSharedSize = 32;
static_assert(sizeof(sem_t) <= kSharedSize);

std::string ObjectName(const std::wstring& name) {
    return WideToMultiByte(!name.empty() && name[0] == L'/' ? name : L"/" + name);
}

// An open-file-description lock over the whole object; `wait` chooses F_OFD_SETLKW over F_OFD_SETLK.
int LockWhole(int descriptor, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(descriptor, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
}

sem_t* Semaphore(void* mapping) {
    return static_cast<sem_t*>(mapping);
}

timespec MonotonicNow() {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        const int error = errno;
        throw posix::errno_exc_t("clock_gettime failed", error);
    }
    return now;
}

}  // namespace

boost::shared_ptr<CNamedSemaphore> CNamedSemaphore::Create(const std::wstring& name) {
    return boost::make_shared<CNamedSemaphore>(name);
}

boost::shared_ptr<CNamedSemaphore> CNamedSemaphore::Create(const std::wstring& name, int initialValue) {
    return boost::make_shared<CNamedSemaphore>(name, initialValue);
}

CNamedSemaphore::CNamedSemaphore(const std::wstring& name, int initialValue) : m_name(ObjectName(name)) {
    try {
        Open(initialValue);
    } catch (...) {
        Release();
        throw;
    }
}

void CNamedSemaphore::Open(int initialValue) {
    // Held until the end of the opening, the log line included.
    const posix::CSharedMemoryLock companion = posix::OpenSharedMemory(m_name + "_mutex");

    m_descriptor = posix::OpenOwnSharedMemory(m_name);
    if (::ftruncate(m_descriptor, kSharedSize) != 0) {
        const int error = errno;
        throw posix::errno_exc_t("Failed to truncate file. Name: [%1]", m_name, error);
    }
    void* mapping = ::mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_descriptor, 0);
    if (mapping == MAP_FAILED) {
        const int error = errno;
        throw posix::errno_exc_t("Failed to map memory. Name: [%1]", m_name, error);
    }
    m_mapping = mapping;

    // Alone with the object: nobody else has it open, so the count starts here. Otherwise the
    // semaphore is live and the initial value is not ours to set.
    if (LockWhole(m_descriptor, F_WRLCK, false) == 0) {
        if (::sem_init(Semaphore(m_mapping), 1, static_cast<unsigned>(initialValue)) != 0) {
            const int error = errno;
            throw posix::errno_exc_t("Failed to initialized semaphore. Name: [%1]", m_name, error);
        }
    } else if (errno != EAGAIN) {
        const int error = errno;
        throw posix::errno_exc_t("Failed to OFD write lock file descriptor. Name: [%1]", m_name, error);
    }
    // Turns an exclusive lock into a shared one; no one can hold an exclusive lock meanwhile, since
    // that takes the companion, which is ours.
    if (LockWhole(m_descriptor, F_RDLCK, true) != 0) {
        const int error = errno;
        throw posix::errno_exc_t("Failed to OFD read lock file descriptor. Name: [%1]", m_name, error);
    }
    logging::cli_section.Message(FormatMessage("Named semaphore [%1] has been opened", m_name));
}

CNamedSemaphore::~CNamedSemaphore() {
    try {
        const posix::CSharedMemoryLock companion = posix::OpenSharedMemory(m_name + "_mutex");
        if (LockWhole(m_descriptor, F_WRLCK, false) == 0) {
            // The last user: the next opener makes and initialises the semaphore anew.
            ::sem_destroy(Semaphore(m_mapping));
            posix::RemoveOwnSharedMemory(m_name);
        }
    } catch (const std::exception& e) {
        logging::default_section.Error(FormatMessage("Failed to close named semaphore [%1]", m_name), e);
    }
    Release();
}

void CNamedSemaphore::Release() noexcept {
    if (m_mapping != nullptr) ::munmap(m_mapping, kSharedSize);
    m_mapping = nullptr;
    if (m_descriptor != -1) ::close(m_descriptor);
    m_descriptor = -1;
}

void CNamedSemaphore::Lock() {
    // A signal interrupts sem_wait whatever its handler's flags; it is no failure of the lock.
    while (::sem_wait(Semaphore(m_mapping)) != 0) {
        const int error = errno;
        if (error != EINTR) throw posix::errno_exc_t("Failed to lock semaphore [%1]", m_name, error);
    }
}

void CNamedSemaphore::Unlock() {
    if (::sem_post(Semaphore(m_mapping)) != 0) {
        const int error = errno;
        throw posix::errno_exc_t("Failed to unlock semaphore [%1]", m_name, error);
    }
}

void CNamedSemaphore::LockRead() {
    Lock();
}

void CNamedSemaphore::LockWrite() {
    Lock();
}

void CNamedSemaphore::UnlockRead() {
    Unlock();
}

void CNamedSemaphore::UnlockWrite() {
    Unlock();
}

bool CNamedSemaphore::TryLock(int timeoutMs) {
    if (timeoutMs <= 0) return ::sem_trywait(Semaphore(m_mapping)) == 0;
    timespec deadline = MonotonicNow();
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (::sem_clockwait(Semaphore(m_mapping), CLOCK_MONOTONIC, &deadline) == 0) return true;
        const int error = errno;
        if (error == EINTR) continue;  // resumed with the time left: the deadline stays
        if (error == ETIMEDOUT) return false;
        // Any other failure counts as no unit free: the answer comes at the deadline, as a timeout's.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        return false;
    }
}

}  // namespace synch
