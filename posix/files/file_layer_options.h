#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace posix {

// The agent options that tune the POSIX file layer. The option set lives in options/, above this
// layer, and installs a source for them; until it does, the coded defaults apply.
struct SFileLayerOptions {
    int32_t retryCountOnErrorRestartSys = 1;  // PosixFileRetryCountOnErrorRestartSys
    int32_t writeRetryCount = 0;              // PosixFileWriteRetryCount
    uint32_t maxRwFlushCntr = 1000;           // MaxRwFlushCntr
    // The asynchronous I/O layer's tunables.
    uint32_t asyncIoRetryCount = 1;                       // AsyncIoRetryCount
    uint32_t maxParallelAsyncReadRequestPerFile = 32;     // MaxParallelAsyncReadRequestPerFile
    bool dataMoverAsyncWriteForce = true;                 // DataMoverAsyncWriteForce
    std::optional<bool> dataMoverLegacyIOMode;            // DataMoverLegacyIOMode (unset: the kernel decides)
    std::vector<int64_t> asyncReadAdditionalFileSystems;  // AsyncReadAdditionalFileSystems
};

// Returns the current values; called afresh every time the layer compares a count, from any
// thread, so it must be cheap, thread-safe and must not throw.
using file_layer_options_source_t = SFileLayerOptions (*)();

// Installs a source (nullptr restores the coded defaults) and returns the previous one. Any thread.
file_layer_options_source_t SetFileLayerOptionsSource(file_layer_options_source_t source) noexcept;

// The values of the installed source, or the coded defaults.
SFileLayerOptions GetFileLayerOptions() noexcept;

// The retry bounds as counts. A negative option would be a bound of about four billion retries
// once read as unsigned; it is taken as 0, no retry.
uint32_t GetRestartSysRetryLimit() noexcept;
uint32_t GetWriteRetryLimit() noexcept;

}  // namespace posix
