#pragma once

#include <sys/statfs.h>

#include <cstdint>
#include <string>

namespace lin {

// The whole statfs record of a path or an open descriptor, taken once at construction through
// the file layer's system calls (posix::SysCalls, so tests can report any type). A value; any
// thread.
class CFsStat {
public:
    // statfs; posix::errno_exc_t "statfs has failed." with the call's errno.
    explicit CFsStat(const std::string& path);
    // fstatfs; posix::errno_exc_t "fstatfs has failed.".
    explicit CFsStat(int fd);

    uint64_t GetFsType() const { return static_cast<uint64_t>(m_stat.f_type); }
    uint64_t GetBlockSize() const { return static_cast<uint64_t>(m_stat.f_bsize); }
    uint64_t GetBlocks() const { return m_stat.f_blocks; }
    uint64_t GetFreeBlocks() const { return m_stat.f_bfree; }
    uint64_t GetAvailableBlocks() const { return m_stat.f_bavail; }
    uint64_t GetFiles() const { return m_stat.f_files; }
    uint64_t GetFreeFiles() const { return m_stat.f_ffree; }
    // The two 32-bit words of f_fsid as one value, the first in the low half.
    uint64_t GetFsId() const;
    uint64_t GetMaxNameLength() const { return static_cast<uint64_t>(m_stat.f_namelen); }
    uint64_t GetFragmentSize() const { return static_cast<uint64_t>(m_stat.f_frsize); }
    uint64_t GetMountFlags() const { return static_cast<uint64_t>(m_stat.f_flags); }

private:
    struct statfs m_stat {};
};

// The f_type of the file system that holds the path or the descriptor; the failures of CFsStat.
uint64_t GetFsType(const std::string& path);
uint64_t GetFsType(int fd);

}  // namespace lin
