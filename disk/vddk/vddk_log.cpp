/*
 * Keeps the process-wide log level in one atomic; relaxed order is enough because no other data is
 * published through it.
 */
#include "disk/vddk/vddk_log.h"

#include <atomic>

namespace disklib::vddk {

constinit logging::log_section_t vdl_section{logging::bind_on_first_use, "vdl"};

namespace {
std::atomic<int32_t> g_vddkLogLevel{1};
}  // namespace

int32_t GetVddkLogLevel() noexcept {
    return g_vddkLogLevel.load(std::memory_order_relaxed);
}

void SetVddkLogLevel(int32_t level) noexcept {
    g_vddkLogLevel.store(level, std::memory_order_relaxed);
}

}  // namespace disklib::vddk
