/*
 * Checks block arithmetic with a 4096-byte block, and range and limit membership at their edges.
 * The first test runs a table of named closures, each rendering its outcome as text, so that
 * values, untouched outputs and exception messages are compared the same way. FailureOf supplies
 * the text for the cases that are expected to throw.
 */
#include "posix/async/block_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/testing/failure_of.h"

namespace {

using io::async::BlockMath;
using io::async::ByteLimit;
using io::async::ByteRange;
using iotest::FailureOf;

// Both outputs start at 7, a value that no extent of 4096-byte blocks used here yields, so "false
// 7 7" shows that a refused call wrote to neither.
std::string Extent(const BlockMath& math, uint64_t block, uint64_t total) {
    uint64_t offset = 7;
    uint64_t length = 7;
    const bool ok = math.GetBlockExtent(block, total, offset, length);
    return std::string(ok ? "true " : "false ") + std::to_string(offset) + " " + std::to_string(length);
}

TEST(BlockMathTest, BlockArithmetic) {
    const BlockMath math(4096);
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    // 10000 bytes are two full blocks (8192) plus 1808, which explains the remainder, the short
    // last block and the refused block 3. For the huge index, UINT64_MAX / 4096 is 2^52 - 1, far
    // below UINT64_MAX / 2, so it is refused before any multiplication.
    const std::vector<Case> cases = {
        {"DivMod (10000)",
         [&] {
             const auto [block, inside] = math.DivMod(10000);
             return std::to_string(block) + " " + std::to_string(inside);
         },
         "2 1808"},
        {"CeilDiv (0), (4096), (4097)",
         [&] {
             return std::to_string(math.CeilDiv(0)) + " " + std::to_string(math.CeilDiv(4096)) + " " +
                    std::to_string(math.CeilDiv(4097));
         },
         "0 1 2"},
        {"IsAligned (8192), (8193)",
         [&] { return std::to_string(math.IsAligned(8192)) + std::to_string(math.IsAligned(8193)); }, "10"},
        {"ToBytes (3)", [&] { return std::to_string(math.ToBytes(3)); }, "12288"},
        {"extent of block 2 of 10000", [&] { return Extent(math, 2, 10000); }, "true 8192 1808"},
        {"extent of block 3 of 10000 (untouched outputs)", [&] { return Extent(math, 3, 10000); },
         "false 7 7"},
        {"extent of block 3 of 12288 starts at the end", [&] { return Extent(math, 3, 12288); },
         "true 12288 0"},
        {"extent of a block whose start does not fit 64 bits",
         [&] { return Extent(math, UINT64_MAX / 2, UINT64_MAX); }, "false 7 7"},
        {"length of block 2 of 10000", [&] { return std::to_string(math.GetBlockLength(2, 10000)); }, "1808"},
        {"length of block 1 of 10000", [&] { return std::to_string(math.GetBlockLength(1, 10000)); }, "4096"},
        {"length of block 3 of 12288", [&] { return FailureOf([&] { math.GetBlockLength(3, 12288); }); },
         "Invalid block id. Block id: [3]. Disk size: [12288]."},
        {"block size 0 is refused by the dividing operations",
         [] {
             // A default-constructed BlockMath has size 0. GetBlockLength must report that and not
             // an invalid block id, so the divisor is checked first.
             const BlockMath zero;
             return FailureOf([&] { zero.DivMod(1); }) + " | " +
                    FailureOf([&] { zero.GetBlockLength(0, 1); });
         },
         "Block size is not set: cannot divide by a block size of 0. | Block size is not set: cannot divide "
         "by a "
         "block size of 0."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;
}

TEST(BlockMathTest, RangesAndLimits) {
    struct Case {
        ByteRange range;
        uint64_t position;
        bool contained;
    };
    // The edges are tested on both sides: offset 100 with length 10 holds 100 to 109. In the last
    // case offset plus length would wrap to 8, while the distance from the start is 1, which is
    // below 10.
    const std::vector<Case> cases = {
        {{100, 0}, 100, false},
        {{100, 10}, 99, false},
        {{100, 10}, 100, true},
        {{100, 10}, 109, true},
        {{100, 10}, 110, false},
        {{}, 0, false},
        {{UINT64_MAX - 1, 10}, UINT64_MAX, true},  // a range reaching past the number space does not wrap
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.range.Contains(c.position), c.contained)
            << c.range.GetOffset() << "+" << c.range.GetLength() << " " << c.position;
    // The limit itself is excluded.
    EXPECT_TRUE(ByteLimit(10).IsBelow(9));
    EXPECT_FALSE(ByteLimit(10).IsBelow(10));
}

}  // namespace
