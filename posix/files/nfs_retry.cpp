#include "posix/files/nfs_retry.h"

#include <fcntl.h>

#include <cerrno>

#include "posix/files/file_layer_options.h"
#include "posix/files/sys_calls.h"

namespace posix::NfsRetry {

namespace {

// Probes the object's file system the way the retry rule needs it: true when the call may be
// made again. A probe that fails with anything but 512 ends the round with the probe's errno.
// The limit is read afresh at every comparison.
template <class Probe>
bool IsNfsBy(Probe probe) {
    struct statfs info {};
    uint32_t probes = 0;
    while (probe(&info) != 0) {
        if (errno != kErrorRestartSys) return false;
        if (++probes > GetRestartSysRetryLimit()) return false;
        info = {};
    }
    return static_cast<int64_t>(info.f_type) == kNfsSuperMagic;
}

template <class Call, class Probe>
auto WithRetry(Call call, Probe probe) {
    uint32_t attempts = 0;
    for (;;) {
        const auto result = call();
        if (result >= 0) return result;
        if (errno != kErrorRestartSys) return result;
        if (++attempts > GetRestartSysRetryLimit()) return result;
        if (!IsNfsBy(probe)) return result;
    }
}

auto PathProbe(const char* path) {
    return [path](struct statfs* info) { return SysCalls().statfs(path, info); };
}

auto FdProbe(int fd) {
    return [fd](struct statfs* info) { return SysCalls().fstatfs(fd, info); };
}

// statfs and fstatfs themselves: the retry without a probe.
template <class Call>
int RetryOnly(Call call) {
    int result = call();
    for (uint32_t i = 1; result != 0 && errno == kErrorRestartSys && i <= GetRestartSysRetryLimit(); ++i)
        result = call();
    return result;
}

}  // namespace

int open(const char* path, int flags) {
    return WithRetry([&] { return SysCalls().open(path, flags, 0); }, PathProbe(path));
}

int open(const char* path, int flags, mode_t mode) {
    return WithRetry([&] { return SysCalls().open(path, flags, mode); }, PathProbe(path));
}

int64_t lseek(int fd, int64_t offset, int whence) {
    if (offset != 0 && (whence & 1) != 0) return SysCalls().lseek(fd, offset, whence);
    return WithRetry([&] { return static_cast<int64_t>(SysCalls().lseek(fd, offset, whence)); }, FdProbe(fd));
}

int ftruncate(int fd, int64_t length) {
    return WithRetry([&] { return SysCalls().ftruncate(fd, length); }, FdProbe(fd));
}

int stat(const char* path, struct stat* st) {
    return WithRetry([&] { return SysCalls().stat(path, st); }, PathProbe(path));
}

int lstat(const char* path, struct stat* st) {
    return WithRetry([&] { return SysCalls().lstat(path, st); }, PathProbe(path));
}

int fstat(int fd, struct stat* st) {
    return WithRetry([&] { return SysCalls().fstat(fd, st); }, FdProbe(fd));
}

int unlink(const char* path) {
    return WithRetry([&] { return SysCalls().unlink(path); }, PathProbe(path));
}

int renameNoReplace(const char* from, const char* to) {
    return WithRetry([&] { return SysCalls().renameNoReplace(from, to); }, PathProbe(from));
}

int fsync(int fd) {
    return WithRetry([&] { return SysCalls().fsync(fd); }, FdProbe(fd));
}

int fcntl(int fd, int cmd) {
    return WithRetry([&] { return SysCalls().fcntl(fd, cmd); }, FdProbe(fd));
}

ssize_t listxattr(const char* path, char* list, size_t size) {
    return WithRetry([&] { return SysCalls().listxattr(path, list, size); }, PathProbe(path));
}

ssize_t llistxattr(const char* path, char* list, size_t size) {
    return WithRetry([&] { return SysCalls().llistxattr(path, list, size); }, PathProbe(path));
}

ssize_t flistxattr(int fd, char* list, size_t size) {
    return WithRetry([&] { return SysCalls().flistxattr(fd, list, size); }, FdProbe(fd));
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    return WithRetry([&] { return SysCalls().getxattr(path, name, value, size); }, PathProbe(path));
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
    return WithRetry([&] { return SysCalls().lgetxattr(path, name, value, size); }, PathProbe(path));
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    return WithRetry([&] { return SysCalls().fgetxattr(fd, name, value, size); }, FdProbe(fd));
}

int statfs(const char* path, struct statfs* buf) {
    return RetryOnly([&] { return SysCalls().statfs(path, buf); });
}

int fstatfs(int fd, struct statfs* buf) {
    return RetryOnly([&] { return SysCalls().fstatfs(fd, buf); });
}

bool IsNfs(int fd) {
    return IsNfsBy(FdProbe(fd));
}

bool IsNfs(const char* path) {
    return IsNfsBy(PathProbe(path));
}

}  // namespace posix::NfsRetry
