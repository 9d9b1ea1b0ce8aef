#include "threads/synch/shared_memory_lock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/exc/errno_exc.h"

namespace posix {

CSharedMemoryLock::CSharedMemoryLock(std::string name, int descriptor) noexcept
    : m_name(std::move(name)), m_descriptor(descriptor) {}

CSharedMemoryLock::~CSharedMemoryLock() {
    Close();
}

CSharedMemoryLock::CSharedMemoryLock(CSharedMemoryLock&& other) noexcept
    : m_name(std::move(other.m_name)), m_descriptor(std::exchange(other.m_descriptor, -1)) {}

CSharedMemoryLock& CSharedMemoryLock::operator=(CSharedMemoryLock&& other) noexcept {
    if (this != &other) {
        Close();
        m_name = std::move(other.m_name);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

void CSharedMemoryLock::Close() noexcept {
    if (m_descriptor != -1) ::close(m_descriptor);
    m_descriptor = -1;
}

int OpenOwnSharedMemory(const std::string& objectName) {
    const int descriptor = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT, 0600);
    if (descriptor == -1) {
        const int error = errno;
        throw errno_exc_t("Failed to open shared memory . Name: [%1]", objectName, error);
    }
    struct stat st {};
    int error = 0;
    if (::fstat(descriptor, &st) != 0)
        error = errno;
    else if (st.st_uid != ::geteuid())
        error = EACCES;
    if (error != 0) {
        ::close(descriptor);
        throw errno_exc_t("Failed to open shared memory . Name: [%1]", objectName, error);
    }
    return descriptor;
}

CSharedMemoryLock OpenSharedMemory(const std::string& name) {
    const std::string objectName = !name.empty() && name[0] == '/' ? name : "/" + name;
    const int descriptor = OpenOwnSharedMemory(objectName);
    CSharedMemoryLock holder(objectName, descriptor);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_SETLKW, &lock) == -1) {
        const int error = errno;
        throw errno_exc_t("Failed to lock mutex. Name: [%1]", name, error);
    }
    return holder;
}

}  // namespace posix
