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

namespace {

TEST(LittleEndian, WritesWhatTheReadersGiveBackForEveryWidth) {
    uint8_t bytes[9] = {};
    util::WriteLittleEndian64(bytes + 1, 0x0102030405060708ull);
    const uint8_t expected64[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(bytes + 1, expected64, 8), 0);
    EXPECT_EQ(util::ReadLittleEndian64(bytes + 1), 0x0102030405060708ull);
    EXPECT_EQ(bytes[0], 0);

    util::WriteLittleEndian32(bytes, 0xAABBCCDD);
    EXPECT_EQ(util::ReadLittleEndian32(bytes), 0xAABBCCDDu);
    util::WriteLittleEndian16(bytes, 0xAA55);
    EXPECT_EQ(bytes[0], 0x55);
    EXPECT_EQ(bytes[1], 0xAA);
    EXPECT_EQ(util::ReadLittleEndian16(bytes), 0xAA55);
    // The 32-bit store left the bytes above the 16-bit one alone.
    EXPECT_EQ(bytes[2], 0xBB);
}

}  // namespace
