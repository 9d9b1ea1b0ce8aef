#pragma once

// A system-call table that disturbs only the calls on some paths and on the descriptors their opens
// gave (header only, for tests): a creation's or a copy's own files fail while everything else the
// code touches works. A close that fails has released its descriptor all the same, as Linux's does.

#include <cerrno>
#include <set>
#include <string>

#include "posix/files/preallocate.h"
#include "posix/files/sys_calls.h"

namespace posixtest {

class CPathFaults : public posix::CRealSysCalls {
public:
    std::set<std::string> paths;
    int openError = 0;
    int readError = 0;
    int writeError = 0;
    int ftruncateError = 0;  // the space reservation is refused too, so the length needs ftruncate
    int fsyncError = 0;
    int closeError = 0;
    int unlinkError = 0;  // the paths cannot be removed (nor moved aside to be removed)

    int open(const char* path, int flags, mode_t mode) override {
        const bool target = paths.count(path) != 0;
        if (target && openError != 0) return Fail(openError);
        const int fd = posix::CRealSysCalls::open(path, flags, mode);
        if (target && fd >= 0) m_fds.insert(fd);
        return fd;
    }
    ssize_t read(int fd, void* buf, size_t size) override {
        if (m_fds.count(fd) != 0 && readError != 0) return Fail(readError);
        return posix::CRealSysCalls::read(fd, buf, size);
    }
    ssize_t pread(int fd, void* buf, size_t size, off_t offset) override {
        if (m_fds.count(fd) != 0 && readError != 0) return Fail(readError);
        return posix::CRealSysCalls::pread(fd, buf, size, offset);
    }
    ssize_t write(int fd, const void* buf, size_t size) override {
        if (m_fds.count(fd) != 0 && writeError != 0) return Fail(writeError);
        return posix::CRealSysCalls::write(fd, buf, size);
    }
    // Positioned writes (those of the file objects) fail alike.
    ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) override {
        if (m_fds.count(fd) != 0 && writeError != 0) return Fail(writeError);
        return posix::CRealSysCalls::pwrite(fd, buf, size, offset);
    }
    int ftruncate(int fd, off_t length) override {
        if (m_fds.count(fd) != 0 && ftruncateError != 0) return Fail(ftruncateError);
        return posix::CRealSysCalls::ftruncate(fd, length);
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (m_fds.count(fd) != 0 && ftruncateError != 0 &&
            (request == posix::kReserveSpaceRequest || request == posix::kReserveSpaceRequestOld))
            return Fail(ENOTTY);
        return posix::CRealSysCalls::ioctl(fd, request, arg);
    }
    int fsync(int fd) override {
        if (m_fds.count(fd) != 0 && fsyncError != 0) return Fail(fsyncError);
        return posix::CRealSysCalls::fsync(fd);
    }
    int close(int fd) override {
        const bool target = m_fds.erase(fd) != 0;
        const int rc = posix::CRealSysCalls::close(fd);
        if (target && closeError != 0) return Fail(closeError);
        return rc;
    }
    int unlink(const char* path) override {
        if (paths.count(path) != 0 && unlinkError != 0) return Fail(unlinkError);
        return posix::CRealSysCalls::unlink(path);
    }
    int renameNoReplace(const char* from, const char* to) override {
        if ((paths.count(from) != 0 || paths.count(to) != 0) && unlinkError != 0) return Fail(unlinkError);
        return posix::CRealSysCalls::renameNoReplace(from, to);
    }

private:
    static int Fail(int error) {
        errno = error;
        return -1;
    }
    std::set<int> m_fds;
};

}  // namespace posixtest
