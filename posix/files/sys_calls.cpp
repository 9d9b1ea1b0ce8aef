/*
 * Forwards each operation of the call table to the kernel or a library function, and picks the
 * table in use. Callers go through SysCalls(), which reads one atomic pointer: null selects the
 * built-in real table, anything else is what SetSysCalls installed. The real methods hold no state
 * and do nothing after the underlying call, so its errno reaches the caller untouched; they
 * neither retry on EINTR nor complete a short count.
 */
#include "posix/files/sys_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>

#include "threads/synch/timing.h"

namespace posix {

// Every descriptor of the file layer is close-on-exec, whichever open made it: a child (mount,
// umount, a tool, one switched to another user) never inherits a data file, a disk image, a device
// or a log. Atomic with the open, so a fork on another thread in between cannot take one along.
int CRealSysCalls::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags | O_CLOEXEC, mode);
}
int CRealSysCalls::openat(int dirFd, const char* path, int flags, mode_t mode) {
    return ::openat(dirFd, path, flags | O_CLOEXEC, mode);
}
int CRealSysCalls::close(int fd) {
    return ::close(fd);
}
ssize_t CRealSysCalls::read(int fd, void* buf, size_t size) {
    return ::read(fd, buf, size);
}

ssize_t CRealSysCalls::pread(int fd, void* buf, size_t size, off_t offset) {
    return ::pread(fd, buf, size, offset);
}
ssize_t CRealSysCalls::write(int fd, const void* buf, size_t size) {
    return ::write(fd, buf, size);
}

ssize_t CRealSysCalls::pwrite(int fd, const void* buf, size_t size, off_t offset) {
    return ::pwrite(fd, buf, size, offset);
}
off_t CRealSysCalls::lseek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int CRealSysCalls::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
int CRealSysCalls::fsync(int fd) {
    return ::fsync(fd);
}
// Passes no third argument, so it suits only commands that take none, such as F_GETFL; F_SETFL
// would read an undefined value.
int CRealSysCalls::fcntl(int fd, int cmd) {
    return ::fcntl(fd, cmd);
}
int CRealSysCalls::ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}
int CRealSysCalls::stat(const char* path, struct stat* st) {
    return ::stat(path, st);
}
int CRealSysCalls::lstat(const char* path, struct stat* st) {
    return ::lstat(path, st);
}
int CRealSysCalls::fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int CRealSysCalls::unlink(const char* path) {
    return ::unlink(path);
}
int CRealSysCalls::statfs(const char* path, struct statfs* buf) {
    return ::statfs(path, buf);
}
int CRealSysCalls::fstatfs(int fd, struct statfs* buf) {
    return ::fstatfs(fd, buf);
}
ssize_t CRealSysCalls::listxattr(const char* path, char* list, size_t size) {
    return ::listxattr(path, list, size);
}
ssize_t CRealSysCalls::llistxattr(const char* path, char* list, size_t size) {
    return ::llistxattr(path, list, size);
}
ssize_t CRealSysCalls::flistxattr(int fd, char* list, size_t size) {
    return ::flistxattr(fd, list, size);
}
ssize_t CRealSysCalls::getxattr(const char* path, const char* name, void* value, size_t size) {
    return ::getxattr(path, name, value, size);
}
ssize_t CRealSysCalls::lgetxattr(const char* path, const char* name, void* value, size_t size) {
    return ::lgetxattr(path, name, value, size);
}
ssize_t CRealSysCalls::fgetxattr(int fd, const char* name, void* value, size_t size) {
    return ::fgetxattr(fd, name, value, size);
}
int CRealSysCalls::lchown(const char* path, uid_t uid, gid_t gid) {
    return ::lchown(path, uid, gid);
}
int CRealSysCalls::chmodNoFollow(const char* path, mode_t mode) {
    // glibc changes the mode through an O_PATH descriptor of the entry itself, and refuses a
    // symbolic link with EOPNOTSUPP instead of following it.
    return ::fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW);
}
ssize_t CRealSysCalls::readlink(const char* path, char* buf, size_t size) {
    return ::readlink(path, buf, size);
}
ssize_t CRealSysCalls::readlinkat(int dirFd, const char* path, char* buf, size_t size) {
    return ::readlinkat(dirFd, path, buf, size);
}
// syscall returns -1 and sets errno on failure, as a wrapper would, and 0 on success, so narrowing
// its long to int loses nothing.
int CRealSysCalls::statx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* buf) {
    return static_cast<int>(::syscall(SYS_statx, dirFd, path, flags, mask, buf));
}
char* CRealSysCalls::realpath(const char* path, char* resolved) {
    return ::realpath(path, resolved);
}
DIR* CRealSysCalls::opendir(const char* path) {
    return ::opendir(path);
}
// On success the stream owns fd: closedir closes it, and the caller must not close it separately.
DIR* CRealSysCalls::fdopendir(int fd) {
    return ::fdopendir(fd);
}
// Null means both the end and an error, so a caller telling them apart must set errno to 0 first.
dirent* CRealSysCalls::readdir(DIR* dir) {
    return ::readdir(dir);
}
int CRealSysCalls::closedir(DIR* dir) {
    return ::closedir(dir);
}
void CRealSysCalls::sync() {
    ::sync();
}

