#pragma once

#include <dirent.h>
#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace posix {

// Every system call of the POSIX file layer goes through this table, so that tests can make a
// call fail with EINTR, EIO or the NFS restart error 512, return short counts, or report the NFS
// file-system type, without a real NFS mount or a broken disk. Each operation has the contract of
// the call it is named after: it returns that call's result and leaves errno as that call does.
// sleepMs is the layer's only wait (between write retries). The real open, openat and
// memfd_create add close-on-exec to whatever flags they are given.
class ISysCalls {
public:
    virtual ~ISysCalls() = default;

    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual int openat(int dirFd, const char* path, int flags, mode_t mode) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t read(int fd, void* buf, size_t size) = 0;
    virtual ssize_t pread(int fd, void* buf, size_t size, off_t offset) = 0;
    virtual ssize_t write(int fd, const void* buf, size_t size) = 0;
    virtual ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) = 0;
    virtual off_t lseek(int fd, off_t offset, int whence) = 0;
    virtual int ftruncate(int fd, off_t length) = 0;
    virtual int fsync(int fd) = 0;
    virtual int fcntl(int fd, int cmd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int stat(const char* path, struct stat* st) = 0;
    virtual int lstat(const char* path, struct stat* st) = 0;
    virtual int fstat(int fd, struct stat* st) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int statfs(const char* path, struct statfs* buf) = 0;
    virtual int fstatfs(int fd, struct statfs* buf) = 0;
    virtual ssize_t listxattr(const char* path, char* list, size_t size) = 0;
    virtual ssize_t llistxattr(const char* path, char* list, size_t size) = 0;
    virtual ssize_t flistxattr(int fd, char* list, size_t size) = 0;
    virtual ssize_t getxattr(const char* path, const char* name, void* value, size_t size) = 0;
    virtual ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) = 0;
    virtual ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) = 0;
    virtual int lchown(const char* path, uid_t uid, gid_t gid) = 0;
    // chmod of the entry itself: a final symbolic link is not followed.
    virtual int chmodNoFollow(const char* path, mode_t mode) = 0;
    virtual ssize_t readlink(const char* path, char* buf, size_t size) = 0;
    virtual ssize_t readlinkat(int dirFd, const char* path, char* buf, size_t size) = 0;
    // The raw system call (glibc's wrapper may fall back to fstatat and drop the direct-I/O fields).
    virtual int statx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* buf) = 0;
    virtual char* realpath(const char* path, char* resolved) = 0;
    virtual DIR* opendir(const char* path) = 0;
    virtual DIR* fdopendir(int fd) = 0;
    virtual dirent* readdir(DIR* dir) = 0;
    virtual int closedir(DIR* dir) = 0;
    virtual void sleepMs(int32_t milliseconds) = 0;
    // Flushes every file system (before a partition table is reread).
    virtual void sync() = 0;
    virtual int fallocate(int fd, int mode, off_t offset, off_t length) = 0;
    virtual int memfd_create(const char* name, unsigned int flags) = 0;
    // The kernel's native asynchronous I/O, by raw system call (no AIO library).
    virtual int io_setup(unsigned nrEvents, aio_context_t* context) = 0;
    virtual int io_destroy(aio_context_t context) = 0;
    virtual int io_submit(aio_context_t context, long count, iocb** blocks) = 0;
    virtual int io_cancel(aio_context_t context, iocb* block, io_event* result) = 0;
    virtual int io_getevents(aio_context_t context, long minNr, long nr, io_event* events,
                             timespec* timeout) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    // rename that refuses with EEXIST when anything stands at to (renameat2 with RENAME_NOREPLACE);
    // a file system that cannot refuse so answers EINVAL.
    virtual int renameNoReplace(const char* from, const char* to) = 0;
};

// The real calls. Tests derive from it and override only the calls they disturb.
class CRealSysCalls : public ISysCalls {
public:
    int open(const char* path, int flags, mode_t mode) override;
    int openat(int dirFd, const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buf, size_t size) override;
    ssize_t pread(int fd, void* buf, size_t size, off_t offset) override;
    ssize_t write(int fd, const void* buf, size_t size) override;
    ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) override;
    off_t lseek(int fd, off_t offset, int whence) override;
    int ftruncate(int fd, off_t length) override;
    int fsync(int fd) override;
    int fcntl(int fd, int cmd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int stat(const char* path, struct stat* st) override;
    int lstat(const char* path, struct stat* st) override;
    int fstat(int fd, struct stat* st) override;
    int unlink(const char* path) override;
    int statfs(const char* path, struct statfs* buf) override;
    int fstatfs(int fd, struct statfs* buf) override;
    ssize_t listxattr(const char* path, char* list, size_t size) override;
    ssize_t llistxattr(const char* path, char* list, size_t size) override;
    ssize_t flistxattr(int fd, char* list, size_t size) override;
    ssize_t getxattr(const char* path, const char* name, void* value, size_t size) override;
    ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) override;
    ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) override;
    int lchown(const char* path, uid_t uid, gid_t gid) override;
    int chmodNoFollow(const char* path, mode_t mode) override;
    ssize_t readlink(const char* path, char* buf, size_t size) override;
    ssize_t readlinkat(int dirFd, const char* path, char* buf, size_t size) override;
    int statx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* buf) override;
    char* realpath(const char* path, char* resolved) override;
    DIR* opendir(const char* path) override;
    DIR* fdopendir(int fd) override;
    dirent* readdir(DIR* dir) override;
    int closedir(DIR* dir) override;
    void sleepMs(int32_t milliseconds) override;
    void sync() override;
    int fallocate(int fd, int mode, off_t offset, off_t length) override;
    int memfd_create(const char* name, unsigned int flags) override;
    int io_setup(unsigned nrEvents, aio_context_t* context) override;
    int io_destroy(aio_context_t context) override;
    int io_submit(aio_context_t context, long count, iocb** blocks) override;
    int io_cancel(aio_context_t context, iocb* block, io_event* result) override;
    int io_getevents(aio_context_t context, long minNr, long nr, io_event* events,
                     timespec* timeout) override;
    int fchmod(int fd, mode_t mode) override;
    int renameNoReplace(const char* from, const char* to) override;
};

// The table in use: the real calls unless a test installed its own.
ISysCalls& SysCalls() noexcept;

// Installs a table (nullptr puts the real calls back) and returns the previous one, nullptr for
// the real calls. The table must outlive every call made through it; install it before the
// threads that use the file layer start and remove it after they end.
ISysCalls* SetSysCalls(ISysCalls* calls) noexcept;

// Installs a table for one scope and puts the previous one back.
class CScopedSysCalls {
public:
    explicit CScopedSysCalls(ISysCalls& calls) : m_previous(SetSysCalls(&calls)) {}
    ~CScopedSysCalls() { SetSysCalls(m_previous); }
    CScopedSysCalls(const CScopedSysCalls&) = delete;
    CScopedSysCalls& operator=(const CScopedSysCalls&) = delete;

private:
    ISysCalls* m_previous;
};

}  // namespace posix
