/*
 * Holds the process-wide source of the file layer's options in one atomic pointer, which the
 * getters call anew each time, so a newly installed source takes effect at the next query.
 */
#include "posix/files/file_layer_options.h"

#include <atomic>

namespace posix {

namespace {

std::atomic<file_layer_options_source_t> g_source{nullptr};

uint32_t ClampedCount(int32_t value) {
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

}  // namespace

file_layer_options_source_t SetFileLayerOptionsSource(file_layer_options_source_t source) noexcept {
    return g_source.exchange(source, std::memory_order_acq_rel);
}

SFileLayerOptions GetFileLayerOptions() noexcept {
    // Loaded once, so that the null test and the call use the same pointer even if another thread
    // swaps the source between them.
    const file_layer_options_source_t source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : SFileLayerOptions{};
}

uint32_t GetRestartSysRetryLimit() noexcept {
    return ClampedCount(GetFileLayerOptions().retryCountOnErrorRestartSys);
}

uint32_t GetWriteRetryLimit() noexcept {
    return ClampedCount(GetFileLayerOptions().writeRetryCount);
}

}  // namespace posix
