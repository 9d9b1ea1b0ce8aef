/*
 * Pins the four checksums to published values first, then to their rules for empty and split
 * input, and last to independent implementations in Python. The random tests use fixed seeds, so a
 * failing buffer comes back on the next run. The comparison with Python formats one line per
 * buffer on each side and compares the two texts whole, which needs the crcmod package in the
 * interpreter that RunPython starts.
 */
#include "core/util/crc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/hex_text.h"
#include "tests/support/run_command.h"

namespace {

const uint8_t* Bytes(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

uint32_t Crc32c(uint32_t crc, const std::string& data) {
    return util::Crc32UpdateWithTable(crc, Bytes(data), data.size(), util::GetCrc32cTable());
}

TEST(CrcTest, CheckValuesAndTableEntries) {
    // These nine digits are the customary check input for CRCs, for which each variant has a
    // well-known result.
    const std::string check = "123456789";
    EXPECT_EQ(0xCBF43926u, util::Crc32Update(0, check.data(), check.size()));
    EXPECT_EQ(0xCBF43926u, util::Crc32UpdateWithTable(0, Bytes(check), check.size(), util::GetCrc32Table()));
    EXPECT_EQ(0xE3069283u, Crc32c(0, check));
    EXPECT_EQ(0xBB3Du, util::Crc16Update(0, Bytes(check), check.size()));
    EXPECT_EQ(0xF7u, util::Crc8Update(0, Bytes(check), check.size()));

    // Entry 128 of a reflected table is the polynomial itself: 0x80 shifts right seven times to 1
    // without an XOR, and the eighth shift drops that bit and XORs the polynomial in. A table
    // built for the wrong bit order or polynomial shows up here.
    EXPECT_EQ(0x77073096u, util::GetCrc32Table()[1]);
    EXPECT_EQ(0xEDB88320u, util::GetCrc32Table()[128]);
    EXPECT_EQ(0xF26B8303u, util::GetCrc32cTable()[1]);
    EXPECT_EQ(0x82F63B78u, util::GetCrc32cTable()[128]);
    // One byte from a zero register reads the CRC-16 table entry; from 0xFF (register 0) the CRC-8 one.
    const uint8_t one = 0x01;
    const uint8_t high = 0x80;
    EXPECT_EQ(0xC0C1u, util::Crc16Update(0, &one, 1));
    EXPECT_EQ(0xA001u, util::Crc16Update(0, &high, 1));
    EXPECT_EQ(0x31u, util::Crc8Update(0xFF, &one, 1));
    EXPECT_EQ(0x7Au, util::Crc8Update(0xFF, &high, 1));
}

TEST(CrcTest, NoBytes) {
    const uint8_t byte = 0;
    // zlib's crc32 answers a null buffer with its initial value 0, so null is tried from 0 and the
    // nonzero start gets a real pointer.
    EXPECT_EQ(0u, util::Crc32Update(0, nullptr, 0));
    EXPECT_EQ(0x12345678u, util::Crc32Update(0x12345678, &byte, 0));
    EXPECT_EQ(0x12345678u, util::Crc32UpdateWithTable(0x12345678, &byte, 0, util::GetCrc32cTable()));
    EXPECT_EQ(0x1234u, util::Crc16Update(0x1234, &byte, 0));
    EXPECT_EQ(0xFFu, util::Crc8Update(0, &byte, 0));
    // With no bytes only the complement on entry remains: ~0x5A is 0xA5, as ~0 is 0xFF above.
    EXPECT_EQ(0xA5u, util::Crc8Update(0x5A, &byte, 0));
}

TEST(CrcTest, SplitBuffersChainExceptCrc8) {
    std::mt19937 random(3);
    std::string data(300, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    const uint32_t whole32 = util::Crc32Update(0, data.data(), data.size());
    const uint32_t whole32c = Crc32c(0, data);
    const uint16_t whole16 = util::Crc16Update(0, Bytes(data), data.size());
    const uint8_t whole8 = util::Crc8Update(0, Bytes(data), data.size());
    // Both ends are included, so an empty head (split 0) and an empty tail (split 300) are covered
    // too.
    for (size_t split = 0; split <= data.size(); ++split) {
        SCOPED_TRACE(split);
        const std::string head = data.substr(0, split);
        const std::string tail = data.substr(split);
        EXPECT_EQ(whole32, util::Crc32Update(util::Crc32Update(0, head.data(), head.size()), tail.data(),
                                             tail.size()));
        EXPECT_EQ(whole32c, Crc32c(Crc32c(0, head), tail));
        EXPECT_EQ(whole16, util::Crc16Update(util::Crc16Update(0, Bytes(head), head.size()), Bytes(tail),
                                             tail.size()));
        // CRC-8 complements on entry only: continuing needs the complement of the first result.
        const uint8_t first8 = util::Crc8Update(0, Bytes(head), head.size());
        // For split 0, first8 is 0xFF and its complement 0, so the second call starts exactly as
        // the whole-buffer call did.
        EXPECT_EQ(whole8, util::Crc8Update(static_cast<uint8_t>(~first8), Bytes(tail), tail.size()));
    }
    // One split is enough here: a register never equals its own complement, and the same tail
    // takes different registers to different results.
    const std::string head = data.substr(0, 100);
    const std::string tail = data.substr(100);
    EXPECT_NE(whole8,
              util::Crc8Update(util::Crc8Update(0, Bytes(head), head.size()), Bytes(tail), tail.size()));
}

TEST(CrcTest, RandomBuffersAgreeWithZlibAndCrcmod) {
    std::mt19937 random(29);
    std::vector<std::string> buffers;
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 0 to 599; an empty buffer becomes an empty input line, which the script
        // must still answer.
        std::string data(random() % 600, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        buffers.push_back(data);
    }
    buffers.emplace_back(1 << 20, '\x5a');  // long enough for zlib's wide loops

    std::string input;
    std::string ours;
    for (const std::string& data : buffers) {
        input += util::ToHexString(data.data(), data.size()) + "\n";
        // A line takes 8 + 8 + 4 + 2 digits, three blanks and a newline, 26 characters before the
        // terminator.
        char line[64];
        std::snprintf(line, sizeof line, "%08x %08x %04x %02x\n",
                      util::Crc32Update(0, data.data(), data.size()), Crc32c(0, data),
                      util::Crc16Update(0, Bytes(data), data.size()),
                      util::Crc8Update(0, Bytes(data), data.size()));
        ours += line;
    }
    // The [:-1] drops only the empty piece after the final newline, keeping the lines of empty
    // buffers. crcmod wants the polynomial with its leading bit, hence 0x131 for 0x31.
    const auto result = testsupport::RunPython(
        "import sys, zlib, crcmod, crcmod.predefined\n"
        "crc32c = crcmod.predefined.mkCrcFun('crc-32c')\n"
        "crc16 = crcmod.predefined.mkCrcFun('crc-16')\n"
        "crc8 = crcmod.mkCrcFun(0x131, initCrc=0xFF, rev=False, xorOut=0)\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    data = bytes.fromhex(line)\n"
        "    print('%08x %08x %04x %02x' % (zlib.crc32(data), crc32c(data), crc16(data), crc8(data)))\n",
        {}, input);
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(result.out, ours);
}

}  // namespace
