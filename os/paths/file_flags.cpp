#include "os/paths/file_flags.h"

#include <linux/fs.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "logging/log_section.h"
#include "posix/files/sys_calls.h"

namespace util {

namespace {

// An immutable file cannot be opened for writing, so a file opened that way could never lose the
// flag again; the flag ioctls need no more than a file opened for reading.
posix::posix_file_ptr_t OpenForFlags(const std::string& path) {
    return posix::posix_file_t::OpenFile4Read(path);
}

void SetFlag(const posix::posix_file_ptr_t& file, uint32_t flag, bool enable) {
    if (enable) {
        ChangeFileFlags(file, flag, 0);
    } else {
        ChangeFileFlags(file, 0, flag);
    }
}

template <class Target>
void TrySetFlag(const Target& target, uint32_t flag, bool enable, const char* name) {
    try {
        if constexpr (std::is_same_v<Target, std::string>) {
            SetFlag(OpenForFlags(target), flag, enable);
        } else {
            SetFlag(target, flag, enable);
        }
    } catch (const std::exception& e) {
        logging::default_section.Warning(
            FormatMessage(enable ? "Unable to set %1 file attribute" : "Unable to remove %1 file attribute",
                          name),
            e);
    }
}

}  // namespace

void ChangeFileFlags(const posix::posix_file_ptr_t& file, uint32_t setMask, uint32_t clearMask) {
    // The kernel reads and writes an int, whatever the request's declared argument type.
    int flags = 0;
    if (posix::SysCalls().ioctl(file->GetFd(), FS_IOC_GETFLAGS, &flags) < 0) {
        throw posix::errno_exc_t("POSIX: Failed to get file flags. File: [%1].", file->GetPath(), errno);
    }
    flags = static_cast<int>(setMask | (static_cast<uint32_t>(flags) & ~clearMask));
    if (posix::SysCalls().ioctl(file->GetFd(), FS_IOC_SETFLAGS, &flags) < 0) {
        throw posix::errno_exc_t("POSIX: Failed to set file flags. File: [%1].", file->GetPath(), errno);
    }
}

void SetImmutable(const posix::posix_file_ptr_t& file, bool enable) {
    SetFlag(file, kImmutableFileFlag, enable);
}
void SetImmutable(const std::string& path, bool enable) {
    SetImmutable(OpenForFlags(path), enable);
}
void SetNoCow(const posix::posix_file_ptr_t& file, bool enable) {
    SetFlag(file, kNoCowFileFlag, enable);
}
void SetNoCow(const std::string& path, bool enable) {
    SetNoCow(OpenForFlags(path), enable);
}

void TrySetImmutable(const posix::posix_file_ptr_t& file, bool enable) {
    TrySetFlag(file, kImmutableFileFlag, enable, "IMMUTABLE");
}
void TrySetImmutable(const std::string& path, bool enable) {
    TrySetFlag(path, kImmutableFileFlag, enable, "IMMUTABLE");
}
void TrySetNoCow(const posix::posix_file_ptr_t& file, bool enable) {
    TrySetFlag(file, kNoCowFileFlag, enable, "NOCOW");
}
void TrySetNoCow(const std::string& path, bool enable) {
    TrySetFlag(path, kNoCowFileFlag, enable, "NOCOW");
}

}  // namespace util
