#pragma once

#include <cstdint>

namespace logging {

constexpr std::uint64_t kDefaultMaxLogSize = 15728640;  // 15 MiB
constexpr int kDefaultMaxLogCount = 10;
constexpr int kMaxLogCountLimit = 1000;

// The agent's log limits: the size at which a log file is archived (0: never) and how many
// numbered archives are kept besides the newest.
struct SAgentLogLimits {
    bool valid = false;  // both limits were read from the configuration file
    std::uint64_t maxSize = kDefaultMaxLogSize;
    int maxCount = kDefaultMaxLogCount;
};

// A count above kMaxLogCountLimit, compared as unsigned (so negative counts too), becomes the limit.
int CapLogCount(int maxCount);

// Read from the agent configuration file on the first call and kept for the life of the process.
// Concurrent first calls may each read the file; the first result is kept and every caller sees
// it. A call made while the same thread is reading them (the configuration reader logs, and the
// log checks its size) gets the defaults, marked not valid, instead of reading again.
const SAgentLogLimits& GetAgentLogLimits();
// Fills the caller's record from the configuration file now, without keeping it.
void GetAgentLogLimits(SAgentLogLimits& limits);

// The kept limits, or null while the calling thread is reading them.
const SAgentLogLimits* TryGetAgentLogLimits();

}  // namespace logging