void CRealSysCalls::sleepMs(int32_t milliseconds) {
    synch::Sleep(milliseconds);
}

namespace {
// Constant-initialised and never destroyed: files that other static objects hold (the process
// log's file among them) still close through the real calls while the process exits.
union real_calls_holder_t {
    CRealSysCalls calls;
    constexpr real_calls_holder_t() : calls() {}
    // The empty body leaves the member undestroyed. Without it the union's destructor would be
    // deleted, because the member's is virtual and so not trivial.
    ~real_calls_holder_t() {}
};
// constinit makes the compiler reject any initialisation at run time, so constructors of static
// objects in other files can already use the table.
constinit real_calls_holder_t g_realCalls;
std::atomic<ISysCalls*> g_installed{nullptr};
}  // namespace

ISysCalls& SysCalls() noexcept {
    // Pairs with the exchange in SetSysCalls, so a thread that sees the new pointer also sees the
    // table's completed construction.
    ISysCalls* const installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : g_realCalls.calls;
}

ISysCalls* SetSysCalls(ISysCalls* calls) noexcept {
    // Swapping in one atomic step returns exactly the table replaced, so nested scopes unwind:
    // installing A then B returns null then A, and putting A back ends the inner scope.
    return g_installed.exchange(calls, std::memory_order_acq_rel);
}

}  // namespace posix

namespace posix {

int CRealSysCalls::fallocate(int fd, int mode, off_t offset, off_t length) {
    return ::fallocate(fd, mode, offset, length);
}

int CRealSysCalls::memfd_create(const char* name, unsigned int flags) {
    return ::memfd_create(name, flags | MFD_CLOEXEC);
}

int CRealSysCalls::io_setup(unsigned nrEvents, aio_context_t* context) {
    // The context must be zero on entry, or the kernel refuses with EINVAL.
    return static_cast<int>(::syscall(SYS_io_setup, nrEvents, context));
}

int CRealSysCalls::io_destroy(aio_context_t context) {
    return static_cast<int>(::syscall(SYS_io_destroy, context));
}

int CRealSysCalls::io_submit(aio_context_t context, long count, iocb** blocks) {
    // May take fewer than count blocks: a result of 3 for 8 leaves the last 5 for the caller to
    // submit again.
    return static_cast<int>(::syscall(SYS_io_submit, context, count, blocks));
}

int CRealSysCalls::io_cancel(aio_context_t context, iocb* block, io_event* result) {
    return static_cast<int>(::syscall(SYS_io_cancel, context, block, result));
}

int CRealSysCalls::io_getevents(aio_context_t context, long minNr, long nr, io_event* events,
                                timespec* timeout) {
    // A null timeout waits until minNr events arrive; with a timeout, the result may be below
    // minNr, even 0.
    return static_cast<int>(::syscall(SYS_io_getevents, context, minNr, nr, events, timeout));
}

int CRealSysCalls::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}

int CRealSysCalls::renameNoReplace(const char* from, const char* to) {
    // The check and the rename are one step in the kernel, so no other process can create the
    // target in between.
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

}  // namespace posix
