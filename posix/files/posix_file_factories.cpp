#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "posix/files/entry_kind.h"
#include "posix/files/new_file.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/open_with_direct_fallback.h"
#include "posix/files/posix_file.h"
#include "posix/files/preallocate.h"
#include "posix/files/sys_calls.h"
#include "posix/files_access_check.h"

namespace posix {

namespace {

constexpr mode_t kDefaultMode = 0666;
constexpr char kOpenFailed[] = "POSIX: Failed to open file [%1].";
constexpr char kOpenReadWriteFailed[] = "POSIX: Failed to open file [%1] for read/write access.";
constexpr char kCreateOrOpenFailed[] = "POSIX: Failed to create or open file [%1].";

mode_t ModeOrDefault(mode_t mode) {
    return mode == 0 ? kDefaultMode : mode;
}

// The descriptor of an open that did not wait (O_NONBLOCK) blocks from now on, as any other does.
void LetBlock(int fd, const std::string& path) {
    const int flags = SysCalls().fcntl(fd, F_GETFL);
    if (flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return;
    const int error = errno;
    SysCalls().close(fd);
    throw errno_exc_t("POSIX: Failed to set the flags of file [%1].", path, error);
}

// The access check, then the open; the failure names the file. directKept tells whether the
// descriptor kept O_DIRECT after the fallback. O_NONBLOCK (kNoWaitingOpen) holds for the open
// alone; a lease another process holds on a regular file refuses such an open instead of being
// broken, and that open is made again as any other (a lease is never a FIFO's).
// What an open of a data file (a disk image, its parents and extents: paths that images and
// descriptors name) may reach: a regular file or a device (a block device holds images, a character
// device such as the null device serves as a sink). A FIFO would stop the open, or its first read,
// until some other process writes; a directory or a socket holds no data.
enum class reach_t { kAnything, kDataFile };

// Refuses, closing the descriptor, what a data file's open reached that is neither a regular file nor
// a device.
void CheckDataFile(int fd, const std::string& path, const char* failureText) {
    struct stat st {};
    if (NfsRetry::fstat(fd, &st) != 0) {
        const int error = errno;
        SysCalls().close(fd);
        throw errno_exc_t(failureText, path, error);
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) return;
    SysCalls().close(fd);
    exc::runtime_exc_t refusal(NotRegularFileText(st.st_mode, path));
    refusal.AddMessage(FormatMessage(failureText, path));
    throw refusal;
}

int CheckedOpen(const util::str_t& path, int flags, mode_t mode, const char* failureText, bool& directKept,
                reach_t reach = reach_t::kAnything) {
    security::CheckFilesAccess(path);
    const std::string& narrow = path.GetUtf8String();
    // A data file's open does not wait for a FIFO's writer nor makes a terminal the process's: what it
    // reached is looked at first, and refused unless it is a file or a device.
    if (reach == reach_t::kDataFile) flags |= O_NONBLOCK | O_NOCTTY;
    const bool noWaiting = (flags & O_NONBLOCK) != 0;
    flags |= O_CLOEXEC;  // no child inherits a data file, a disk image or a device
    int fd = OpenWithDirectFallback(narrow.c_str(), flags, directKept, mode);
    if (fd == -1 && noWaiting && errno == EWOULDBLOCK)
        fd = OpenWithDirectFallback(narrow.c_str(), flags & ~O_NONBLOCK, directKept, mode);
    if (fd == -1) {
        const int error = errno;
        throw errno_exc_t(failureText, narrow, error);
    }
    if (reach == reach_t::kDataFile) CheckDataFile(fd, narrow, failureText);
    if (noWaiting) LetBlock(fd, narrow);
    return fd;
}

// The refusal of a creation (or of an open of an existing file, by its failure text) whose path names
// what is not a regular file.
[[noreturn]] void RefuseNotRegular(mode_t mode, const std::string& path,
                                   const char* failureText = kCreateOrOpenFailed) {
    exc::runtime_exc_t refusal(NotRegularFileText(mode, path));
    refusal.AddMessage(FormatMessage(failureText, path));
    throw refusal;
}

// The refusal of a symbolic link at the path of a file opened for writing.
[[noreturn]] void RefuseLink(const std::string& path, const char* failureText) {
    exc::runtime_exc_t refusal(LinkAtPathText(path));
    refusal.AddMessage(FormatMessage(failureText, path));
    throw refusal;
}

// The open for writing of an entry that a look (lstat) found to be a regular file: never through a
// link (O_NOFOLLOW), never making a terminal the process's (O_NOCTTY), and without waiting
// (O_NONBLOCK, for the open alone), so that a FIFO renamed over the path after the look is opened at
// once, to be refused by the caller's fstat. A lease another process holds refuses an open that may
// not wait: it is made again waiting, and breaks the lease as any other open does. -1 with errno where
// it fails.
int OpenLookedAtFile(const std::string& narrow) {
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    const int fd = NfsRetry::open(narrow.c_str(), flags | O_NONBLOCK);
    if (fd != -1 || errno != EWOULDBLOCK) return fd;
    return NfsRetry::open(narrow.c_str(), flags);
}

// Right after the open, before anything can fail: which file the descriptor names, and whether it is
// the creation's already (made by this open). What is not a regular file is refused: a creation
// would write into a FIFO or a device without making anything (and a FIFO nobody reads stops the
// writer for good). The descriptor is closed with the refusal.
void IdentifyOpenedFile(int fd, const std::string& path, bool made, file_identity_t& identity) {
    identity.ours = made;
    identity.made = made;
    struct stat st {};
    if (NfsRetry::fstat(fd, &st) != 0) return;
    if (!S_ISREG(st.st_mode)) {
        SysCalls().close(fd);
        RefuseNotRegular(st.st_mode, path);
    }
    identity.known = true;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
}

}  // namespace

posix_file_ptr_t posix_file_t::OpenFile4Read(const util::str_t& path, bool /*ignored*/, bool asyncRead) {
    bool directKept = false;
    const int fd = CheckedOpen(path, O_RDONLY, 0, kOpenFailed, directKept, reach_t::kDataFile);
    return Make(fd, path, asyncRead, false, false, true);
}

posix_file_ptr_t posix_file_t::OpenFile4ReadDirect(const util::str_t& path, bool /*ignored*/,
                                                   bool asyncRead) {
    bool directKept = false;
    const int fd = CheckedOpen(path, O_RDONLY | O_DIRECT, 0, kOpenFailed, directKept, reach_t::kDataFile);
    return Make(fd, path, asyncRead, directKept, false, true);
}

posix_file_ptr_t posix_file_t::OpenFile4ReadWrite(const util::str_t& path, bool /*ignored*/, bool asyncRead) {
    return OpenFile4ReadWrite(path, asyncRead);
}

posix_file_ptr_t posix_file_t::OpenFile4ReadWrite(const util::str_t& path, bool asyncRead) {
    bool directKept = false;
    const int fd =
        CheckedOpen(path, O_RDWR, kDefaultMode, kOpenReadWriteFailed, directKept, reach_t::kDataFile);
    return Make(fd, path, asyncRead, directKept, false, true);
}

posix_file_ptr_t posix_file_t::OpenFile4ReadWriteDirect(const util::str_t& path, bool asyncRead) {
    bool directKept = false;
    const int fd = CheckedOpen(path, O_RDWR | O_DIRECT, kDefaultMode, kOpenReadWriteFailed, directKept,
                               reach_t::kDataFile);
    return Make(fd, path, asyncRead, directKept, false, true);
}

posix_file_ptr_t posix_file_t::OpenFile4ReadWriteSync(const util::str_t& path) {
    security::CheckFilesAccess(path);
    const std::string& narrow = path.GetUtf8String();
    // A plain open: neither the NFS retry nor the direct-I/O fallback.
    const int fd = SysCalls().open(narrow.c_str(), O_RDWR | O_SYNC, 0660);
    if (fd == -1) {
        const int error = errno;
        throw errno_exc_t(kOpenReadWriteFailed, narrow, error);
    }
    return Make(fd, path, false, false, false, true);
}

posix_file_ptr_t posix_file_t::OpenFile4Write(const util::str_t& path) {
    bool directKept = false;
    const int fd = CheckedOpen(path, O_WRONLY, kDefaultMode, kOpenReadWriteFailed, directKept);
    return Make(fd, path, false, directKept, false, true);
}

posix_file_ptr_t posix_file_t::OpenFile(const util::str_t& path, bool readOnly, bool asyncRead) {
    return readOnly ? OpenFile4Read(path, false, asyncRead) : OpenFile4ReadWrite(path, true, asyncRead);
}

posix_file_ptr_t posix_file_t::CreateOrOpenFile(const util::str_t& path, bool noPerfEvents, mode_t mode) {
    bool directKept = false;
    const int fd = CheckedOpen(path, O_CREAT | O_RDWR, ModeOrDefault(mode), kCreateOrOpenFailed, directKept);
    return Make(fd, path, false, directKept, noPerfEvents, true);
}

posix_file_ptr_t posix_file_t::CreateOrOpenFile4Append(const util::str_t& path, bool noPerfEvents) {
    bool directKept = false;
    const int fd =
        CheckedOpen(path, O_CREAT | O_RDWR | O_APPEND, kDefaultMode, kCreateOrOpenFailed, directKept);
    return Make(fd, path, false, directKept, noPerfEvents, false);
}

posix_file_ptr_t posix_file_t::CreatePreallocated(const util::str_t& path, uint64_t preallocateSize,
                                                  int flags) {
    bool directKept = false;
    const int fd = CheckedOpen(path, flags, kDefaultMode, kCreateOrOpenFailed, directKept);
    if (preallocateSize != 0) Preallocate(path, fd, preallocateSize);
    posix_file_ptr_t file = Make(fd, path, false, directKept, false, true);
    file->SetPosition(0);
    return file;
}

posix_file_ptr_t posix_file_t::OpenForCreation(const util::str_t& path, bool exclusive, mode_t permissions,
                                               file_identity_t& identity) {
    security::CheckFilesAccess(path);
    const std::string& narrow = path.GetUtf8String();
    // Nothing is ever opened for writing through a link, nor before it is looked at: an open of some
    // devices has effects of its own, refused or not. What the look found to be a regular file is
    // opened; a node renamed over the path between the look and that open is opened too (without
    // waiting, never as a terminal of the process's) and refused by the fstat after it.
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= kCreationAttempts;
        int fd =
            NfsRetry::open(narrow.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, permissions);
        if (fd != -1) {
            IdentifyOpenedFile(fd, narrow, true, identity);
            return Make(fd, path, false, false, false, true);
        }
        const int error = errno;
        if (error != EEXIST || exclusive) throw errno_exc_t(kCreateOrOpenFailed, narrow, error);
        struct stat entry {};
        if (NfsRetry::lstat(narrow.c_str(), &entry) != 0) {
            const int looked = errno;
            if (looked == ENOENT && !last) continue;  // gone meanwhile: made afresh
            throw errno_exc_t(kCreateOrOpenFailed, narrow, looked);
        }
        if (S_ISLNK(entry.st_mode)) {
            if (!last) continue;  // one that stays is refused
            RefuseLink(narrow, kCreateOrOpenFailed);
        }
        if (S_ISDIR(entry.st_mode)) throw errno_exc_t(kCreateOrOpenFailed, narrow, EISDIR);
        if (!S_ISREG(entry.st_mode)) RefuseNotRegular(entry.st_mode, narrow);
        fd = OpenLookedAtFile(narrow);
        if (fd == -1) {
            const int opened = errno;
            // Gone, or a link in its place: what stands there now is looked at again.
            if ((opened == ENOENT || opened == ELOOP) && !last) continue;
            throw errno_exc_t(kCreateOrOpenFailed, narrow, opened);
        }
        struct stat st {};
        if (NfsRetry::fstat(fd, &st) != 0) {
            const int error = errno;
            SysCalls().close(fd);
            throw errno_exc_t(kCreateOrOpenFailed, narrow, error);
        }
        if (st.st_dev != entry.st_dev || st.st_ino != entry.st_ino || !S_ISREG(st.st_mode)) {
            // Another entry took the path between the look and the open: not this one.
            SysCalls().close(fd);
            if (!last) continue;
            if (!S_ISREG(st.st_mode)) RefuseNotRegular(st.st_mode, narrow);
            throw errno_exc_t(kCreateOrOpenFailed, narrow, EEXIST);
        }
        LetBlock(fd, narrow);
        identity.ours = false;
        identity.made = false;
        identity.known = true;
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
        return Make(fd, path, false, false, false, true);
    }
}

posix_file_ptr_t posix_file_t::OpenRegularFile4ReadWrite(const util::str_t& path) {
    security::CheckFilesAccess(path);
    const std::string& narrow = path.GetUtf8String();
    struct stat entry {};
    if (NfsRetry::lstat(narrow.c_str(), &entry) != 0) {
        const int error = errno;
        throw errno_exc_t(kOpenReadWriteFailed, narrow, error);
    }
    if (S_ISLNK(entry.st_mode)) RefuseLink(narrow, kOpenReadWriteFailed);
    if (S_ISDIR(entry.st_mode)) throw errno_exc_t(kOpenReadWriteFailed, narrow, EISDIR);
    if (!S_ISREG(entry.st_mode)) RefuseNotRegular(entry.st_mode, narrow, kOpenReadWriteFailed);
    const int fd = OpenLookedAtFile(narrow);
    if (fd == -1) {
        const int error = errno;
        // A link renamed over the path since the look.
        if (error == ELOOP) RefuseLink(narrow, kOpenReadWriteFailed);
        throw errno_exc_t(kOpenReadWriteFailed, narrow, error);
    }
    struct stat st {};
    if (NfsRetry::fstat(fd, &st) != 0) {
        const int error = errno;
        SysCalls().close(fd);
        throw errno_exc_t(kOpenReadWriteFailed, narrow, error);
    }
    if (!S_ISREG(st.st_mode)) {
        SysCalls().close(fd);
        RefuseNotRegular(st.st_mode, narrow, kOpenReadWriteFailed);
    }
    if (st.st_dev != entry.st_dev || st.st_ino != entry.st_ino) {
        SysCalls().close(fd);
        exc::runtime_exc_t refusal(FormatMessage(
            "Another file took the path [%1] between its look and its open: it is not opened.", narrow));
        refusal.AddMessage(FormatMessage(kOpenReadWriteFailed, narrow));
        throw refusal;
    }
    LetBlock(fd, narrow);
    return Make(fd, path, false, false, false, true);
}

posix_file_ptr_t posix_file_t::CreateFile(const util::str_t& path, uint64_t preallocateSize, bool truncate) {
    return CreatePreallocated(path, preallocateSize, O_CREAT | O_RDWR | (truncate ? O_TRUNC : 0));
}

posix_file_ptr_t posix_file_t::CreateFileDirect(const util::str_t& path, uint64_t preallocateSize,
                                                bool truncate) {
    return CreatePreallocated(path, preallocateSize, O_CREAT | O_RDWR | O_DIRECT | (truncate ? O_TRUNC : 0));
}

posix_file_ptr_t posix_file_t::CreateOrOpenFileDirect(const util::str_t& path, bool noPerfEvents) {
    bool directKept = false;
    const int fd =
        CheckedOpen(path, O_CREAT | O_RDWR | O_DIRECT, kDefaultMode, kCreateOrOpenFailed, directKept);
    return Make(fd, path, false, directKept, noPerfEvents, true);
}

posix_file_ptr_t posix_file_t::FromDescriptor(int fd, const util::str_t& path, bool asyncRead,
                                              bool noPerfEvents) {
    return Make(fd, path, asyncRead, false, noPerfEvents, false);
}

posix_file_ptr_t posix_file_t::OpenFile(const util::str_t& path, const SFileOpenParams& params, mode_t mode) {
    const bool openEvents =
        (params.flags & SFileOpenParams::kNoPerfEvents) == 0 && IsPerfEventEnabled(perf_event::kOpenSwitch);
    if (openEvents) PerfEvent(perf_event::kOpenBegin, {std::string_view(path.GetUtf8String())});
    bool directKept = false;
    // An open of an existing file that must not wait is an open for reading or writing like the
    // plain ones, and says so as they do.
    const bool plainOpen = (params.flags & SFileOpenParams::kNoWaitingOpen) != 0 &&
                           params.disposition == SFileOpenParams::kOpenExisting;
    const char* const failureText = !plainOpen ? kCreateOrOpenFailed
                                    : (params.access & SFileOpenParams::kAccessWrite) != 0
                                        ? kOpenReadWriteFailed
                                        : kOpenFailed;
    const int fd = CheckedOpen(path, params.ToOpenFlags(), ModeOrDefault(mode), failureText, directKept);
    posix_file_ptr_t file = Make(fd, path, (params.flags & SFileOpenParams::kAsyncRead) != 0, directKept,
                                 (params.flags & SFileOpenParams::kNoPerfEvents) != 0,
                                 (params.flags & SFileOpenParams::kAppend) == 0);
    if (params.preallocateSize != 0) Preallocate(path, fd, params.preallocateSize);
    if (openEvents) PerfEvent(perf_event::kOpenEnd, {fd, std::string_view(path.GetUtf8String())});
    return file;
}

posix_file_ptr_t posix_file_t::SparseFileCreate(const util::str_t& /*path*/, stream_size_t /*zeroesSize*/) {
    throw exc::runtime_exc_t(
        "[unimplemented] posix_file_ptr_t posix_file_t::SparseFileCreate( const util::str_t& path, "
        "stream_size_t "
        "zeroesSize )");
}

void posix_file_t::SparseFileSetZeroData(posix_file_ptr_t /*handle*/, stream_pos_t /*offset*/,
                                         stream_size_t /*length*/) {
    throw exc::runtime_exc_t(
        "[unimplemented] void posix_file_t::SparseFileSetZeroData( posix_file_ptr_t handle, stream_pos_t "
        "offset, "
        "stream_size_t length )");
}

}  // namespace posix
