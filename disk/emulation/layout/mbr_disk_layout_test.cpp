/*
 * Checks how master boot records and EBR chains are read, and how sector 0 is rewritten, against
 * in-memory images and one disk made by external tools. MbrImage places entries built by E into a
 * zeroed image, Device wraps the bytes, and Summary flattens the resulting layout into one string,
 * so a table row can hold either an expected layout or a failure text. The last test takes sfdisk
 * and blkid as the reference instead of hand-written numbers, so it needs those programs and
 * mkfs.fat on the machine.
 */
#include "disk/emulation/layout/mbr_disk_layout.h"

#include <gtest/gtest.h>

#include "core/util/little_endian.h"
#include "disk/emulation/layout/testing/layout_test_util.h"
#include "disk/emulation/mbr_structs.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using namespace disklib::layout;
using disklib::emulation::disk::mbr::SPartitionEntry;
using layouttest::Device;

// An image of `sectors` blocks of 512 bytes with the given records: {sector, entries}, each
// written as a boot record with the signature unless `signature` is false.
std::string MbrImage(uint64_t sectors,
                     const std::vector<std::pair<uint64_t, std::vector<SPartitionEntry>>>& records,
                     bool signature = true) {
    // Slots and sectors that no record fills stay zero, so they read as empty entries and
    // unformatted space.
    std::string image(sectors * 512, '\0');
    for (const auto& [sector, entries] : records) {
        auto* at = reinterpret_cast<uint8_t*>(image.data()) + sector * 512;
        // A record has room for four entries: 446 + 4 * 16 = 510, where the two signature bytes
        // start. A fifth would run into them.
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i].Store(at + 446 + 16 * i);
        if (signature) disklib::emulation::disk::mbr::StoreBootSignature(at);
    }
    return image;
}

// Start and count are in sectors. In an EBR the start is relative: a logical partition counts from
// its own EBR, a link from the first EBR of the chain.
SPartitionEntry E(uint8_t type, uint32_t lba, uint32_t count, uint8_t boot = 0) {
    SPartitionEntry entry;
    entry.bootIndicator = boot;
    entry.type = type;
    entry.firstLba = lba;
    entry.blockCount = count;
    return entry;
}

// A missing layout gives "none" and a layout without partitions gives "", so the two stay
// distinct. Offsets and lengths are shown in units of 512 bytes and the type in decimal: type 0x83
// at sector 4 with 2 sectors and the boot flag gives "0:4+2/131*[UNDEFINED] ".
std::string Summary(const CMbrDiskLayout::ptr_t& layout) {
    if (!layout) return "none";
    std::string text;
    for (const SMbrPartition& p : layout->GetPartitions())
        text += std::to_string(p.Number) + ":" + std::to_string(p.Offset / 512) + "+" +
                std::to_string(p.Length / 512) + "/" + std::to_string(p.Type) + (p.Bootable ? "*" : "") +
                "[" + p.FsType + "] ";
    return text;
}

