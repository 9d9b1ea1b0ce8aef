/*
 * Checks DiskBlockInfo::Parse on files written by the vmfstest::Make helper. One test compares a
 * parsed map with the values given to the generator; the other damages single bytes of two
 * generated files, or cuts one short, and looks for the matching message. The byte positions used
 * there follow from the file's layout, so a change of layout has to be carried into them.
 */
#include "disk/vddk/vmfs_san/vmfs_block_map.h"

#include <gtest/gtest.h>

#include "disk/vddk/vmfs_san/testing/vmfs_test_util.h"
#include "tests/support/failure_of.h"

namespace {

using disklib::vmfs_san::DiskBlockInfo;

const std::string kLvidHex = "00112233445566778899aabbccddeeff";

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(VmfsBlockMap, ParsesWhatTheGeneratorWrites) {
    testsupport::TempDir dir("blockmap");
    const std::string path = dir / "map.bin";
    // After the path come the disk size and the block size, then one argument per extent: its
    // LVID, a colon, and runs of block count, disk offset and LUN offset.
    vmfstest::Make({"blockmap", path, "1048576", "65536", kLvidHex + ":2,0,4096;0,131072,0;1,196608,1048576",
                    "ffeeddccbbaa99887766554433221100:1,65536,0"});
    const auto info = DiskBlockInfo::Parse(Bytes(disktest::ReadImage(path)));
    EXPECT_EQ(info->diskSize, 1048576u);
    EXPECT_EQ(info->blockSize, 65536u);
    ASSERT_EQ(info->extents.size(), 2u);
    ASSERT_EQ(info->extents[0].runs.size(), 3u);
    // The braces copy the packed member into a temporary, because EXPECT_EQ takes its arguments by
    // reference.
    EXPECT_EQ(uint64_t{info->extents[0].runs[0].lunOffset}, 4096u);
    EXPECT_EQ(uint64_t{info->extents[0].runs[1].blockCount}, 0u) << "a run of no blocks is kept";
    EXPECT_EQ(uint64_t{info->extents[0].runs[2].diskOffset}, 196608u);
    EXPECT_EQ(uint64_t{info->extents[1].runs[0].diskOffset}, 65536u);
    // The LVID reads as the volume header's bytes read, and as Python's bytes_le reads them.
    EXPECT_EQ(info->extents[0].lvid.ToString(), vmfstest::Make({"lvidtext", kLvidHex}).substr(0, 38));
    // The length 16 is needed because the first byte is zero and would otherwise end the string.
    const std::vector<uint8_t> header =
        Bytes(std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
    EXPECT_EQ(disklib::vmfs_san::LvidFromHeaderBytes(header.data()), info->extents[0].lvid);
}

TEST(VmfsBlockMap, RefusesDamagedFiles) {
    testsupport::TempDir dir("blockmap");
    const std::string path = dir / "empty.bin";
    vmfstest::Make({"blockmap", path, "0", "512"});
    const std::string empty = disktest::ReadImage(path);
    // Magic 8, disk size 8, block size 4, extent count 8 and end magic 8 make 36.
    ASSERT_EQ(empty.size(), 36u);
    EXPECT_TRUE(DiskBlockInfo::Parse(Bytes(empty))->extents.empty());
    // The disk offset is already the largest 64-bit value, so a run of any length above zero
    // passes the end.
    vmfstest::Make({"blockmap", path, "4096", "4294967295", kLvidHex + ":4294967295,18446744073709551615,0"});
    const std::string overflowing = disktest::ReadImage(path);

    const auto withByte = [](std::string bytes, size_t at, char value) {
        bytes[at] = value;
        return bytes;
    };
    std::string countBeyond = empty;
    // Offset 20 is the low byte of the extent count; only 8 bytes follow the count, too few for
    // even one extent of 24.
    countBeyond[20] = 2;
    std::string runsBeyond = overflowing;
    // The first extent starts at 28 and its run count follows the 16 LVID bytes. Then 28 bytes are
    // left, room for one run, not 9.
    runsBeyond[28 + 16] = 9;
    struct Case {
        const char* name;
        std::string bytes;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"begin magic", withByte(empty, 0, 0x02),
         "Disk block info binary file starts with wrong value: '0x2a2df3cf1b66a302'"},
        {"end magic", withByte(empty, 35, 0x00),
         "Disk block info binary file ends with wrong value: '0x0024c55ad5f15d53'"},
        {"short file", empty.substr(0, 30), "The block map ends early"},
        {"extents beyond the file", countBeyond, "The block map names 2 extents"},
        {"runs beyond the file", runsBeyond, "Extent 0 names 9 runs"},
        {"a run past the 64-bit offsets", overflowing, "passes the end of the 64-bit offsets"},
    };
    for (const Case& c : cases) {
        // The search is for fragments, since the cause and the message added by Parse arrive in
        // one text.
        const std::string failure = testsupport::FailureOf([&] { DiskBlockInfo::Parse(Bytes(c.bytes)); });
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
        EXPECT_NE(failure.find("DiskBlockInfo::Parse failed to parse disk mapping from binary format"),
                  std::string::npos)
            << c.name;
    }
}

}  // namespace
