/*
 * Takes and gives back flock locks, with m_locked recording whether there is one to remove. Make
 * tries once and returns the object whether or not it got the lock, so callers that care must ask
 * IsLocked.
 */
#include "fs/hostfs/hostfs_file_lock.h"

#include <sys/file.h>

#include <boost/make_shared.hpp>

#include "core/format/format_message.h"
#include "fs/log/fs_log_section.h"
#include "logging/trace.h"

namespace fslib::hostfs {

boost::shared_ptr<hostfs_file_lock_t> hostfs_file_lock_t::Make(const posix::posix_file_ptr_t& file) {
    auto lock = boost::make_shared<hostfs_file_lock_t>(file);
    lock->Apply(EKind::kExclusive);
    return lock;
}

hostfs_file_lock_t::hostfs_file_lock_t(const posix::posix_file_ptr_t& file)
    : m_path(file->GetFilePath().GetUtf8String()), m_file(file) {}

hostfs_file_lock_t::~hostfs_file_lock_t() {
    try {
        // Nothing may leave the destructor, so a failure is logged instead.
        Remove();
    } catch (const std::exception& e) {
        fs_section.Error(FormatMessage("Problem with unlocking %1", m_path), e);
    }
}

bool hostfs_file_lock_t::Apply(EKind kind) {
    const bool exclusive = kind == EKind::kExclusive;
    logging::trace_fail_t trace(fs_section,
                                FormatMessage("Applying %1 lock on file [%2].",
                                              std::string(exclusive ? "exclusive" : "shared"), m_path));
    // Never waits: a file locked elsewhere is used unlocked.
    if (::flock(m_file->GetFd(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) m_locked = true;
    trace.SetOk();
    return m_locked;
}

void hostfs_file_lock_t::Unlock() {
    Remove();
    // Cleared so that the destructor does not unlock a second time.
    m_locked = false;
}

// The explicit LOCK_UN is needed because others may share m_file: dropping this reference alone
// would leave the descriptor, and the lock, in place.
void hostfs_file_lock_t::Remove() {
    if (!m_locked) return;
    logging::trace_fail_t trace(fs_section, FormatMessage("Removing lock on file [%1].", m_path));
    ::flock(m_file->GetFd(), LOCK_UN);
    trace.SetOk();
}

}  // namespace fslib::hostfs