TEST(MbrDiskLayout, ReadsChecksAndNumbersTheEntries) {
    struct Case {
        const char* name;
        std::string image;
        uint32_t sectorSize;
        std::string summary;  // or the failure text
    };
    // In the chain rows the first EBR is at sector 8. Its partition at 2 lands on sector 10; its
    // link of 16 leads to sector 24, where a start of 1 gives 25. A link of 0 therefore returns to
    // sector 8, byte 4096, and closes the loop, while 900 gives sector 908, byte 464896. Starting
    // at LBA 0 counts as an overlap because sector 0 itself is taken, hence the previous end of
    // 512. Later checks pick rows 10 and 12 by index, so new rows belong at the end.
    const std::vector<Case> cases = {
        {"empty device", "", 512, "none"},
        {"sectors below 512", MbrImage(8, {{0, {E(0x83, 1, 1)}}}), 256, "none"},
        {"no boot signature", MbrImage(8, {{0, {E(0x83, 1, 1)}}}, false), 512, "none"},
        {"all entries empty", MbrImage(8, {{0, {}}}), 512, ""},
        {"sector count 0 ignored", MbrImage(8, {{0, {E(0x83, 1, 0), E(0x07, 2, 2)}}}), 512,
         "0:2+2/7[UNDEFINED] "},
        {"numbers in list order", MbrImage(8, {{0, {{}, {}, E(0x83, 4, 2, 0x80)}}}), 512,
         "0:4+2/131*[UNDEFINED] "},
        {"protective entry larger than the disk", MbrImage(8, {{0, {E(0xEE, 1, 0xFFFFFFFF)}}}), 512,
         "0:1+4294967295/238[UNDEFINED] "},
        {"second extended entry", MbrImage(64, {{0, {E(0x05, 8, 8), E(0x0F, 16, 8)}}}), 512,
         "Partition entry 1 (LBA 16) has type 15, but extended boot record is already found at 4096"},
        {"one byte past the end", MbrImage(8, {{0, {E(0x07, 1, 7)}}}).substr(0, 8 * 512 - 1), 512,
         "Partition table entry is out of disk bounds. Partition offset: 512, length: 3584, type: 7"},
        {"starting at LBA 0", MbrImage(8, {{0, {E(0x07, 0, 1)}}}), 512,
         "Partition table has overlapping entries. Partition offset: 0, length: 512, type: 7, previous "
         "partition end: "
         "512"},
        {"equal offsets", MbrImage(8, {{0, {E(0x07, 2, 1), E(0x83, 2, 3)}}}), 512,
         "Partition table has non-unique entries"},
        {"logical partitions after the primaries, not probed",
         MbrImage(64, {{0, {E(0x83, 2, 4), E(0x05, 8, 40)}},
                       {8, {E(0x07, 2, 4), E(0x05, 16, 8)}},
                       {24, {E(0x42, 1, 4)}}}),
         512, "0:2+4/131[UNDEFINED] 1:10+4/7[] 2:25+4/66[] "},
        {"a chain that loops",
         MbrImage(64, {{0, {E(0x05, 8, 40)}},
                       {8, {E(0x07, 2, 4), E(0x05, 16, 8)}},
                       {24, {E(0x07, 1, 4), E(0x05, 0, 8)}}}),
         512, "The extended boot record at offset 4096 is linked a second time."},
        {"a link of another type",
         MbrImage(64, {{0, {E(0x05, 8, 40)}}, {8, {E(0x07, 2, 4), E(0x83, 16, 8)}}}), 512,
         "Unexpected container partition type 131 at offset 4096"},
        {"an EBR beyond the disk",
         MbrImage(64, {{0, {E(0x05, 8, 40)}}, {8, {E(0x07, 2, 4), E(0x05, 900, 8)}}}), 512,
         "The extended boot record at offset 464896 lies beyond the disk (32768 bytes)."},
    };
    for (const Case& c : cases) {
        std::string result;
        const std::string failure = testsupport::FailureOf(
            [&] { result = Summary(CMbrDiskLayout::ReadFromDevice(Device(c.image, c.sectorSize))); });
        // A layout must match exactly, but a failure need only contain the expected text, since
        // the message may carry more context around it.
        if (failure == testsupport::kNoFailure)
            EXPECT_EQ(result, c.summary) << c.name;
        else
            EXPECT_NE(failure.find(c.summary), std::string::npos) << c.name << ": " << failure;
    }
    // Row 12 is the looping chain. Its failure carries this outer message as well as the one about
    // the repeated link that the loop above looked for.
    const std::string chainFailure =
        testsupport::FailureOf([&] { CMbrDiskLayout::ReadFromDevice(Device(cases[12].image)); });
    EXPECT_NE(chainFailure.find("Failed to load extended boot record chain"), std::string::npos)
        << chainFailure;

    // The capture has to exist before the call it observes. Row 10, with equal offsets, makes
    // ReadFromDevice throw; here the same image must give an empty result and exactly one such log
    // line.
    logging::log_capture_t log;
    EXPECT_FALSE(CMbrDiskLayout::TryReadFromDevice(Device(cases[10].image)));
    EXPECT_EQ(log.CountLinesWith(
                  "Failed to parse MBR layout. Disk size: 4096, logical sector size: 512, information: "
                  "memory image"),
              1u);
}

TEST(MbrDiskLayout, RewritesSectorZeroOnlyWhenItIsABootRecord) {
    const auto device = Device(MbrImage(
        8, {{0, {E(0x07, 1, 1, 0x80), E(0x07, 2, 1, 0x00), E(0x07, 3, 1, 0x01), E(0x07, 4, 1, 0x80)}}}));
    // Slot 2 holds 0x01: it is cleared like the others but not returned, because only an exact
    // 0x80 is reported.
    EXPECT_EQ(DisableMbrBootablePartitions(device), (std::vector<uint32_t>{0, 3}));
    for (size_t slot = 0; slot < 4; ++slot)
        EXPECT_EQ(device->bytes[446 + 16 * slot], '\0');
    SetMbrDiskId(device, 0xCAFEF00D);
    EXPECT_EQ(util::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(device->bytes.data()) + 440),
              0xCAFEF00Du);
    // Reading the layout again shows that the signature and the entries survived both rewrites.
    EXPECT_EQ(CMbrDiskLayout::ReadFromDevice(device)->GetDiskId(), 0xCAFEF00Du);

    // The entry is valid and bootable, so the missing signature is the only reason to refuse.
    const auto blank = Device(MbrImage(8, {{0, {E(0x07, 1, 1, 0x80)}}}, false));
    const std::string before = blank->bytes;
    EXPECT_NE(testsupport::FailureOf([&] { SetMbrDiskId(blank, 1); }).find("holds no boot record"),
              std::string::npos);
    EXPECT_NE(
        testsupport::FailureOf([&] { DisableMbrBootablePartitions(blank); }).find("holds no boot record"),
        std::string::npos);
    EXPECT_EQ(blank->bytes, before);
    // Equal bytes alone would not reveal a write that stored the same content again.
    EXPECT_TRUE(blank->writes.empty());
}

