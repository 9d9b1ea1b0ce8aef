#include "disk/emulation/emulated_mbr_disk.h"

#include <gtest/gtest.h>

#include "core/util/little_endian.h"
#include "disk/emulation/builtin_boot_program.h"
#include "disk/emulation/mbr_structs.h"
#include "disk/emulation/testing/emulation_test_util.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

using disklib::emulation::CreateEmulatedMbrDisk;
using disklib::emulation::SEmulatedMbrPartition;
using emulationtest::Content;
using emulationtest::ReadBytes;
using namespace disklib::emulation::disk;

using emulationtest::MiB;

io::disk::disk_t::ptr_t MakeMbr(const std::vector<SEmulatedMbrPartition>& partitions,
                                uint32_t diskId = 0x12345678, uint64_t explicitSize = 0,
                                const std::string& bootPath = {}, uint64_t bootLength = 0) {
    return CreateEmulatedMbrDisk(diskId, partitions, nullptr, false, bootPath, 0, bootLength, 512,
                                 explicitSize);
}

mbr::SPartitionEntry EntryOf(const std::string& block, size_t slot) {
    return mbr::SPartitionEntry::Load(reinterpret_cast<const uint8_t*>(block.data()) + mbr::kEntriesOffset +
                                      slot * mbr::kEntrySize);
}

TEST(EmulatedMbrDisk, OneDataPartitionGivesTheBlockZeroItDescribes) {
    const auto content = Content(10 * MiB);
    const auto disk = MakeMbr({{content, MiB, 10 * MiB, 0x83, false}, {}, {}, {}});
    EXPECT_EQ(disk->GetDiskSize(), 22528u * 512);
    const std::string block0 = ReadBytes(*disk, 0, 512);
    EXPECT_EQ(block0.substr(0, 440),
              std::string(mbr::kBuiltInBootProgram.begin(), mbr::kBuiltInBootProgram.end()));
    EXPECT_EQ(block0.substr(0, 7), std::string("\x33\xC0\x8E\xD0\xBC\x00\x7C", 7));
    EXPECT_EQ(util::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(block0.data()) + 440), 0x12345678u);
    mbr::SPartitionEntry expected;
    expected.type = 0x83;
    expected.firstLba = 2048;
    expected.blockCount = 20480;
    EXPECT_EQ(EntryOf(block0, 0), expected);
    EXPECT_EQ(block0.substr(462, 48), std::string(48, '\0'));
    EXPECT_EQ(block0.substr(510), "\x55\xAA");
    EXPECT_EQ(ReadBytes(*disk, 2048 * 512, 64), content->bytes.substr(0, 64));
}

// The extended partition at 2 GiB holds one logical partition 1 MiB after its EBR.
std::vector<SEmulatedMbrPartition> ChainOfEight(const io::disk::disk_t::ptr_t& primary,
                                                const io::disk::disk_t::ptr_t& logical) {
    return {{primary, MiB, 4 * MiB, 0x83, true},
            {nullptr, 2048 * MiB, 16 * MiB, 0x05, false},
            {},
            {},
            {logical, 2049 * MiB, 8 * MiB, 0x83, false},
            {},
            {},
            {}};
}

TEST(EmulatedMbrDisk, ExtendedBootRecordSitsAtTheExtendedStartWithRelativeEntries) {
    const auto logical = Content(8 * MiB, "logical");
    const auto disk = MakeMbr(ChainOfEight(Content(4 * MiB), logical));
    const std::string ebr = ReadBytes(*disk, 4194304ull * 512, 512);
    EXPECT_EQ(util::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(ebr.data()) + 440), 0u);
    EXPECT_EQ(ebr.substr(0, 440),
              std::string(mbr::kBuiltInBootProgram.begin(), mbr::kBuiltInBootProgram.end()));
    EXPECT_EQ(EntryOf(ebr, 0).firstLba, 2048u);
    EXPECT_EQ(EntryOf(ebr, 0).blockCount, 16384u);
    EXPECT_EQ(ebr.substr(510), "\x55\xAA");
    const std::string block0 = ReadBytes(*disk, 0, 512);
    EXPECT_EQ(EntryOf(block0, 1).type, 0x05);
    EXPECT_EQ(EntryOf(block0, 1).firstLba, 4194304u);
    EXPECT_EQ(ReadBytes(*disk, 4196352ull * 512, 32), logical->bytes.substr(0, 32));
}

