/*
 * Tests the label search on hand-made sectors, where the text and its place are chosen, and on the
 * first 512 bytes of images made by real formatting tools. The hand-made cases cover table order,
 * the edges of the range and near misses; a cross table then checks each single-label function
 * against the labels of the others. The last test needs truncate, mkfs.vfat, mkfs.exfat and mkntfs
 * to be installed.
 */
#include "core/util/fs_label.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<uint8_t> LabelBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// `size` zero bytes with `text` placed at `offset`.
std::vector<uint8_t> LabelSector(std::size_t size, std::size_t offset, const std::string& text) {
    std::vector<uint8_t> bytes(size, 0);
    // The copy is not bounded, so offset plus the text's length must not exceed size; 504 + 8 and
    // 505 + 7 below both end exactly at 512.
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

TEST(FsLabelTest, DetectsLabelsInTableOrder) {
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string type;
    };
    std::vector<uint8_t> ntfsThenFat16 = LabelSector(512, 3, "NTFS    ");
    // The NTFS label fills bytes 3 to 10 and stays intact, so the sector holds both labels and the
    // expected FAT16 shows that table order decides, not position.
    std::copy_n("FAT16   ", 8, ntfsThenFat16.begin() + 100);
    // The near misses need a wrong byte in place: the sector is zero-filled, so a bare "ReFS"
    // would be followed by a zero and match, hence "ReFS!". The cut label puts seven of its eight
    // characters at 505, the last blank falling outside the sector.
    const SCase cases[] = {
        {"NTFS label at offset 3", LabelSector(512, 3, "NTFS    "), "NTFS"},
        {"ReFS label at offset 3", LabelSector(512, 3, std::string("ReFS\0", 5)), "REFS"},
        {"zero sector", std::vector<uint8_t>(512, 0), "UNDEFINED"},
        {"FAT16 after NTFS", ntfsThenFat16, "FAT16"},
        {"FAT12 at the start", LabelSector(512, 0, "FAT12   "), "FAT12"},
        {"EXFAT", LabelSector(512, 3, "EXFAT   "), "EXFAT"},
        {"label ending at the last byte", LabelSector(512, 504, "FAT32   "), "FAT32"},
        {"exactly the label", LabelBytes("FAT32   "), "FAT32"},
        {"exactly the ReFS bytes", LabelBytes(std::string("ReFS\0", 5)), "REFS"},
        {"label cut by the end", LabelSector(512, 505, "FAT32  "), "UNDEFINED"},
        {"NTFS with too few blanks", LabelSector(512, 3, "NTFS   X"), "UNDEFINED"},
        {"ReFS without its zero byte", LabelSector(512, 3, "ReFS!"), "UNDEFINED"},
        {"case matters", LabelSector(512, 3, "ntfs    "), "UNDEFINED"},
        {"empty", {}, "UNDEFINED"},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(util::DetectFsType(c.bytes), c.type) << c.what;
        EXPECT_EQ(util::DetectFatType(c.bytes), c.type) << c.what;
    }
}

TEST(FsLabelTest, EachTestFindsOnlyItsOwnLabel) {
    using Test = bool (*)(std::span<const uint8_t>);
    // The explicit length 5 keeps the zero byte of the ReFS label, both in the sector and in the
    // comparison with own.
    const std::pair<Test, std::string> tests[] = {
        {util::HasFat12Label, "FAT12   "}, {util::HasFat16Label, "FAT16   "},
        {util::HasFat32Label, "FAT32   "}, {util::HasExFatLabel, "EXFAT   "},
        {util::HasNtfsLabel, "NTFS    "},  {util::HasReFsLabel, std::string("ReFS\0", 5)},
    };
    for (const auto& [test, own] : tests) {
        // All 36 pairs are tried, and only the six where a function meets its own label may give
        // true.
        for (const auto& [other, label] : tests) {
            const std::vector<uint8_t> sector = LabelSector(64, 10, label + "xyz");
            EXPECT_EQ(test(sector), label == own) << own << " in a sector with " << label;
        }
    }
}

std::vector<uint8_t> BootSectorOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(512);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read leaves zeros in the rest of the vector. EXPECT is used because gtest's ASSERT
    // macros need a function that returns void.
    EXPECT_EQ(in.gcount(), 512) << path;
    return bytes;
}

TEST(FsLabelTest, BootSectorsOfRealFileSystems) {
    const testsupport::TempDir dir("fslabel");
    struct SCase {
        std::string image;
        std::string size;
        std::vector<std::string> command;
        std::string type;
    };
    const std::string fat12 = dir / "fat12.img", fat16 = dir / "fat16.img", fat32 = dir / "fat32.img",
                      exfat = dir / "exfat.img", ntfs = dir / "ntfs.img";
    // -F means different things here: for mkfs.vfat it sets the FAT width, so the type does not
    // hang on the image size, while for mkntfs it forces work on a plain file that is not a block
    // device.
    const SCase cases[] = {
        {fat12, "2M", {"mkfs.vfat", "-F", "12", fat12}, "FAT12"},
        {fat16, "16M", {"mkfs.vfat", "-F", "16", fat16}, "FAT16"},
        {fat32, "34M", {"mkfs.vfat", "-F", "32", fat32}, "FAT32"},
        {exfat, "8M", {"mkfs.exfat", exfat}, "EXFAT"},
        {ntfs, "8M", {"mkntfs", "-F", "-Q", "-q", ntfs}, "NTFS"},
    };
    for (const SCase& c : cases) {
        // The image must exist at its full size before the tool formats it. ASSERT ends the test
        // at the first tool that fails, since the boot sector would then mean nothing.
        ASSERT_EQ(testsupport::RunCommand({"truncate", "-s", c.size, c.image}).exitCode, 0);
        const testsupport::CommandResult made = testsupport::RunCommand(c.command);
        ASSERT_EQ(made.exitCode, 0) << c.command[0] << ": " << made.err;
        EXPECT_EQ(util::DetectFsType(BootSectorOf(c.image)), c.type) << c.command[0];
    }
}

}  // namespace
