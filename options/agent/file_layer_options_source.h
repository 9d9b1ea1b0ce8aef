#pragma once

#include <cstdint>

#include "posix/files/file_layer_options.h"

namespace options {

// The POSIX file layer's tunables from the values of the agent options: counts above the 32-bit
// signed range are kept at its top rather than turning negative, and a negative flush counter
// means no counting.
posix::SFileLayerOptions ToFileLayerOptions(uint32_t retryCountOnErrorRestartSys, uint32_t writeRetryCount,
                                            int32_t maxRwFlushCntr) noexcept;

// Makes the file layer read its tunables from CAgentOptions::Instance (done when the instance is
// made). Any thread.
void InstallFileLayerOptionsSource() noexcept;

}  // namespace options
