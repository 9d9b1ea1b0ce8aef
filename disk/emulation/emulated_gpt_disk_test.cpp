#include "disk/emulation/emulated_gpt_disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "disk/emulation/gpt_pieces.h"
#include "disk/emulation/gpt_structs.h"
#include "disk/emulation/mbr_structs.h"
#include "disk/emulation/testing/emulation_test_util.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

using disklib::emulation::CreateEmulatedGptDisk;
using disklib::emulation::SEmulatedGptPartition;
using emulationtest::Content;
using emulationtest::ReadBytes;
using namespace disklib::emulation::disk;

using emulationtest::MiB;
const guid::guid_t kDiskGuid = guid::guid_t::Parse("{6E1F4A0B-2C3D-4E5F-8899-AABBCCDDEEFF}");
const guid::guid_t kLinuxData = guid::guid_t::Parse("{0FC63DAF-8483-4772-8E79-3D69D8477DE4}");
const guid::guid_t kBasicData = guid::guid_t::Parse("{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}");

SEmulatedGptPartition Partition(uint64_t offset, uint64_t length, uint64_t number = 0,
                                const io::disk::disk_t::ptr_t& device = {}) {
    SEmulatedGptPartition partition;
    partition.uniqueGuid = guid::guid_t::Create();
    partition.typeGuid = kLinuxData;
    partition.device = device;
    partition.offset = offset;
    partition.length = length;
    partition.number = number;
    return partition;
}

gpt::SHeader HeaderAt(io::disk::disk_t& disk, uint64_t block, uint32_t blockSize) {
    const std::string bytes = ReadBytes(disk, block * blockSize, blockSize);
    return gpt::SHeader::Load(reinterpret_cast<const uint8_t*>(bytes.data()));
}

TEST(EmulatedGptDisk, PlacesTheTablesWhereTheBlockSizeSays) {
    struct Case {
        uint32_t blockSize;
        uint64_t explicitLength;
        uint64_t diskSize, firstUsable, lastUsable, backupArray, lastLba;
    };
    const Case cases[] = {
        {512, 0, 2114048, 34, 4095, 4096, 4128},
        {4096, 0, 2117632, 6, 511, 512, 516},
        {512, 2114048, 2114048, 34, 4095, 4096, 4128},
        {512, 10485760, 10485760, 34, 20446, 20447, 20479},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blockSize) + "/" + std::to_string(c.explicitLength));
        const auto device = Content(MiB);
        const auto disk = CreateEmulatedGptDisk(kDiskGuid, {Partition(MiB, MiB, 0, device)}, nullptr, false,
                                                c.blockSize, c.explicitLength);
        EXPECT_EQ(disk->GetDiskSize(), c.diskSize);
        EXPECT_EQ(disk->GetLogicalSectorSize(), c.blockSize);
        const gpt::SHeader primary = HeaderAt(*disk, 1, c.blockSize);
        const gpt::SHeader backup = HeaderAt(*disk, c.lastLba, c.blockSize);
        EXPECT_EQ(primary.signature, gpt::kSignature);
        EXPECT_EQ(primary.myLba, 1u);
        EXPECT_EQ(primary.alternateLba, c.lastLba);
        EXPECT_EQ(primary.entriesLba, 2u);
        EXPECT_EQ(backup.myLba, c.lastLba);
        EXPECT_EQ(backup.alternateLba, 1u);
        EXPECT_EQ(backup.entriesLba, c.backupArray);
        for (const gpt::SHeader& header : {primary, backup}) {
            EXPECT_EQ(header.firstUsableLba, c.firstUsable);
            EXPECT_EQ(header.lastUsableLba, c.lastUsable);
            EXPECT_EQ(header.diskGuid, kDiskGuid);
        }
        EXPECT_EQ(primary.entriesCrc, backup.entriesCrc);
        EXPECT_NE(primary.headerCrc, backup.headerCrc);
        const std::string headerBlock = ReadBytes(*disk, c.blockSize, c.blockSize);
        EXPECT_EQ(headerBlock.substr(92), std::string(c.blockSize - 92, '\0'));
        const std::string array = ReadBytes(*disk, 2ull * c.blockSize, gpt::kEntryArraySize);
        EXPECT_EQ(gpt::Crc32(array.data(), array.size()), primary.entriesCrc);
        EXPECT_EQ(ReadBytes(*disk, c.backupArray * c.blockSize, gpt::kEntryArraySize), array);
        EXPECT_EQ(ReadBytes(*disk, MiB, 100), device->bytes.substr(0, 100));

        const std::string protective = ReadBytes(*disk, 0, 512);
        mbr::SPartitionEntry expected;
        expected.type = 0xEE;
        expected.firstLba = 1;
        expected.blockCount = 0xFFFFFFFF;
        EXPECT_EQ(mbr::SPartitionEntry::Load(reinterpret_cast<const uint8_t*>(protective.data()) + 446),
                  expected);
        EXPECT_EQ(protective.substr(440, 4), std::string(4, '\0'));
        EXPECT_EQ(protective.substr(462, 48), std::string(48, '\0'));
    }
}

