#pragma once

// The immutable and no-copy-on-write inode flags of a file (FS_IOC_GETFLAGS / FS_IOC_SETFLAGS on
// its descriptor). The path forms open the file for reading (an immutable file cannot be opened for
// writing) and close it afterwards.

#include <cstdint>
#include <string>

#include "posix/files/posix_file.h"

namespace util {

constexpr uint32_t kImmutableFileFlag = 0x10;    // FS_IMMUTABLE_FL
constexpr uint32_t kNoCowFileFlag = 0x00800000;  // FS_NOCOW_FL

// flags = setMask | (flags & ~clearMask). Throws posix::errno_exc_t naming the file.
void ChangeFileFlags(const posix::posix_file_ptr_t& file, uint32_t setMask, uint32_t clearMask);

void SetImmutable(const posix::posix_file_ptr_t& file, bool enable);
void SetImmutable(const std::string& path, bool enable);
void SetNoCow(const posix::posix_file_ptr_t& file, bool enable);
void SetNoCow(const std::string& path, bool enable);
// The same; a failure is written to the log as a warning and goes no further.
void TrySetImmutable(const posix::posix_file_ptr_t& file, bool enable);
void TrySetImmutable(const std::string& path, bool enable);
void TrySetNoCow(const posix::posix_file_ptr_t& file, bool enable);
void TrySetNoCow(const std::string& path, bool enable);

}  // namespace util
