// The processing buffer a queue gets when the host names none, and the size checks of
// "CreateOplogQueue".

#include "plugin/commands/processing_buffer_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/failure_of.h"

namespace mongo {
namespace {

TEST(DefaultProcessingBufferSize, IsTheServersLargestDocumentTimesTheMultiplier) {
    struct row_t {
        int32_t serverSize;
        uint16_t multiplier;
        uint64_t expected;
    };
    const row_t rows[] = {
        {16777216, 12, 201326592},
        {1000, 12, 12000},
        {1000, 1, 1000},
        {1000, 0, 0},
        // A server that tells nothing usable counts as a 16 MiB one.
        {0, 12, 201326592},
        {-1, 12, 201326592},
        {INT32_MIN, 12, 201326592},
        // No overflow at the largest values.
        {INT32_MAX, UINT16_MAX, uint64_t{INT32_MAX} * UINT16_MAX},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::to_string(row.serverSize) + " x " + std::to_string(row.multiplier));
        EXPECT_EQ(DefaultProcessingBufferSize(row.serverSize, row.multiplier), row.expected);
    }
}

TEST(CheckQueueSizes, RefusesAChunkOfZeroAndABufferNotAboveTheChunk) {
    struct row_t {
        uint64_t chunk;
        uint64_t buffer;
        std::string failure;
    };
    const row_t rows[] = {
        {1, 2, testsupport::kNoFailure},
        {16777216, 201326592, testsupport::kNoFailure},
        {UINT64_MAX - 1, UINT64_MAX, testsupport::kNoFailure},
        {0, 100, "'fileChunksMinSize' must be larger than 0."},
        {0, 0, "'fileChunksMinSize' must be larger than 0."},
        {100, 100, "'processingBufferSize' [100] must be larger than 'fileChunksMinSize' [100]."},
        {101, 100, "'processingBufferSize' [100] must be larger than 'fileChunksMinSize' [101]."},
        {UINT64_MAX, UINT64_MAX,
         "'processingBufferSize' [18446744073709551615] must be larger than 'fileChunksMinSize' "
         "[18446744073709551615]."},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::to_string(row.chunk) + " in " + std::to_string(row.buffer));
        EXPECT_EQ(testsupport::FailureOf([&] { CheckQueueSizes(row.chunk, row.buffer); }), row.failure);
    }
}

}  // namespace
}  // namespace mongo
