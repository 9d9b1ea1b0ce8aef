#pragma once

#include <cstdint>
#include <string_view>

// Classes of the file-system type numbers that statfs reports (f_type). Every number is a 32-bit
// constant and matches only the same value as an unsigned 64-bit number. The tests are pure set
// lookups, never fail, and may run on any thread.
namespace lin {

// The 100 numbers of local file systems (disk, memory and kernel file systems).
bool IsKnownLocalFsType(uint64_t type);
// The 27 numbers of network, cluster and stacked file systems.
bool IsKnownRemoteFsType(uint64_t type);
// The 21 kernel and memory file systems whose mounts are system mounts (proc, sysfs, tmpfs, ...).
bool IsPseudoFsType(uint64_t type);
// The 21 disk file systems on which native asynchronous reads are allowed.
bool IsLocalFsType(uint64_t type);
// ext2/3/4, tmpfs and XFS: the file systems that take direct I/O and preallocation.
bool IsDirectIoFsType(uint64_t type);
// The name the preallocation code uses for the same three numbers.
inline bool IsFallocateFsType(uint64_t type) {
    return IsDirectIoFsType(type);
}

// A mount table's type name of a pseudo file system ("proc", "tmpfs", "devtmpfs", ...); exact,
// letter case included.
bool IsPseudoFsName(std::string_view name);

}  // namespace lin
