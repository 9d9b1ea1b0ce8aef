/*
 * Checks the on-disk layout of MBR and GPT structures and the arithmetic on block addresses. The
 * entry tests store a struct into a raw buffer, compare it with bytes written out by hand and then
 * load it back, since a round trip alone would also pass if storing and loading shared the same
 * wrong order. The header checksum is compared with the one Python's zlib computes, so that test
 * needs a working Python.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/guid/guid.h"
#include "disk/emulation/gpt_structs.h"
#include "disk/emulation/lba.h"
#include "disk/emulation/mbr_structs.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"

namespace {

using namespace disklib::emulation::disk;

TEST(MbrStructs, ExtendedTypesAreTheContainerCodesOnly) {
    struct Case {
        uint8_t type;
        bool extended;
    };
    // 0x85 and 0x8F show that the high bit is ignored for 0x05 only: 0x85 & 0x7F is 0x05, while
    // 0x8F & 0x7F is 0x0F, which the mask comparison doesn't accept.
    const Case cases[] = {{0x05, true},  {0x0F, true},  {0x85, true},  {0x8F, false},
                          {0x15, false}, {0x04, false}, {0x83, false}, {0xEE, false}};
    for (const Case& c : cases)
        EXPECT_EQ(mbr::IsExtendedType(c.type), c.extended) << static_cast<int>(c.type);
}

TEST(MbrStructs, EntryStoresLittleEndianAndLoadsBack) {
    mbr::SPartitionEntry entry;
    entry.bootIndicator = mbr::kBootIndicatorActive;
    entry.type = 0x83;
    entry.firstLba = 0x01020304;
    entry.blockCount = 0xFFFFFFFF;
    uint8_t bytes[16];
    entry.Store(bytes);
    // The CHS bytes at 1 to 3 and 5 to 7 are zero because the entry leaves them at their defaults.
    const std::vector<uint8_t> expected = {0x80, 0,    0,    0,    0x83, 0,    0,    0,
                                           0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), expected);
    EXPECT_EQ(mbr::SPartitionEntry::Load(bytes), entry);
}

TEST(GptStructs, GuidsGoToDiskInMicrosoftOrder) {
    gpt::SEntry entry;
    entry.typeGuid = guid::guid_t::Parse("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    entry.uniqueGuid = guid::guid_t::Parse("{0FC63DAF-8483-4772-8E79-3D69D8477DE4}");
    entry.firstLba = 2048;
    entry.lastLba = 4095;
    // Highest and lowest bit set, so losing either half of the 64-bit value would show.
    entry.attributes = 0x8000000000000001ull;
    uint8_t bytes[gpt::kEntrySize] = {};
    entry.Store(bytes);
    // The first three GUID groups are byte-swapped, 00112233 becoming 33 22 11 00; the last eight
    // bytes keep their written order.
    const std::vector<uint8_t> expected = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), expected);
    const gpt::SEntry back = gpt::SEntry::Load(bytes);
    EXPECT_EQ(back.typeGuid, entry.typeGuid);
    EXPECT_EQ(back.uniqueGuid, entry.uniqueGuid);
    EXPECT_EQ(back.firstLba, 2048u);
    EXPECT_EQ(back.lastLba, 4095u);
    EXPECT_EQ(back.attributes, entry.attributes);
    EXPECT_TRUE(back.IsUsed());
    EXPECT_FALSE(gpt::SEntry::Load(std::vector<uint8_t>(128, 0).data()).IsUsed());
}

// The header CRC is zlib's CRC-32 of the 92 bytes with the CRC field zero, whatever the field held.
TEST(GptStructs, HeaderCrcIsZlibsOverTheHeaderWithItsFieldZero) {
    std::vector<uint8_t> block(512, 0xA5);
    gpt::SHeader header;
    // The numbers fit a disk of 512-byte blocks: the entry array takes 32 blocks, 2 to 33, so
    // usable space starts at 34; after 4095 a second array fills 4096 to 4127 and the alternate
    // header follows at 4128.
    header.myLba = 1;
    header.alternateLba = 4128;
    header.firstUsableLba = 34;
    header.lastUsableLba = 4095;
    header.entriesLba = 2;
    header.entriesCrc = 0x12345678;
    header.diskGuid = guid::guid_t::Parse("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    header.Seal(block.data());
    EXPECT_EQ(block[92], 0xA5) << "bytes after the header are the caller's";
    // The block already holds the stored CRC here, so the values match only if the computation
    // disregards that field.
    EXPECT_EQ(gpt::SHeader::ComputeCrc(block.data(), gpt::kHeaderSize), header.headerCrc);

    std::string hex;
    for (size_t i = 0; i < gpt::kHeaderSize; ++i) {
        char digits[3];
        // Bytes 16 to 19 are the CRC field and go to the oracle as zeros.
        std::snprintf(digits, sizeof digits, "%02x", i >= 16 && i < 20 ? 0 : block[i]);
        hex += digits;
    }
    const auto oracle =
        testsupport::RunPython("import sys, zlib\nprint(zlib.crc32(bytes.fromhex(sys.argv[1])))", {hex});
    // Stops the test here, because std::stoul throws on output without a number.
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    EXPECT_EQ(std::stoul(oracle.out), header.headerCrc);

    const gpt::SHeader back = gpt::SHeader::Load(block.data());
    EXPECT_EQ(back.signature, gpt::kSignature);
    EXPECT_EQ(back.revision, 0x00010000u);
    EXPECT_EQ(back.headerSize, 92u);
    EXPECT_EQ(back.headerCrc, header.headerCrc);
    EXPECT_EQ(back.alternateLba, 4128u);
    EXPECT_EQ(back.lastUsableLba, 4095u);
    EXPECT_EQ(back.diskGuid, header.diskGuid);
    EXPECT_EQ(back.entryCount, 128u);
    EXPECT_EQ(back.entrySize, 128u);
    EXPECT_EQ(back.entriesCrc, 0x12345678u);
}

TEST(GptStructs, EntryArrayBlocksFollowTheBlockSize) {
    // 128 entries of 128 bytes are 16384 bytes: 32 blocks of 512, or 4 of 4096.
    EXPECT_EQ(gpt::EntryArrayBlocks(512), 32u);
    EXPECT_EQ(gpt::EntryArrayBlocks(4096), 4u);
}

TEST(Lba, ArithmeticNeedsOneBlockSize) {
    const CLba a(512, 10), b(512, 4), other(4096, 4);
    EXPECT_EQ((a + b).Value(), 14u);
    EXPECT_EQ((a - b).Value(), 6u);
    EXPECT_TRUE(b < a);
    EXPECT_EQ((a + 2).ToBytes(), 12u * 512);
    // Even == must fail on unequal block sizes instead of returning false.
    for (const auto& action :
         std::vector<std::function<void()>>{[&] { (void)(a + other); }, [&] { (void)(a - other); },
                                            [&] { (void)(a < other); }, [&] { (void)(a == other); }})
        EXPECT_EQ(testsupport::FailureOf(action), "CLbas' block sizes are not equal");
}

}  // namespace
