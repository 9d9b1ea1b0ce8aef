/*
 * Makes the directory, status and link calls of the enumeration and turns their failures into
 * exceptions or logged warnings. Apart from dirfd, the calls go through posix::SysCalls(), where a
 * test can put its own. IsDirEmpty combines the helpers: it opens a stream, reads until an entry
 * settles the answer, and asks LstatItem where the entry's type is unknown. A stream from OpenDir
 * belongs to the caller, who has to close it.
 */
#include "fs/lindir/dir_ops.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/util/errno_keeper.h"
#include "fs/log/fs_log_section.h"
#include "os/paths/path_text.h"
#include "posix/files/sys_calls.h"

namespace fslib::lindir {

namespace {

// Entries read (with "." and "..") after which the subdirectory test stops looking.
constexpr uint64_t kSubdirectoryScanLimit = 1001;

// Closes the stream on every way out of a scope; the result of closedir is of no use there.
class dir_closer_t {
public:
    explicit dir_closer_t(DIR* dir) : m_dir(dir) {}
    // Calls closedir directly because CloseDir can throw, and an exception leaving a destructor
    // ends the program.
    ~dir_closer_t() { posix::SysCalls().closedir(m_dir); }
    dir_closer_t(const dir_closer_t&) = delete;
    dir_closer_t& operator=(const dir_closer_t&) = delete;

private:
    DIR* m_dir;
};

}  // namespace

DIR* OpenDir(const std::string& path) {
    DIR* dir = posix::SysCalls().opendir(path.c_str());
    if (dir == nullptr) throw posix::errno_exc_t("Failed to open dir: %1", path, errno);
    return dir;
}

// The descriptor belongs to the stream and is closed with it, so the caller must not close it
// separately.
int GetDirFd(DIR* dir, const std::string& path) {
    const int fd = ::dirfd(dir);
    if (fd < 0) throw posix::errno_exc_t("Failed to get dir descriptor: %1", path, errno);
    return fd;
}

void CloseDir(DIR* dir) {
    if (posix::SysCalls().closedir(dir) != 0) throw posix::errno_exc_t("Failed to close dir", errno);
}

void FstatFd(int fd, struct stat& status, const std::string& path) {
    if (posix::SysCalls().fstat(fd, &status) != 0)
        throw posix::errno_exc_t("Failed to call fstat: %1, file descriptor: %2", path, std::to_string(fd),
                                 errno);
}

bool StatItem(const std::string& path, struct stat& status) {
    if (posix::SysCalls().stat(path.c_str(), &status) == 0) return true;
    // Logging may change errno, so the keeper is set up before the warning is written.
    util::errno_keeper_t keep;
    fs_section.WarningFmt("Unable to get stat for item [%1]. %2", path, posix::GetErrnoText(errno));
    return false;
}

bool LstatItem(const std::string& path, struct stat& status, int& error) {
    if (posix::SysCalls().lstat(path.c_str(), &status) == 0) {
        error = 0;
        return true;
    }
    // Copied before anything is logged, so that the caller and the message both get the errno of
    // lstat itself.
    error = errno;
    util::errno_keeper_t keep;
    fs_section.WarningFmt("Unable to get lstat for item [%1]. %2", path, posix::GetErrnoText(error));
    return false;
}

bool IsDotEntry(const dirent& entry) {
    return std::strcmp(entry.d_name, ".") == 0 || std::strcmp(entry.d_name, "..") == 0;
}

bool IsDirEmpty(const std::string& path, bool onlyDirectories) {
    DIR* dir = OpenDir(path);
    dir_closer_t closer(dir);
    uint64_t read = 0;
    for (;;) {
        // Tested before the next read, with "." and ".." counted: 999 plain files make 1001
        // entries and still answer true, while 1000 make 1002 and answer false.
        if (onlyDirectories && read > kSubdirectoryScanLimit) return false;
        const dirent* entry = posix::SysCalls().readdir(dir);
        if (entry == nullptr) return true;
        ++read;
        if (IsDotEntry(*entry)) continue;
        if (!onlyDirectories) return false;
        if (entry->d_type == DT_DIR) return false;
        // Some file systems do not report a type in the entry. lstat keeps a link to a directory
        // from counting as a subdirectory, and an entry whose status cannot be read is passed
        // over.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            int error = 0;
            if (LstatItem(util::JoinPathParts(path, entry->d_name, "/"), status, error) &&
                S_ISDIR(status.st_mode))
                return false;
        }
    }
}

bool ReadLinkTarget(const std::string& path, std::string& target, uint64_t expectedLength) {
    // A status from outside sizes the buffer: a link target is never longer than a path may be.
    if (expectedLength > static_cast<uint64_t>(std::numeric_limits<ssize_t>::max()) - 1 ||
        expectedLength > (uint64_t{1} << 20)) {
        // Lengths above 1048576 bytes are refused before a buffer is allocated.
        fs_section.WarningFmt(
            "Unable to call readlink for item [%1]. %2", path,
            "the link's size of " + std::to_string(expectedLength) + " bytes is not believable");
        return false;
    }
    // The spare byte reveals a target that has grown, since readlink cuts silently. With 5
    // expected, the buffer holds 6: a result of 5 is complete, while 6 means the target is longer
    // than expected.
    std::vector<char> buffer(static_cast<size_t>(expectedLength) + 1, '\0');
    const ssize_t n = posix::SysCalls().readlink(path.c_str(), buffer.data(), buffer.size());
    if (n > 0 && static_cast<uint64_t>(n) <= expectedLength) {
        // readlink adds no terminating zero, so the length has to come from n.
        target.assign(buffer.data(), static_cast<size_t>(n));
        return true;
    }
    util::errno_keeper_t keep;
    if (n > 0)
        fs_section.WarningFmt("Possible truncation of link name [%1]", path);
    else
        fs_section.WarningFmt("Unable to call readlink for item [%1]. %2", path, posix::GetErrnoText(errno));
    return false;
}

}  // namespace fslib::lindir
