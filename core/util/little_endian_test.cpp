#include "core/util/little_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/util/hex_text.h"
#include "tests/support/python_oracle.h"

namespace {

// Each value with its bytes as Python's struct.pack('<H' / '<I' / '<Q', value).hex() gives them.
struct Case {
    size_t width;
    uint64_t value;
    std::string hex;
};

const std::vector<Case> kLittleEndianCases = {
    {2, 0, "0000"},
    {2, 0x1234, "3412"},
    {2, 0xff00, "00ff"},
    {2, 0xffff, "ffff"},
    {4, 0, "00000000"},
    {4, 1, "01000000"},
    {4, 0x12345678, "78563412"},
    {4, 0x80000000, "00000080"},
    {4, 0xffffffff, "ffffffff"},
    {8, 0, "0000000000000000"},
    {8, 0x0123456789abcdef, "efcdab8967452301"},
    {8, 0x8000000000000001, "0100000000000080"},
    {8, 0xffffffff00000000, "00000000ffffffff"},
    {8, ~uint64_t{0}, "ffffffffffffffff"},
};

uint64_t ReadAs(size_t width, const uint8_t* at) {
    switch (width) {
        case 2:
            return util::ReadLittleEndian16(at);
        case 4:
            return util::ReadLittleEndian32(at);
        default:
            return util::ReadLittleEndian64(at);
    }
}

void WriteAs(size_t width, uint8_t* at, uint64_t value) {
    switch (width) {
        case 2:
            return util::WriteLittleEndian16(at, static_cast<uint16_t>(value));
        case 4:
            return util::WriteLittleEndian32(at, static_cast<uint32_t>(value));
        default:
            return util::WriteLittleEndian64(at, value);
    }
}

TEST(LittleEndian, ReadsAndWritesTheLowestByteFirstAtAnyAlignment) {
    for (const Case& c : kLittleEndianCases) {
        SCOPED_TRACE(c.hex);
        // One byte off any natural alignment, between guard bytes that must stay as they are.
        std::array<uint8_t, 10> buffer{};
        buffer.fill(0xa5);
        WriteAs(c.width, buffer.data() + 1, c.value);
        EXPECT_EQ(util::ToHexString(buffer.data() + 1, c.width), c.hex);
        EXPECT_EQ(buffer[0], 0xa5);
        EXPECT_EQ(buffer[1 + c.width], 0xa5);
        EXPECT_EQ(ReadAs(c.width, buffer.data() + 1), c.value);
    }
    // The table itself, against Python's struct module.
    std::string input;
    for (const Case& c : kLittleEndianCases)
        input += std::to_string(c.width) + " " + std::to_string(c.value) + "\n";
    const std::vector<std::string> packed = testsupport::PythonOracle(
        "import struct, sys\n"
        "for line in sys.stdin:\n"
        "    width, value = map(int, line.split())\n"
        "    print(struct.pack('<' + {2: 'H', 4: 'I', 8: 'Q'}[width], value).hex())\n",
        input, kLittleEndianCases.size());
    for (size_t i = 0; i < kLittleEndianCases.size(); ++i)
        EXPECT_EQ(packed[i], kLittleEndianCases[i].hex);

    constexpr uint8_t kBytes[] = {0x78, 0x56, 0x34, 0x12, 0xf0, 0xde, 0xbc, 0x9a};
    static_assert(util::ReadLittleEndian16(kBytes) == 0x5678);
    static_assert(util::ReadLittleEndian32(kBytes) == 0x12345678);
    static_assert(util::ReadLittleEndian64(kBytes) == 0x9abcdef012345678);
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