TEST(MbrDiskLayout, LdmTestXmlAndIdentifiers) {
    const auto layout =
        CMbrDiskLayout::ReadFromDevice(Device(MbrImage(16, {{0, {E(0x07, 2, 4, 0x80), E(0x42, 8, 4)}}})));
    EXPECT_FALSE(layout->IsLdmPartition(0));
    EXPECT_TRUE(layout->IsLdmPartition(1));
    // Two partitions make 2 the first index past the list, the edge of the range check.
    const std::string failure = testsupport::FailureOf([&] { layout->IsLdmPartition(2); });
    EXPECT_NE(failure.find("Partition size 2 must be lower than 2."), std::string::npos) << failure;
    // The last part is the offset in bytes: sector 8 * 512 = 4096.
    EXPECT_EQ(MakeMbrPartitionId(layout->GetPartitions()[1], 7), "mbr/1/7/4096");
}

// sfdisk makes a dos label with an extended partition and three logical ones; mkfs.fat puts a
// FAT32 file system in the first partition.
TEST(MbrDiskLayout, AgreesWithSfdiskAndBlkidOnAToolMadeDisk) {
    testsupport::TempDir dir("mbrlayout");
    const std::string image = layouttest::NewImage(dir, "dos.img", 64 << 20);
    // Each logical partition starts 2048 sectors after the start of the extended one or the end of
    // the logical one before it, which leaves room for its EBR.
    layouttest::Run({"sfdisk", "-q", image},
                    "label: dos\nlabel-id: 0x1234abcd\n"
                    "start=2048, size=69632, type=c, bootable\n"
                    "start=73728, size=4096, type=42\n"
                    "start=79872, size=40960, type=5\n"
                    "start=81920, size=4096, type=83\n"
                    "start=88064, size=4096, type=7, bootable\n"
                    "start=94208, size=4096, type=83\n");
    // The offset is in sectors and equals the start of the first partition, but the size is in 1
    // KiB blocks: 69632 sectors / 2 = 34816. A larger value would let the file system run past its
    // partition.
    layouttest::Run({"mkfs.fat", "-F", "32", "--offset", "2048", image, "34816"});
    const auto layout = CMbrDiskLayout::ReadFromDevice(Device(disktest::ReadImage(image)));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->GetDiskId(), 0x1234abcdu);
    std::vector<std::string> ours;
    for (const SMbrPartition& p : layout->GetPartitions()) {
        char type[8];
        std::snprintf(type, sizeof type, "%x", p.Type);
        // Must have the form of the SfdiskPartitions lines, with the type in hexadecimal; the
        // first partition gives "2048|69632|c|True||".
        ours.push_back(std::to_string(p.Offset / 512) + "|" + std::to_string(p.Length / 512) + "|" + type +
                       "|" + (p.Bootable ? "True" : "False") + "||");
    }
    std::vector<std::string> theirs = layouttest::SfdiskPartitions(image);
    ASSERT_FALSE(theirs.empty());
    // The first line has no counterpart in the layout. The check above keeps this erase from
    // running on an empty list.
    theirs.erase(theirs.begin());
    // The layout lists the contents of the extended partition but not the partition itself, so its
    // line is dropped. The bars on both sides keep a 5 inside a longer number from matching.
    std::erase_if(theirs, [](const std::string& line) { return line.find("|5|") != std::string::npos; });
    EXPECT_EQ(ours, theirs);
    EXPECT_TRUE(layout->IsLdmPartition(1));
    // Index 2 is the first logical partition, right after the two primaries, as the extended entry
    // takes no number.
    EXPECT_EQ(layout->GetPartitions()[2].FsType, "") << "logical partitions are not probed";

    // blkid takes the offset in bytes: 2048 * 512 = 1048576.
    const std::string probe = layouttest::Run({"blkid", "-p", "-O", "1048576", "-o", "export", image});
    EXPECT_NE(probe.find("TYPE=vfat"), std::string::npos) << probe;
    EXPECT_NE(probe.find("VERSION=" + layout->GetPartitions()[0].FsType), std::string::npos) << probe;
    // Needed besides the comparison with blkid: an empty FsType would leave just "VERSION=" to
    // search for, which any version line satisfies.
    EXPECT_EQ(layout->GetPartitions()[0].FsType, "FAT32");
}

}  // namespace
