#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "logging/files/log_limits.h"
#include "logging/log.h"
#include "logging/log_rotator.h"
#include "logging/receiver/log_file.h"

namespace logging {

// Archives and empties a log file that has reached the size limit: its content is compressed
// into P.gz beside it (P being the receiver's path), the older archives having been shifted to
// P's stem.1.log.gz ... stem.N.log.gz with the oldest dropped (N the maximum count). The file is
// emptied in place: the receiver, its descriptor and its lock stay. Returns whether it rotated.
//
// The archive is a new file (never one that is there already, nor a symbolic link), mode 0640,
// compressed at level 9; the log file is emptied only once the archive is complete on disk. On a
// failure the log file is left as it was, a half-written archive is removed, and the failure
// carries "Unable to validate log size limit. Log path: [<path>].".
//
// No lock of its own: it runs under the process log's mutex, or while a log file is opened before
// its receiver is installed.
bool RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver);
// With the given limits instead of the agent's.
bool RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver, const SAgentLogLimits& limits);
// With limits a caller gave the log (the count capped as the agent's is), or the agent's when null.
bool RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver, const SLogLimits* given);
// Drops every failure: used right after opening a log file, where a failing size check must not
// keep the log from opening. The limits as for RotateIfNeeded.
void RotateIfNeededNoThrow(const boost::shared_ptr<receiver::log_file_t>& receiver,
                           const SLogLimits* given = nullptr) noexcept;

// Creates a new archive file for writing: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0640. Returns the
// descriptor; throws posix::errno_exc_t "Cannot create a log file." or "Failed to set
// permissions.".
int CreateArchiveFile(const std::string& path);

// The size check that the process log runs: RotateIfNeeded with the limits the log was given, or
// else the agent's.
class log_file_rotator_t : public ILogRotator {
public:
    bool RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver,
                        const SLogLimits* limits) override;
};

}  // namespace logging
