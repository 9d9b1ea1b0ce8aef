/*
 * Connects the agent options to the POSIX file layer by registering a callback that builds the
 * layer's settings from the shared instance, converting three counts and copying the other values.
 */
#include "options/agent/file_layer_options_source.h"

#include <algorithm>
#include <limits>

#include "options/agent/agent_options.h"

namespace options {

namespace {

int32_t ToSignedCount(uint32_t value) {
    // The limit is applied while the value is still unsigned, so 0x80000000 becomes 2147483647.
    return static_cast<int32_t>(std::min<uint32_t>(value, std::numeric_limits<int32_t>::max()));
}

posix::SFileLayerOptions FromInstance() {
    const CAgentOptions& agent = CAgentOptions::Instance();
    posix::SFileLayerOptions result =
        ToFileLayerOptions(agent.GetPosixFileRetryCountOnErrorRestartSys(),
                           agent.GetPosixFileWriteRetryCount(), agent.GetMaxRwFlushCntr());
    result.asyncIoRetryCount = agent.GetAsyncIoRetryCount();
    result.maxParallelAsyncReadRequestPerFile = agent.GetMaxParallelAsyncReadRequestPerFile();
    result.dataMoverAsyncWriteForce = agent.GetDataMoverAsyncWriteForce();
    const CAgentOptions::OptBool legacy = agent.GetDataMoverLegacyIOMode();
    // An unset option leaves the field as SFileLayerOptions initialises it.
    if (legacy) result.dataMoverLegacyIOMode = *legacy;
    result.asyncReadAdditionalFileSystems = agent.GetAsyncReadAdditionalFileSystems();
    return result;
}

}  // namespace

posix::SFileLayerOptions ToFileLayerOptions(uint32_t retryCountOnErrorRestartSys, uint32_t writeRetryCount,
                                            int32_t maxRwFlushCntr) noexcept {
    posix::SFileLayerOptions result;
    result.retryCountOnErrorRestartSys = ToSignedCount(retryCountOnErrorRestartSys);
    result.writeRetryCount = ToSignedCount(writeRetryCount);
    // The sign is tested first because casting -1 directly would give 4294967295.
    result.maxRwFlushCntr = maxRwFlushCntr < 0 ? 0u : static_cast<uint32_t>(maxRwFlushCntr);
    return result;
}

void InstallFileLayerOptionsSource() noexcept {
    // Only the address is passed: this runs while the instance is being made, so it must not call
    // Instance itself.
    posix::SetFileLayerOptionsSource(&FromInstance);
}

}  // namespace options
