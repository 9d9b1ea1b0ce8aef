#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace posix {
class posix_file_t;
}

namespace io {

// Where sysfs lists block devices by "major:minor".
inline constexpr const char* kSysDevBlock = "/sys/dev/block";

// The alignment that direct I/O on the open file needs, from statx with STATX_DIOALIGN: the larger of
// the memory and the offset alignment. False (with a log line saying why) when the call fails, the file
// system does not report the alignment, or reports 0 for both (no direct I/O). path serves only the
// log lines. Never throws.
bool GetDirectIoAlignment(const std::string& path, const boost::shared_ptr<posix::posix_file_t>& file,
                          uint32_t& alignment);

// The logical block size of the block device that holds path, read from sysfs (for a partition,
// from the disk that holds it). False for a file on a file system without a block device (major 0:
// tmpfs, NFS), for any failed call and for a value that is not a positive power of two. The file
// argument is not used; sysfsRoot stands in for "/sys/dev/block" in tests.
bool GetLogicalBlockSize(const std::string& path, const boost::shared_ptr<posix::posix_file_t>& file,
                         int32_t& blockSize, const std::string& sysfsRoot = kSysDevBlock);

inline constexpr uint32_t kFallbackDirectIoAlignment = 512;

// The unit of direct I/O on the open file: the file system's direct-I/O alignment, else the logical
// block size of the device under it, else 512. Never throws.
uint32_t FindDirectIoAlignment(const std::string& path, const boost::shared_ptr<posix::posix_file_t>& file,
                               const std::string& sysfsRoot = kSysDevBlock);

}  // namespace io
