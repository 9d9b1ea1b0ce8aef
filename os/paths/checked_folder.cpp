#include "os/paths/checked_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace util {

namespace {

constexpr int kWalkFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void Refuse(const std::string& role, const std::string& path, const std::string& reason) {
    throw exc::runtime_exc_t(FormatMessage("%1 [%2] is not used: %3.", role, path, reason));
}

[[noreturn]] void RefuseErrno(const std::string& role, const std::string& path, const char* what, int error) {
    throw posix::errno_exc_t(FormatMessage("%1 [%2] is not used: %3.", role, path, what), error);
}

struct stat StatOf(int fd, const std::string& role, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) RefuseErrno(role, path, "it cannot be examined", errno);
    return st;
}

bool OwnedBySafeUser(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// A folder on the way: only its owner (the agent's user or root) may replace what lies in it.
void CheckOnTheWay(int fd, const std::string& folder, const std::string& role, const std::string& path) {
    const struct stat st = StatOf(fd, role, path);
    if (!S_ISDIR(st.st_mode)) Refuse(role, path, FormatMessage("[%1] above it is not a directory", folder));
    if (!OwnedBySafeUser(st))
        Refuse(role, path, FormatMessage("[%1] above it belongs to another user", folder));
    if ((st.st_mode & S_ISVTX) != 0) return;
    if ((st.st_mode & S_IWOTH) != 0)
        Refuse(role, path, FormatMessage("others may write to [%1] above it", folder));
    // The group class carries an ACL's mask too, so this also catches a writer named in an ACL.
    if ((st.st_mode & S_IWGRP) != 0)
        Refuse(role, path, FormatMessage("its group may write to [%1] above it", folder));
}

// Makes the missing folder below parentFd with exactly the mode and opens it; false when another
// process made the name first (it is then opened and checked like any existing one).
bool MakeFolder(int parentFd, const std::string& name, mode_t mode, const std::string& role,
                const std::string& shown, CScopedFd& made) {
    if (::mkdirat(parentFd, name.c_str(), mode & 0777) != 0) {
        if (errno == EEXIST) return false;
        RefuseErrno(role, shown, "it cannot be made", errno);
    }
    // The mode is set through a descriptor of what was made here, never through a name that
    // another process could have replaced meanwhile.
    CScopedFd folder(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen()) RefuseErrno(role, shown, "it cannot be opened", errno);
    if (::fchmod(folder.Get(), mode) != 0) {
        const int error = errno;
        const mode_t plain = mode & 0777;
        if (plain == mode || ::fchmod(folder.Get(), plain) != 0)
            RefuseErrno(role, shown, "its mode cannot be set", error);
    }
    made = std::move(folder);
    return true;
}

}  // namespace

void CheckFolderDescriptor(int fd, const std::string& shown, const std::string& role) {
    const struct stat st = StatOf(fd, role, shown);
    if (!S_ISDIR(st.st_mode)) Refuse(role, shown, "it is not a directory");
    if (!OwnedBySafeUser(st)) Refuse(role, shown, "it belongs to another user");
    if ((st.st_mode & S_IWOTH) != 0) Refuse(role, shown, "others may write to it");
    // An operators' group (older installs made log folders 02775) or a user an ACL names could
    // put a link at a file's name here; the group class carries the ACL's mask.
    if ((st.st_mode & S_IWGRP) != 0) Refuse(role, shown, "its group may write to it");
}

CScopedFd OpenCheckedFolder(const std::string& path, bool create, mode_t mode, const std::string& role) {
    if (path.empty()) throw exc::runtime_exc_t(FormatMessage("%1 has no path.", role));
    const bool absolute = path.front() == '/';
    std::vector<std::string> names;
    for (std::size_t begin = 0; begin <= path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) {
            std::string name = path.substr(begin, end - begin);
            if (name != ".") names.push_back(std::move(name));
        }
        begin = end + 1;
    }
    std::string shown = absolute ? "/" : ".";
    CScopedFd current(::open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.IsOpen()) RefuseErrno(role, path, "its first folder cannot be opened", errno);
    for (const std::string& name : names) {
        CheckOnTheWay(current.Get(), shown, role, path);
        const std::string next = shown == "/" ? "/" + name : shown == "." ? name : shown + "/" + name;
        CScopedFd child(::openat(current.Get(), name.c_str(), kWalkFlags));
        if (!child.IsOpen()) {
            int error = errno;
            if (error == ENOENT && create && !MakeFolder(current.Get(), name, mode, role, next, child)) {
                // Another process made the name meanwhile: it is checked like any existing one.
                child = CScopedFd(::openat(current.Get(), name.c_str(), kWalkFlags));
                error = errno;
            }
            if (!child.IsOpen()) RefuseErrno(role, next, "it cannot be opened", error);
        }
        current = std::move(child);
        shown = next;
    }
    CheckFolderDescriptor(current.Get(), path, role);
    return current;
}

}  // namespace util