// A third record links the second EBR: its start counts from the first EBR, the logical
// partition's from its own EBR.
TEST(EmulatedMbrDisk, LinksInTheChainCountFromTheFirstExtendedBootRecord) {
    const auto disk = MakeMbr({{nullptr, MiB, 100 * MiB, 0x0F, false},
                               {},
                               {},
                               {},
                               {Content(MiB), 2 * MiB, MiB, 0x83, false},
                               {nullptr, 10 * MiB, 20 * MiB, 0x05, false},
                               {},
                               {},
                               {Content(MiB), 14 * MiB, MiB, 0x07, false},
                               {},
                               {},
                               {}});
    const std::string first = ReadBytes(*disk, MiB, 512);
    EXPECT_EQ(EntryOf(first, 0).firstLba, 2048u);
    EXPECT_EQ(EntryOf(first, 1).firstLba, 18432u) << "the second EBR's block minus the first EBR's";
    const std::string second = ReadBytes(*disk, 10 * MiB, 512);
    EXPECT_EQ(EntryOf(second, 0).type, 0x07);
    EXPECT_EQ(EntryOf(second, 0).firstLba, 8192u);
    EXPECT_EQ(second.substr(510), "\x55\xAA");
}

TEST(EmulatedMbrDisk, RefusesListsAndPartitionsItCannotDescribe) {
    const auto device = Content(MiB);
    struct Case {
        const char* name;
        std::vector<SEmulatedMbrPartition> partitions;
        uint64_t explicitSize;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, 0, "partitions.empty()"},
        {"five records",
         {{device, MiB, MiB, 0x83, false}, {}, {}, {}, {}},
         0,
         "partitions.size() % RecsPerTable"},
        {"logical partition on its EBR's block",
         {{nullptr, MiB, 10 * MiB, 0x05, false}, {}, {}, {}, {device, MiB, MiB, 0x83, false}, {}, {}, {}},
         0,
         "Cannot aggregate overlapping disks"},
        {"explicit size below the content",
         {{device, MiB, MiB, 0x83, false}, {}, {}, {}},
         2 * MiB - 512,
         "Invalid explicit disk size. Explicit size LBA: [4095]. Disk content size LBA: [4096]."},
        {"start at block 2^32",
         {{nullptr, (1ull << 32) * 512, MiB, 0x83, false}, {}, {}, {}},
         0,
         "Partition record 0 cannot be described by an MBR entry: its start is 4294967296 blocks."},
        {"2^32 blocks long",
         {{nullptr, MiB, (1ull << 32) * 512, 0x83, false}, {}, {}, {}},
         0,
         "Partition record 0 cannot be described by an MBR entry: its length is 4294967296 blocks."},
    };
    for (const Case& c : cases) {
        const std::string failure = testsupport::FailureOf([&] { MakeMbr(c.partitions, 1, c.explicitSize); });
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
    }
    // The content ends at block 4096; an explicit size is cut to whole blocks.
    EXPECT_EQ(MakeMbr(cases[3].partitions, 1, 4097 * 512 + 100)->GetDiskSize(), 4097u * 512)
        << "an explicit size is cut to whole blocks";
}

TEST(EmulatedMbrDisk, UnusedRecordsKeepTheirDeviceOffTheDisk) {
    const auto hidden = Content(MiB, "hidden");
    const auto disk =
        MakeMbr({{Content(MiB), MiB, MiB, 0x83, false}, {hidden, 4 * MiB, MiB, 0x00, false}, {}, {}});
    EXPECT_EQ(disk->GetDiskSize(), 2 * MiB);
    EXPECT_EQ(ReadBytes(*disk, 0, 512).substr(462, 16), std::string(16, '\0'));
    EXPECT_TRUE(hidden->calls.empty());
}

