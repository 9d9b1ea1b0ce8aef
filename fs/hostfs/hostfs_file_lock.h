#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "posix/files/posix_file.h"

namespace fslib::hostfs {

// An advisory flock lock on an open local file, held while the object lives. The lock keeps the
// file open, so the descriptor (and the lock) outlive a stream that lets its own reference go. A
// lock that cannot be had (another process holds one, or the file system refuses) is silent: the
// caller goes on unlocked. One thread at a time.
class hostfs_file_lock_t {
public:
    enum class EKind { kExclusive, kShared };

    // Takes an exclusive lock on the file, without waiting.
    static boost::shared_ptr<hostfs_file_lock_t> Make(const posix::posix_file_ptr_t& file);

    explicit hostfs_file_lock_t(const posix::posix_file_ptr_t& file);
    ~hostfs_file_lock_t();
    hostfs_file_lock_t(const hostfs_file_lock_t&) = delete;
    hostfs_file_lock_t& operator=(const hostfs_file_lock_t&) = delete;

    // Asks for the lock without waiting; true when it was granted.
    bool Apply(EKind kind);
    // Gives the lock back but keeps the file; the object is then unlocked.
    void Unlock();
    bool IsLocked() const { return m_locked; }

private:
    void Remove();

    std::string m_path;
    posix::posix_file_ptr_t m_file;
    bool m_locked = false;
};

using hostfs_file_lock_ptr_t = boost::shared_ptr<hostfs_file_lock_t>;

}  // namespace fslib::hostfs
