#include "core/util/bitmap.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/util/hex_text.h"
#include "tests/support/run_command.h"

namespace {

TEST(BitmapTest, BitsCountFromTheLeastSignificantBitOfEachByte) {
    std::array<uint8_t, 4> bytes{};
    util::CBitmap bitmap(bytes.data());
    bitmap.SetRange(6, 4);
    EXPECT_EQ((std::array<uint8_t, 4>{0xC0, 0x03, 0, 0}), bytes);
    EXPECT_EQ(0, bitmap.Test(5));
    EXPECT_EQ(1, bitmap.Test(6));
    EXPECT_EQ(1, bitmap.Test(9));
    EXPECT_EQ(0, bitmap.Test(10));

    bitmap.SetBit(0);
    bitmap.SetBit(31);
    bitmap.ClearBit(7);
    EXPECT_EQ((std::array<uint8_t, 4>{0x41, 0x03, 0, 0x80}), bytes);

    bitmap.SetRange(3, 0);
    bitmap.ClearRange(0, 0);
    EXPECT_EQ((std::array<uint8_t, 4>{0x41, 0x03, 0, 0x80}), bytes);

    bitmap.SetRange(0, 32);
    bitmap.ClearRange(1, 30);
    EXPECT_EQ((std::array<uint8_t, 4>{0x01, 0, 0, 0x80}), bytes);
}

TEST(BitmapTest, RandomRangesAgreeWithAPythonIntegerAsBitSet) {
    constexpr uint64_t kBits = 8 * 64;
    std::vector<uint8_t> bytes(kBits / 8);
    util::CBitmap bitmap(bytes.data());
    std::mt19937_64 random(5);
    std::string ops;
    for (int i = 0; i < 2000; ++i) {
        const bool set = random() % 2 == 0;
        const uint64_t first = random() % kBits;
        // Short ranges mostly, some up to the end, some empty.
        const uint64_t room = kBits - first;
        const uint64_t count =
            random() % 4 == 0 ? random() % (room + 1) : random() % std::min<uint64_t>(room + 1, 20);
        if (set)
            bitmap.SetRange(first, count);
        else
            bitmap.ClearRange(first, count);
        ops += (set ? "s " : "c ") + std::to_string(first) + " " + std::to_string(count) + "\n";
    }
    const auto result = testsupport::RunPython(
        "import sys\n"
        "bits = 0\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    op, first, count = line.split()\n"
        "    mask = ((1 << int(count)) - 1) << int(first)\n"
        "    bits = bits | mask if op == 's' else bits & ~mask\n"
        "print(bits.to_bytes(64, 'little').hex())\n",
        {}, ops);
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(result.out, util::ToHexString(bytes) + "\n");
    for (uint64_t bit = 0; bit < kBits; ++bit)
        ASSERT_EQ((bytes[bit / 8] >> (bit % 8)) & 1, bitmap.Test(bit)) << bit;
}

}  // namespace