TEST(EmulatedMbrDisk, BootCodeFileGivesTheFirstBlocksExceptTheEntries) {
    testsupport::TempDir dir("mbrboot");
    const std::string code = disktest::Pattern(MiB);
    const std::string path = dir.WriteFile("boot.img", code);
    const auto disk = MakeMbr({{Content(MiB), MiB, MiB, 0x83, true}, {}, {}, {}}, 7, 0, path, MiB);
    const std::string start = ReadBytes(*disk, 0, MiB);
    EXPECT_EQ(start.substr(0, 446), code.substr(0, 446));
    EXPECT_EQ(EntryOf(start, 0).bootIndicator, 0x80);
    EXPECT_EQ(start.substr(510), code.substr(510)) << "signature and the blocks after it are the file's";

    EXPECT_EQ(testsupport::FailureOf([&] {
                  MakeMbr({{Content(MiB), 1000 * 512, MiB, 0x83, false}, {}, {}, {}}, 7, 0, path, MiB);
              }),
              "Cannot aggregate overlapping disks");

    const std::string shortFailure = testsupport::FailureOf([&] {
        MakeMbr({{Content(MiB), MiB, MiB, 0x83, false}, {}, {}, {}}, 7, 0, path, 511);
    });
    EXPECT_NE(shortFailure.find("Invalid boot record length [511]."), std::string::npos) << shortFailure;
    EXPECT_NE(shortFailure.find("Unable to create LinuxBootRecord."), std::string::npos) << shortFailure;

    const std::string tooLong = testsupport::FailureOf([&] {
        MakeMbr({{Content(MiB), 4 * MiB, MiB, 0x83, false}, {}, {}, {}}, 7, 0, path, 2 * MiB);
    });
    EXPECT_NE(tooLong.find("Unable to read LinuxBootRecord from device [" + path + "]."), std::string::npos)
        << tooLong;
    const std::string missing = testsupport::FailureOf([&] {
        MakeMbr({{Content(MiB), 4 * MiB, MiB, 0x83, false}, {}, {}, {}}, 7, 0, dir / "none", 512);
    });
    EXPECT_NE(missing.find("Unable to read LinuxBootRecord from device"), std::string::npos) << missing;
}

TEST(EmulatedMbrDisk, EmptyBootCodeIsLoggedAndMakesBlockZeroUnreadable) {
    logging::log_capture_t log;
    testsupport::TempDir dir("mbrboot");
    const std::string path = dir.WriteFile("boot.img", std::string(512, 'x'));
    const auto disk = MakeMbr({{Content(MiB), MiB, MiB, 0x83, false}, {}, {}, {}}, 7, 0, path, 0);
    EXPECT_EQ(log.CountLinesWith("LinuxBootRecord is empty."), 1u);
    const std::string failure = testsupport::FailureOf([&] { ReadBytes(*disk, 0, 512); });
    EXPECT_NE(failure.find("LinuxBootRecord: Unable to read data."), std::string::npos) << failure;
    EXPECT_NE(failure.find("holds [0] bytes"), std::string::npos) << failure;
}

// sfdisk, parted and blkid read the dumped image as the disk was built.
TEST(EmulatedMbrDisk, OutsideToolsAgreeOnTheDump) {
    testsupport::TempDir dir("mbrdump");
    const std::string image = dir / "mbr.img";
    disktest::DumpDiskToSparseFile(*MakeMbr(ChainOfEight(Content(4 * MiB), Content(8 * MiB)), 0xA1B2C3D4),
                                   image, 4 * MiB);
    const std::vector<std::string> sfdisk = emulationtest::SfdiskView(image);
    const std::vector<std::string> expected = {"dos|0xa1b2c3d4", "2048|8192|83|True|",
                                               "4194304|32768|5|False|", "4196352|16384|83|False|"};
    EXPECT_EQ(sfdisk, expected);

    const auto dump = testsupport::RunCommand({"sfdisk", "-d", image});
    EXPECT_NE(dump.out.find(image + "5 : start=     4196352, size=       16384, type=83"), std::string::npos)
        << dump.out;

    const auto parted = testsupport::RunCommand({"parted", "-s", image, "unit", "s", "print"});
    EXPECT_EQ(parted.exitCode, 0) << parted.err;
    EXPECT_NE(parted.out.find("Partition Table: msdos"), std::string::npos) << parted.out;
    EXPECT_NE(parted.out.find(" 5      4196352s  4212735s  16384s  logical"), std::string::npos)
        << parted.out;
    EXPECT_EQ(emulationtest::BlkidView(image), "dos|a1b2c3d4");
}

}  // namespace
