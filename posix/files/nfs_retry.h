#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// On an NFS mount an interrupted file system call can fail with the kernel's internal error 512
// (ERESTARTSYS) instead of being restarted. Every file system call of the POSIX file layer goes
// through these wrappers: when a call fails with 512 they check with statfs or fstatfs that the
// object really lives on NFS and then make the call again, at most
// PosixFileRetryCountOnErrorRestartSys times (file_layer_options.h), without a pause. On any
// other file system and for any other error they behave exactly like the plain call.
//
// They keep no state, never throw, return what the call returned and leave errno as the last
// failing call set it (the probe's error when a probe failed). Any thread.
namespace posix::NfsRetry {

inline constexpr int kErrorRestartSys = 512;
inline constexpr int64_t kNfsSuperMagic = 0x6969;

int open(const char* path, int flags);
int open(const char* path, int flags, mode_t mode);
// Offsets other than 0 relative to the current position (SEEK_CUR, SEEK_DATA) are not retried:
// the first attempt may already have moved the descriptor.
int64_t lseek(int fd, int64_t offset, int whence);
int ftruncate(int fd, int64_t length);
int stat(const char* path, struct stat* st);
// Probed with statfs on the same path, which follows a final symbolic link.
int lstat(const char* path, struct stat* st);
int fstat(int fd, struct stat* st);
// A retried removal of an entry that the first attempt removed fails with ENOENT.
int unlink(const char* path);
// renameat2 with RENAME_NOREPLACE; a retry after the first attempt moved the entry fails with
// ENOENT (or EEXIST where something stands at to).
int renameNoReplace(const char* from, const char* to);
int fsync(int fd);
int fcntl(int fd, int cmd);
ssize_t listxattr(const char* path, char* list, size_t size);
ssize_t llistxattr(const char* path, char* list, size_t size);
ssize_t flistxattr(int fd, char* list, size_t size);
ssize_t getxattr(const char* path, const char* name, void* value, size_t size);
ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size);
// Retried on 512 without a probe.
int statfs(const char* path, struct statfs* buf);
int fstatfs(int fd, struct statfs* buf);
// False also when the file system cannot be determined.
bool IsNfs(int fd);
bool IsNfs(const char* path);

}  // namespace posix::NfsRetry
