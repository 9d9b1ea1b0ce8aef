#include "threads/synch/shared_memory_lock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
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

namespace {

constexpr const char* kDefaultFolder = "/run/OrselBackup/shm";

// Left unmarked, as the primitive's own: held over a copy or a change of the folder setting only.
std::mutex& FolderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& FolderSetting() {
    static std::string folder = kDefaultFolder;  // guarded by FolderMutex()
    return folder;
}

// A descriptor of the objects' folder, made where missing; -1 with errno set on failure. Each step
// is opened relative to the one before without following a link, and the last one is held only when
// it is this user's and no one else may write into it: what is made there is this user's alone.
int OpenFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int current = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current == -1) return -1;
    size_t begin = 1;
    while (begin < folder.size()) {
        size_t end = folder.find('/', begin);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == ".") continue;
        int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next == -1 && errno == ENOENT) {
            if (::mkdirat(current, part.c_str(), 0700) != 0 && errno != EEXIST) {
                const int error = errno;
                ::close(current);
                errno = error;
                return -1;
            }
            next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const int error = errno;
        ::close(current);
        if (next == -1) {
            // A link at a step is refused as such (ELOOP, or ENOTDIR where O_DIRECTORY looked first).
            errno = error;
            return -1;
        }
        current = next;
    }
    struct stat st {};
    int error = 0;
    if (::fstat(current, &st) != 0)
        error = errno;
    else if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        error = EACCES;
    if (error != 0) {
        ::close(current);
        errno = error;
        return -1;
    }
    return current;
}

// The name of an object inside the folder: its object name without the leading "/".
bool EntryName(const std::string& objectName, std::string& entry) {
    if (objectName.size() < 2 || objectName[0] != '/' || objectName.find('/', 1) != std::string::npos ||
        objectName == "/." || objectName == "/..")
        return false;
    entry = objectName.substr(1);
    return true;
}

}  // namespace

std::string SharedObjectFolder() {
    std::lock_guard<std::mutex> lock(FolderMutex());
    return FolderSetting();
}

CScopedSharedObjectFolder::CScopedSharedObjectFolder(std::string folder) {
    std::lock_guard<std::mutex> lock(FolderMutex());
    m_previous = std::exchange(FolderSetting(), std::move(folder));
}

CScopedSharedObjectFolder::~CScopedSharedObjectFolder() {
    std::lock_guard<std::mutex> lock(FolderMutex());
    FolderSetting() = std::move(m_previous);
}

int OpenOwnSharedMemory(const std::string& objectName) {
    std::string entry;
    if (!EntryName(objectName, entry))
        throw errno_exc_t("Failed to open shared memory . Name: [%1]", objectName, EINVAL);
    const int folder = OpenFolder(SharedObjectFolder());
    if (folder == -1) {
        const int error = errno;
        throw errno_exc_t("Failed to open shared memory . Name: [%1]", objectName, error);
    }
    const int descriptor = ::openat(folder, entry.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close(folder);
    if (descriptor == -1)
        throw errno_exc_t("Failed to open shared memory . Name: [%1]", objectName, openError);
    struct stat st {};
    int error = 0;
    if (::fstat(descriptor, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        error = EACCES;
    if (error != 0) {
        ::close(descriptor);
        throw errno_exc_t("Failed to open shared memory . Name: [%1]", objectName, error);
    }
    return descriptor;
}

int RemoveOwnSharedMemory(const std::string& objectName) noexcept {
    std::string entry;
    if (!EntryName(objectName, entry)) return EINVAL;
    const int folder = OpenFolder(SharedObjectFolder());
    if (folder == -1) return errno;
    // The folder is this user's alone: what stands at the name is what this user made there.
    const int result = ::unlinkat(folder, entry.c_str(), 0) == 0 ? 0 : errno;
    ::close(folder);
    return result;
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
