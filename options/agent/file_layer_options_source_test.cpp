/*
 * Tests the count conversion by itself and then the installed path from the shared options
 * instance to the file layer.
 */
#include "options/agent/file_layer_options_source.h"

#include <gtest/gtest.h>

#include <limits>

#include "options/agent/agent_options.h"

namespace {

TEST(FileLayerOptionsSourceTest, Conversion) {
    struct case_t {
        uint32_t restart, write;
        int32_t flush;
        int32_t expectedRestart, expectedWrite;
        uint32_t expectedFlush;
    };
    constexpr int32_t kTop = std::numeric_limits<int32_t>::max();
    // The last row holds the edges: both unsigned counts exceed 2147483647 and stop at kTop, and
    // the flush counter -1 becomes 0.
    for (const case_t& c : std::vector<case_t>{
             {1, 0, 1000, 1, 0, 1000}, {5, 3, 0, 5, 3, 0}, {0xFFFFFFFFu, 0x80000000u, -1, kTop, kTop, 0}}) {
        const posix::SFileLayerOptions converted = options::ToFileLayerOptions(c.restart, c.write, c.flush);
        EXPECT_EQ(converted.retryCountOnErrorRestartSys, c.expectedRestart);
        EXPECT_EQ(converted.writeRetryCount, c.expectedWrite);
        EXPECT_EQ(converted.maxRwFlushCntr, c.expectedFlush);
    }
}

TEST(FileLayerOptionsSourceTest, TheInstanceFeedsTheFileLayer) {
    // Comes first because making the instance installs the source that GetFileLayerOptions then
    // reads.
    const CAgentOptions& agent = CAgentOptions::Instance();
    const posix::SFileLayerOptions fed = posix::GetFileLayerOptions();
    EXPECT_EQ(fed.retryCountOnErrorRestartSys,
              static_cast<int32_t>(agent.GetPosixFileRetryCountOnErrorRestartSys()));
    // A plain cast matches the limited conversion only up to 2147483647, which the default of 0
    // satisfies.
    EXPECT_EQ(fed.writeRetryCount, static_cast<int32_t>(agent.GetPosixFileWriteRetryCount()));
    EXPECT_EQ(fed.maxRwFlushCntr, static_cast<uint32_t>(agent.GetMaxRwFlushCntr()));
    EXPECT_EQ(fed.asyncIoRetryCount, agent.GetAsyncIoRetryCount());
    EXPECT_EQ(fed.maxParallelAsyncReadRequestPerFile, agent.GetMaxParallelAsyncReadRequestPerFile());
    EXPECT_EQ(fed.dataMoverAsyncWriteForce, agent.GetDataMoverAsyncWriteForce());
    // Compares whether a value is present, not the value itself.
    EXPECT_EQ(fed.dataMoverLegacyIOMode.has_value(), agent.GetDataMoverLegacyIOMode().has_value());
    EXPECT_EQ(fed.asyncReadAdditionalFileSystems, agent.GetAsyncReadAdditionalFileSystems());
    // These limits are the coded defaults, 1 restart retry and 0 write retries, so the test relies
    // on an unchanged instance.
    EXPECT_EQ(posix::GetRestartSysRetryLimit(), 1u);
    EXPECT_EQ(posix::GetWriteRetryLimit(), 0u);
}

}  // namespace