TEST(EmulatedGptDisk, NumbersPartitionsAroundExplicitNumbers) {
    const auto disk = CreateEmulatedGptDisk(
        kDiskGuid,
        {Partition(MiB, MiB), Partition(2 * MiB, MiB, 3), Partition(3 * MiB, MiB), Partition(4 * MiB, MiB)},
        nullptr, false, 512);
    const std::string array = ReadBytes(*disk, 1024, gpt::kEntryArraySize);
    const auto entry = [&](size_t number) {
        return gpt::SEntry::Load(reinterpret_cast<const uint8_t*>(array.data()) +
                                 (number - 1) * gpt::kEntrySize);
    };
    EXPECT_EQ(entry(1).firstLba, 2048u);
    EXPECT_EQ(entry(3).firstLba, 4096u);
    EXPECT_EQ(entry(2).firstLba, 6144u);
    EXPECT_EQ(entry(4).firstLba, 8192u);
    EXPECT_EQ(entry(4).lastLba, 10239u);
    EXPECT_FALSE(entry(5).IsUsed());
}

TEST(EmulatedGptDisk, RefusesWhatWouldCorruptTheTable) {
    std::vector<SEmulatedGptPartition> many;
    for (uint64_t i = 0; i < 129; ++i)
        many.push_back(Partition((i + 1) * MiB, MiB));
    std::vector<SEmulatedGptPartition> full;
    for (uint64_t i = 0; i < 128; ++i)
        full.push_back(Partition((i + 1) * MiB, MiB, i + 1));
    full.push_back(Partition(200 * MiB, MiB));
    struct Case {
        const char* name;
        std::vector<SEmulatedGptPartition> partitions;
        uint32_t blockSize;
        uint64_t explicitLength;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"unaligned offset", {Partition(1000, 1024)}, 512, 0, "Offset ('1000') is not aligned: 1000."},
        {"unaligned length", {Partition(MiB, 1000)}, 512, 0, "Length ('1000') is not aligned."},
        {"device larger than the partition",
         {Partition(MiB, MiB, 0, Content(MiB + 512))},
         512,
         0,
         "Length ('1048576') is less than the size of the underlying device ('1049088')."},
        {"explicit length one block short",
         {Partition(MiB, MiB)},
         512,
         2113536,
         "Invalid explicit disk length."},
        {"explicit length below the tables",
         {Partition(MiB, MiB)},
         512,
         512,
         "Invalid explicit disk length."},
        {"duplicate numbers",
         {Partition(MiB, MiB, 2), Partition(2 * MiB, MiB, 2)},
         512,
         0,
         "Found duplicate partition number [2] in one GPT table."},
        {"number 129",
         {Partition(MiB, MiB, 129)},
         512,
         0,
         "Explicitly specified GPT partition number [129] is greater than maximum allowed number [128]."},
        {"129 partitions", many, 512, 0, "Partition count [129] is greater than maximum allowed count [128]"},
        {"no free number", full, 512, 0, "Partition count [129]"},
        {"inside the entry array",
         {Partition(16 * 512, MiB)},
         512,
         0,
         "The GPT partition at offset 8192 starts before the first usable byte 17408."},
        {"overlapping partitions without devices",
         {Partition(2 * MiB, MiB), Partition(MiB, MiB + 512)},
         512,
         0,
         "The GPT partition at offset 1048576 overlaps another partition."},
        {"empty partition", {Partition(MiB, 0)}, 512, 0, "The GPT partition at offset 1048576 is empty"},
        {"block size 1024 at 4096 alignment",
         {Partition(MiB, MiB)},
         300,
         0,
         "An emulated GPT disk cannot use blocks of 300 bytes."},
    };
    for (const Case& c : cases) {
        const std::string failure = testsupport::FailureOf([&] {
            CreateEmulatedGptDisk(kDiskGuid, c.partitions, nullptr, false, c.blockSize, c.explicitLength);
        });
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
    }
    // Partitions that only touch, and one larger than its device, are fine.
    const auto disk = CreateEmulatedGptDisk(
        kDiskGuid, {Partition(MiB, MiB, 0, Content(512)), Partition(2 * MiB, MiB)}, nullptr, false, 512);
    EXPECT_EQ(ReadBytes(*disk, MiB + 512, 512), std::string(512, '\0'));
}

