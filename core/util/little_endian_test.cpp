#include "core/util/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LittleEndian, ReadsTheLowestByteFirstAtAnyAlignment) {
    struct Case {
        uint8_t bytes[4];
        uint32_t value;
    };
    constexpr Case kCases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0},          {{0x01, 0x00, 0x00, 0x00}, 1},
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678}, {{0xff, 0xff, 0xff, 0xff}, 0xffffffff},
        {{0x00, 0x00, 0x00, 0x80}, 0x80000000},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(util::ReadLittleEndian32(c.bytes), c.value);
        // One byte off any natural alignment.
        uint8_t shifted[5] = {};
        std::memcpy(shifted + 1, c.bytes, 4);
        EXPECT_EQ(util::ReadLittleEndian32(shifted + 1), c.value);
    }
    static_assert(util::ReadLittleEndian32(kCases[2].bytes) == 0x12345678);
}

}  // namespace
