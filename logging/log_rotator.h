#pragma once

#include <boost/shared_ptr.hpp>

#include "logging/receiver/log_file.h"

namespace logging {

struct SLogLimits;

// The size check of a log: the log-file layer installs one that archives and empties a file at
// its size limit. It is called under the log's mutex; lines it writes to the same log on that
// thread are kept in order and never start a second size check.
class ILogRotator {
public:
    virtual ~ILogRotator() = default;
    // Returns whether the receiver's content was archived and the receiver emptied; throws on
    // failure. The limits are those the log was given, or null for the rotator's own.
    virtual bool RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver,
                                const SLogLimits* limits) = 0;
};

}  // namespace logging