TEST(GptPieces, TransfersStopAtThePieceAndRefuseAnotherBlockSize) {
    const auto table = boost::make_shared<gpt::CPartitionTable>(std::vector<SEmulatedGptPartition>{}, 512);
    gpt::CHeader header(CLba(512, 1), CLba(512, 9), kDiskGuid, CLba(512, 2), CLba(512, 34), CLba(512, 8),
                        table);
    std::string buffer(1024, 'x');
    header.Read(CLba(512, 0), buffer.data(), 2);
    EXPECT_EQ(buffer.substr(0, 8), "EFI PART");
    EXPECT_EQ(buffer.substr(512), std::string(512, 'x')) << "the rest of a longer request is left alone";
    std::string untouched(512, 'y');
    header.Read(CLba(512, 1), untouched.data(), 1);
    EXPECT_EQ(untouched, std::string(512, 'y'));
    EXPECT_EQ(table->GetSizeLba(), 32u);
    EXPECT_EQ(testsupport::FailureOf([&] { header.Read(CLba(4096, 0), buffer.data(), 1); }),
              "GPT header: the request counts in blocks of 4096 bytes, the piece in blocks of 512.");
    EXPECT_EQ(testsupport::FailureOf([&] { table->Write(CLba(4096, 0), buffer.data(), 1); }),
              "GPT partition table: the request counts in blocks of 4096 bytes, the piece in blocks of 512.");
}

TEST(EmulatedGptDisk, BootCodeFileGivesTheProtectiveRecordAroundItsEntry) {
    testsupport::TempDir dir("gptboot");
    const std::string code = disktest::Pattern(4096);
    const std::string path = dir.WriteFile("boot.img", code);
    const auto disk = CreateEmulatedGptDisk(kDiskGuid, {Partition(MiB, MiB)}, nullptr, false, 512, path, 0);
    const std::string protective = ReadBytes(*disk, 0, 512);
    EXPECT_EQ(protective.substr(0, 446), code.substr(0, 446));
    EXPECT_EQ(static_cast<uint8_t>(protective[446 + 4]), 0xEE);
    EXPECT_EQ(protective.substr(510), code.substr(510, 2));
}

// The outside tools read the dump as it was built: sfdisk's view, sgdisk's verification, parted
// and blkid.
TEST(EmulatedGptDisk, OutsideToolsAgreeOnTheDump) {
    testsupport::TempDir dir("gptdump");
    const std::string image = dir / "gpt.img";
    auto first = Partition(MiB, 2 * MiB, 0, Content(2 * MiB));
    auto second = Partition(4 * MiB, 3 * MiB, 5);
    second.typeGuid = kBasicData;
    disktest::DumpDiskToSparseFile(*CreateEmulatedGptDisk(kDiskGuid, {first, second}, nullptr, false, 512),
                                   image);
    const std::vector<std::string> expected = {
        "gpt|" + kDiskGuid.ToUnbracedString() + "|34|14335",
        "2048|4096|0FC63DAF-8483-4772-8E79-3D69D8477DE4|False|" + first.uniqueGuid.ToUnbracedString(),
        "8192|6144|EBD0A0A2-B9E5-4433-87C0-68B6B72699C7|False|" + second.uniqueGuid.ToUnbracedString()};
    std::vector<std::string> upper = expected;
    for (std::string& line : upper)
        for (char& ch : line)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::vector<std::string> seen = emulationtest::SfdiskView(image);
    for (std::string& line : seen)
        for (char& ch : line)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(seen, upper);

    const auto dump = testsupport::RunCommand({"sfdisk", "-d", image});
    EXPECT_NE(dump.out.find(image + "5 : start=        8192, size=        6144"), std::string::npos)
        << dump.out;

    const auto verify = testsupport::RunCommand({"sgdisk", "-v", image});
    EXPECT_NE(verify.out.find("No problems found."), std::string::npos) << verify.out << verify.err;

    const auto parted = testsupport::RunCommand({"parted", "-s", image, "unit", "s", "print"});
    EXPECT_NE(parted.out.find("Partition Table: gpt"), std::string::npos) << parted.out;
    EXPECT_NE(parted.out.find(" 5      8192s  14335s  6144s"), std::string::npos) << parted.out;
    EXPECT_EQ(emulationtest::BlkidView(image), "gpt|" + kDiskGuid.ToUnbracedString());
}

// At 4096-byte blocks the tools need a device that says so: a loop device with that sector size.
TEST(EmulatedGptDisk, OutsideToolsReadFourKiBBlocksThroughALoopDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
    testsupport::TempDir dir("gpt4k");
    const std::string image = dir / "gpt4k.img";
    disktest::DumpDiskToSparseFile(
        *CreateEmulatedGptDisk(kDiskGuid, {Partition(MiB, 2 * MiB, 0, Content(MiB))}, nullptr, false, 4096),
        image);
    const auto attach =
        testsupport::RunCommand({"losetup", "--find", "--show", "--sector-size", "4096", image});
    if (attach.exitCode != 0) GTEST_SKIP() << "no loop device could be had: " << attach.err;
    const std::string loop = attach.out.substr(0, attach.out.find('\n'));
    const std::vector<std::string> seen = emulationtest::SfdiskView(loop);
    const auto verify = testsupport::RunCommand({"sgdisk", "-v", loop});
    testsupport::RunCommand({"losetup", "-d", loop});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(seen[0].size() - 6), "|6|767");
    EXPECT_EQ(seen[1].substr(0, 9), "256|512|0");
    EXPECT_NE(verify.out.find("No problems found."), std::string::npos) << verify.out << verify.err;
}

}  // namespace
