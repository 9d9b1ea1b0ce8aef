#include "os/paths/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/exc/errno_exc.h"

namespace util {
namespace {

// An open descriptor, closed on every way out.
struct fd_t {
    int fd = -1;
    explicit fd_t(int value) : fd(value) {}
    fd_t(const fd_t&) = delete;
    fd_t& operator=(const fd_t&) = delete;
    ~fd_t() {
        if (fd >= 0) ::close(fd);
    }
};

// The directory opened below `parent` (AT_FDCWD: a path of its own) without following a link.
int OpenDirectory(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The entry names of the open directory (its own descriptor stays open).
std::vector<std::string> ReadNames(int directory, const std::string& shown) {
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw posix::errno_exc_t("Failed to read directory [" + shown + "]", errno);
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        const int error = errno;
        ::close(copy);
        throw posix::errno_exc_t("Failed to read directory [" + shown + "]", error);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) throw posix::errno_exc_t("Failed to read directory [" + shown + "]", error);
    return names;
}

void RemoveEntries(int directory, const std::string& shown, const remove_failure_t& onFailure);

// Removes one entry of the open directory: a non-directory (links included) by unlinking it, a
// directory by emptying it through a descriptor of its own and then removing it.
void RemoveEntry(int parent, const std::string& name, const std::string& shown,
                 const remove_failure_t& onFailure) {
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR && errno != EPERM) throw posix::errno_exc_t(errno);
    if (RemoveTreeDescendHook()) RemoveTreeDescendHook()(shown);
    const fd_t sub(OpenDirectory(parent, name.c_str()));
    if (sub.fd < 0) {
        // Replaced meanwhile by something that is not a directory (a link among them): removed as it is.
        if (errno == ENOTDIR || errno == ELOOP) {
            if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
        } else if (errno == ENOENT) {
            return;
        }
        throw posix::errno_exc_t(errno);
    }
    RemoveEntries(sub.fd, shown, onFailure);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        throw posix::errno_exc_t(errno);
}

void RemoveEntries(int directory, const std::string& shown, const remove_failure_t& onFailure) {
    for (const std::string& name : ReadNames(directory, shown)) {
        const std::string entry = shown + "/" + name;
        try {
            RemoveEntry(directory, name, entry, onFailure);
        } catch (const std::exception& e) {
            onFailure(entry, e);
        }
    }
}

}  // namespace

std::function<void(const std::string& directory)>& RemoveTreeDescendHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void RemoveTreeContents(const std::string& directory, const remove_failure_t& onFailure) {
    const fd_t root(OpenDirectory(AT_FDCWD, directory.c_str()));
    if (root.fd < 0) throw posix::errno_exc_t("Failed to open directory [" + directory + "]", errno);
    RemoveEntries(root.fd, directory, onFailure);
}

void RemoveTree(const std::string& path, const remove_failure_t& onFailure) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    const fd_t parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.fd < 0) {
        if (errno == ENOENT) return;
        throw posix::errno_exc_t("Failed to open directory [" + parent + "]", errno);
    }
    RemoveEntry(parentFd.fd, name, trimmed, onFailure);
}

}  // namespace util
