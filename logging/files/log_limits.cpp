#include "logging/files/log_limits.h"

#include <atomic>
#include <mutex>

#include "logging/files/agent_paths.h"

namespace logging {

namespace {

// No lock is held while the file is read: the reader writes to the log, and the log may be
// waiting for the limits under its own mutex on another thread.
std::atomic<const SAgentLogLimits*> g_kept{nullptr};
std::mutex g_keepMutex;        // serialises the one store
SAgentLogLimits g_keptLimits;  // written once under g_keepMutex before g_kept points at it
thread_local bool t_reading = false;

const SAgentLogLimits kNotRead{};

}  // namespace

int CapLogCount(int maxCount) {
    return static_cast<uint32_t>(maxCount) > static_cast<uint32_t>(kMaxLogCountLimit) ? kMaxLogCountLimit
                                                                                      : maxCount;
}

void GetAgentLogLimits(SAgentLogLimits& limits) {
    limits = SAgentLogLimits{};
    uint64_t maxSize = limits.maxSize;
    int32_t maxCount = limits.maxCount;
    limits.valid = posix::ReadAgentLogSettings(maxSize, maxCount);
    limits.maxSize = maxSize;
    limits.maxCount = CapLogCount(maxCount);
}

const SAgentLogLimits* TryGetAgentLogLimits() {
    if (const SAgentLogLimits* kept = g_kept.load(std::memory_order_acquire)) return kept;
    if (t_reading) return nullptr;
    SAgentLogLimits read;
    t_reading = true;
    try {
        GetAgentLogLimits(read);
    } catch (...) {
        t_reading = false;
        throw;
    }
    t_reading = false;
    std::lock_guard lock(g_keepMutex);
    if (g_kept.load(std::memory_order_relaxed) == nullptr) {
        g_keptLimits = read;
        g_kept.store(&g_keptLimits, std::memory_order_release);
    }
    return g_kept.load(std::memory_order_relaxed);
}

const SAgentLogLimits& GetAgentLogLimits() {
    const SAgentLogLimits* kept = TryGetAgentLogLimits();
    return kept != nullptr ? *kept : kNotRead;
}

}  // namespace logging
