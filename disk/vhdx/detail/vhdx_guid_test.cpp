/*
 * Checks the CRC-32C function and the GUID value type that VHDX structures rely on. The checksum
 * is compared with its published check value and with an independent Python implementation; GUIDs
 * are checked for text forms, byte order, failure texts and randomness.
 */
#include "disk/vhdx/detail/vhdx_guid.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "disk/vhdx/detail/crc32c.h"
#include "tests/support/failure_of.h"
#include "tests/support/python_oracle.h"

namespace disklib::vhdx::detail {
namespace {

TEST(VhdxCrc32c, MatchesTheCheckValueAndCrcmod) {
    EXPECT_EQ(0xE3069283u, Crc32c("123456789", 9));
    EXPECT_EQ(0u, Crc32c("", 0));
    // A fixed seed gives the same inputs on each run, so a mismatch can be repeated.
    std::mt19937 random(7);
    std::ostringstream input;
    std::vector<uint32_t> ours;
    // The lengths sit on and around 8 and 64 bytes, where a checksum working in wider steps would
    // switch between its main loop and its tail.
    for (size_t length : {1, 2, 3, 7, 8, 9, 63, 64, 65, 511, 4096, 65536, 100001}) {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        std::ostringstream hex;
        // Each half byte is printed on its own, so a byte such as 0x05 gives 05 and keeps its
        // leading zero.
        for (unsigned char c : bytes)
            hex << std::hex << (c >> 4) << (c & 15);
        input << hex.str() << "\n";
        ours.push_back(Crc32c(bytes.data(), bytes.size()));
    }
    // One line goes in per case and one decimal number comes back, in the same order.
    const std::vector<std::string> expected = testsupport::PythonOracle(
        "import sys, crcmod.predefined\n"
        "f = crcmod.predefined.mkCrcFun('crc-32c')\n"
        "for line in sys.stdin: print(f(bytes.fromhex(line.strip())))\n",
        input.str(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(expected[i], std::to_string(ours[i])) << "case " << i;
}

TEST(VhdxGuid, TextFormsAndByteOrder) {
    const vhdx_guid_t value("{00112233-4455-6677-8899-aabbccddeeff}");
    const vhdx_guid_t::bytes_t fileOrder = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(fileOrder, value.GetBytes());
    // Upper case, no brackets, round brackets and misplaced hyphens must all give the same value
    // and the same canonical text.
    for (const char* text :
         {"{00112233-4455-6677-8899-AABBCCDDEEFF}", "00112233-4455-6677-8899-aabbccddeeff",
          "(00112233-4455-6677-8899-aabbccddeeff)", "001122334455-6677-8899aabb-ccddeeff"}) {
        EXPECT_EQ(value, vhdx_guid_t(text)) << text;
        EXPECT_EQ("{00112233-4455-6677-8899-aabbccddeeff}", vhdx_guid_t(text).ToString());
    }
    EXPECT_EQ(value, vhdx_guid_t(guid::guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeff}")));
    EXPECT_EQ("{00112233-4455-6677-8899-aabbccddeeff}", value.ToGuid().ToString());
    EXPECT_TRUE(value == std::string("00112233-4455-6677-8899-aabbccddeeff"));
    EXPECT_TRUE(vhdx_guid_t().IsNull());

    // The first group is one digit short, so 31 digits remain; the next case has 33.
    EXPECT_EQ("vhdx_guid_t(astr): Failed to convert string '{0011223-4455-6677-8899-aabbccddeeff}' into guid",
              testsupport::FailureOf([] { vhdx_guid_t("{0011223-4455-6677-8899-aabbccddeeff}"); }));
    EXPECT_EQ("vhdx_guid_t(astr): Failed to convert string '001122334-4455-6677-8899-aabbccddeeff' into guid",
              testsupport::FailureOf([] { vhdx_guid_t("001122334-4455-6677-8899-aabbccddeeff"); }));
    // With 32 characters left the length check passes, and the g is refused when it is decoded.
    EXPECT_EQ("vhdx_guid_t::ConvertToUint8(char): Incorrect hex-character",
              testsupport::FailureOf([] { vhdx_guid_t("{g0112233-4455-6677-8899-aabbccddeeff}"); }));
}

TEST(VhdxGuid, NewValuesAreRandom) {
    // Two values drawn back to back, as a new file's two write GUIDs are, differ.
    const vhdx_guid_t a = vhdx_guid_t::Create();
    const vhdx_guid_t b = vhdx_guid_t::Create();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.IsNull());
}

}  // namespace
}  // namespace disklib::vhdx::detail
