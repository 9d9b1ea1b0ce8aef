#include "disk/emulation/layout/gpt_disk_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/util/little_endian.h"
#include "disk/emulation/gpt_structs.h"
#include "disk/emulation/layout/testing/layout_test_util.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using namespace disklib::layout;
namespace gptfmt = disklib::emulation::disk::gpt;
using layouttest::Device;

constexpr uint64_t kGptImageSize = 16 << 20;

// sgdisk makes a GPT with an EFI system partition, LDM partitions (by type and by name), names
// with non-ASCII and non-BMP characters, and gaps in the entry numbers.
struct ToolGpt {
    ToolGpt() : dir("gptlayout") {
        image = layouttest::NewImage(dir, "gpt.img", kGptImageSize);
        layouttest::Run({"sgdisk", "-o",
                         "-U",     "11111111-2222-3333-4444-555555555555",
                         "-n",     "1:2048:+1M",
                         "-t",     "1:C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
                         "-c",     "1:EFI é",
                         "-n",     "3:0:+1M",
                         "-t",     "3:5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",
                         "-c",     "3:ü😀x",
                         "-n",     "5:0:+2M",
                         "-t",     "5:AF9B60A0-1431-4F62-BC68-3311714A69AD",
                         "-c",     "5:LDM data partition",
                         "-n",     "6:0:+1s",
                         "-t",     "6:0FC63DAF-8483-4772-8E79-3D69D8477DE4",
                         image});
    }
    boost::shared_ptr<layouttest::MemoryDevice> Load() const { return Device(disktest::ReadImage(image)); }
    void Store(const layouttest::MemoryDevice& device) const { disktest::WriteImage(image, device.bytes); }

    testsupport::TempDir dir;
    std::string image;
};

std::vector<std::string> OurView(const CGptDiskLayout& layout) {
    std::vector<std::string> lines = {layouttest::Upper(layout.GetDiskId().ToUnbracedString())};
    for (const SGptPartition& p : layout.GetPartitions())
        lines.push_back(std::to_string(p.Offset / 512) + "|" + std::to_string(p.Length / 512) + "|" +
                        layouttest::Upper(p.TypeId.ToUnbracedString()) + "|False|" +
                        layouttest::Upper(p.Guid.ToUnbracedString()) + "|" + p.Name);
    return lines;
}

TEST(GptDiskLayout, AgreesWithSfdiskOnAToolMadeDisk) {
    ToolGpt gpt;
    const auto layout = CGptDiskLayout::ReadFromDevice(gpt.Load());
    ASSERT_TRUE(layout);
    EXPECT_EQ(OurView(*layout), layouttest::SfdiskPartitions(gpt.image));
    std::vector<uint32_t> numbers;
    for (const SGptPartition& p : layout->GetPartitions())
        numbers.push_back(p.Number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 2, 4, 5}));
    EXPECT_EQ(layout->GetPartitions()[3].Length, 512u) << "a one-sector partition";
    EXPECT_FALSE(layout->IsLdmPartition(0));
    EXPECT_TRUE(layout->IsLdmPartition(1)) << "by type";
    EXPECT_TRUE(layout->IsLdmPartition(2)) << "by name";
    EXPECT_EQ(MakeGptPartitionId(layout->GetPartitions()[0]),
              "gpt/0/" + layout->GetPartitions()[0].Guid.ToString());
}

std::string Region(const std::string& bytes, uint64_t offset, uint64_t size) {
    return bytes.substr(offset, size);
}

TEST(GptDiskLayout, RewritesChangeOnlyWhatTheyAreFor) {
    ToolGpt gpt;
    const auto device = gpt.Load();
    const std::string before = device->bytes;
    const auto original = CGptDiskLayout::ReadFromDevice(device);
    const guid::guid_t newDisk = guid::guid_t::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    const guid::guid_t newPart = guid::guid_t::Parse("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    const guid::guid_t oldPart = original->GetPartitions()[1].Guid;
    const guid::guid_t efi = original->GetPartitions()[0].Guid;

    SetGptDiskId(device, newDisk);
    SetGptPartitionGuid(device, oldPart, newPart);
    EXPECT_EQ(DisableGptBootablePartitions(device), std::vector<guid::guid_t>{efi});
    gpt.Store(*device);

    const std::string verify = layouttest::Run({"sgdisk", "-v", gpt.image});
    EXPECT_NE(verify.find("No problems found."), std::string::npos) << verify;
    const std::vector<std::string> view = layouttest::SfdiskPartitions(gpt.image);
    ASSERT_EQ(view.size(), 5u) << testing::PrintToString(view);
    EXPECT_NE(view[1].find("|00000000-0000-0000-0000-000000000000|"), std::string::npos)
        << "the EFI type is gone";
    EXPECT_EQ(view[0], "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    EXPECT_NE(view[2].find("|12345678-9ABC-DEF0-1234-56789ABCDEF0|ü😀x"), std::string::npos) << view[2];

    // Every entry byte except the EFI entry's type and the changed unique GUID is as it was, in
    // both arrays; the backup array sits just before the last 1 + 32 sectors' header.
    for (uint64_t arrayOffset : {uint64_t{1024}, kGptImageSize - 33 * 512}) {
        std::string expected = Region(before, arrayOffset, gptfmt::kEntryArraySize);
        std::fill_n(expected.begin(), 16, '\0');
        const auto bytes = newPart.ToMsByteOrder();
        std::copy(bytes.begin(), bytes.end(), expected.begin() + 2 * 128 + 16);
        EXPECT_EQ(Region(device->bytes, arrayOffset, gptfmt::kEntryArraySize), expected) << arrayOffset;
    }
}

TEST(GptDiskLayout, BrokenSecondaryArrayLeavesTheSecondaryAsItWas) {
    ToolGpt gpt;
    const auto device = gpt.Load();
    const uint64_t backupArray = kGptImageSize - 33 * 512;
    device->bytes[backupArray + 5000] ^= 0x5A;
    const std::string backupBefore = device->bytes.substr(backupArray);
    logging::log_capture_t log;
    SetGptDiskId(device, guid::guid_t::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));
    EXPECT_EQ(device->bytes.substr(backupArray), backupBefore);
    EXPECT_EQ(log.CountLinesWith("Invalid secondary GPT partition entry array checksum"), 1u);
    EXPECT_EQ(log.CountLinesWith(
                  "Secondary GPT partition entry array and secondary GPT Header will not be modified"),
              1u);
    EXPECT_EQ(log.CountLinesWith("Primary GPT HDR:   45464920504152540000010"), 1u);
    EXPECT_EQ(CGptDiskLayout::ReadFromDevice(device)->GetDiskId(),
              guid::guid_t::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));

    // A damaged primary array stops the rewrite before anything is written.
    const auto broken = gpt.Load();
    broken->bytes[1024 + 7] ^= 1;
    const std::string failure = testsupport::FailureOf([&] { SetGptDiskId(broken, guid::guid_t::Create()); });
    EXPECT_NE(failure.find("Invalid primary GPT partition entry array checksum"), std::string::npos)
        << failure;
    EXPECT_NE(failure.find("Failed to update GPT disk identifiers."), std::string::npos) << failure;
    EXPECT_TRUE(broken->writes.empty());
}

// Changes one header field of the primary GPT and seals it again.
void EditPrimary(layouttest::MemoryDevice& device, size_t offset, uint64_t value, unsigned width,
                 bool reseal = true) {
    auto* header = reinterpret_cast<uint8_t*>(device.bytes.data()) + device.sector;
    util::WriteLittleEndian(header + offset, value, width);
    const uint32_t size = util::ReadLittleEndian32(header + 12);
    if (reseal && size >= gptfmt::kHeaderSize && size <= device.sector)
        util::WriteLittleEndian32(header + 16, gptfmt::SHeader::ComputeCrc(header, size));
}

TEST(GptDiskLayout, RefusesDamagedHeadersAndEntries) {
    ToolGpt gpt;
    const std::string image = disktest::ReadImage(gpt.image);
    const uint64_t lbaCount = kGptImageSize / 512;
    struct Edit {
        size_t offset;
        uint64_t value;
        unsigned width;
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"bad header CRC", {{16, 1, 4}}, "Invalid GPT header checksum: 00000001"},
        {"header size 91", {{12, 91, 4}}, "Invalid GPT header size: 91"},
        {"header size above the sector", {{12, 513, 4}}, "Invalid GPT header size: 513"},
        {"revision 1.1", {{8, 0x00010001, 4}}, "Unexpected GPT revision: 65537"},
        {"entry size 256", {{84, 256, 4}}, "Invalid GPT partition entry size: 256"},
        {"not at LBA 1", {{24, 2, 8}}, "Invalid primary GPT header location: 2"},
        {"alternate LBA at the LBA count",
         {{32, lbaCount, 8}},
         "Secondary GPT header LBA " + std::to_string(lbaCount) + " exceeds the size of the disk (" +
             std::to_string(kGptImageSize) + ")"},
        {"array reaching the first usable LBA",
         {{40, 33, 8}},
         "Invalid GPT header values: first usable LBA 33, last usable LBA " + std::to_string(lbaCount - 34) +
             ", partition entry LBA 2"},
        {"last usable LBA on the last LBA", {{48, lbaCount - 1, 8}}, "Invalid GPT header values"},
        {"entry count beyond any array",
         {{80, 1u << 30, 4}},
         "Invalid GPT partition entry count: 1073741824"},
        {"array beyond the disk",
         {{72, lbaCount - 8, 8}, {40, lbaCount - 4, 8}, {48, lbaCount - 3, 8}},
         "Invalid GPT header values"},
    };
    for (const Case& c : cases) {
        const auto device = Device(image);
        for (const Edit& edit : c.edits)
            EditPrimary(*device, edit.offset, edit.value, edit.width, c.edits.front().offset != 16);
        const std::string failure = testsupport::FailureOf([&] { CGptDiskLayout::ReadFromDevice(device); });
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
        EXPECT_NE(failure.find("Failed to parse GPT disk layout"), std::string::npos) << c.name;
    }

    logging::log_capture_t log;
    const auto shortAlternate = Device(image);
    EditPrimary(*shortAlternate, 32, lbaCount - 2, 8);
    EXPECT_TRUE(CGptDiskLayout::ReadFromDevice(shortAlternate));
    EXPECT_EQ(log.CountLinesWith("Secondary GPT header LBA " + std::to_string(lbaCount - 2) +
                                 " is less than expected (" + std::to_string(lbaCount - 1) + ")"),
              1u);

    EXPECT_EQ(testsupport::FailureOf([&] { CGptDiskLayout::ReadFromDevice(Device(image, 64)); }),
              "Invalid device sector size 64\n--tr:Failed to parse GPT disk layout")
        << "before anything is read";

    // Entry 0 ending one sector before it starts; the array CRC is made to match.
    const auto reversed = Device(image);
    auto* entry = reinterpret_cast<uint8_t*>(reversed->bytes.data()) + 1024;
    util::WriteLittleEndian64(entry + 40, util::ReadLittleEndian64(entry + 32) - 1);
    EditPrimary(*reversed, 88, gptfmt::Crc32(reversed->bytes.data() + 1024, gptfmt::kEntryArraySize), 4);
    const std::string failure = testsupport::FailureOf([&] { CGptDiskLayout::ReadFromDevice(reversed); });
    EXPECT_NE(failure.find("Invalid starting/ending LBA for GPT partition entry 0 (2048:2047)"),
              std::string::npos)
        << failure;

    EXPECT_FALSE(CGptDiskLayout::ReadFromDevice(Device(std::string(4096, '\0')))) << "no signature, no GPT";
}

// The CRCs of both GPTs of an image as Python's zlib computes them: "ok" when every stored one
// matches, else the first that does not.
std::string PythonCrcVerdict(const std::string& image) {
    const auto result = testsupport::RunPython(R"(import struct, sys, zlib
b = open(sys.argv[1], "rb").read()
for lba in (1, len(b) // 512 - 1):
    h = bytearray(b[lba * 512:lba * 512 + 92])
    stored = struct.unpack_from("<I", h, 16)[0]
    struct.pack_into("<I", h, 16, 0)
    entries, count, size, array_crc = struct.unpack_from("<QIII", h, 72)
    if zlib.crc32(bytes(h)) != stored:
        print("header CRC at LBA", lba); sys.exit()
    if zlib.crc32(b[entries * 512:entries * 512 + count * size]) != array_crc:
        print("array CRC of header at LBA", lba); sys.exit()
print("ok")
)",
                                               {image});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
}

// Entries moved so that they overlap, or reach outside the usable area, in both arrays with every
// CRC sealed again (Python agrees), so that only the range rules can refuse them; sgdisk sees the
// same problem. The tool's disk has entries 0 (2048:4095), 2 (4096:6143), 4 (6144:10239) and 5
// (10240:10240); the usable area is 34 to 32734.
TEST(GptDiskLayout, RefusesEntriesThatOverlapOrLeaveTheUsableArea) {
    ToolGpt gpt;
    const std::string image = disktest::ReadImage(gpt.image);
    const uint64_t lbaCount = kGptImageSize / 512;
    struct Move {
        uint32_t entry;
        uint64_t first;
        uint64_t last;
    };
    struct Case {
        const char* name;
        std::vector<Move> moves;
        std::string failure;  // empty: the layout reads
        std::string sgdisk;   // what sgdisk -v says of it
    };
    const std::string overlap = "Partition table has overlapping entries. GPT partition entry ";
    const std::vector<Case> cases = {
        {"entry 2 starting on entry 0's last sector",
         {{2, 4095, 6143}},
         overlap + "2 (4095:6143) overlaps entry 0 (2048:4095)",
         "partitions 3 and 1 overlap"},
        {"entry 5 inside entry 4",
         {{5, 8000, 8000}},
         overlap + "5 (8000:8000) overlaps entry 4 (6144:10239)",
         "partitions 6 and 5 overlap"},
        {"entry 0 reaching over entries 2 and 4",
         {{0, 2048, 9000}},
         overlap + "2 (4096:6143) overlaps entry 0 (2048:9000)",
         "partitions 3 and 1 overlap"},
        {"entries 0 and 2 on the same sectors",
         {{2, 2048, 4095}},
         overlap + "2 (2048:4095) overlaps entry 0 (2048:4095)",
         "partitions 3 and 1 overlap"},
        {"entry 4 moved before entry 0, still apart", {{4, 1000, 2047}}, "", "No problems found."},
        {"entry 5 ending one past the last usable LBA",
         {{5, 10240, 32735}},
         "Invalid starting/ending LBA for GPT partition entry 5 (10240:32735)",
         "Secondary partition table overlaps the last partition"},
        {"entry 0 starting one before the first usable LBA",
         {{0, 33, 4095}},
         "Invalid starting/ending LBA for GPT partition entry 0 (33:4095)",
         "Main partition table overlaps the first partition"},
        {"entry 5 ending on the last usable LBA", {{5, 10240, 32734}}, "", "No problems found."},
        {"entry 0 starting on the first usable LBA", {{0, 34, 4095}}, "", "No problems found."},
    };
    for (const Case& c : cases) {
        std::string bytes = image;
        for (uint64_t arrayLba : {uint64_t{2}, lbaCount - 33})
            for (const Move& move : c.moves) {
                auto* entry = reinterpret_cast<uint8_t*>(bytes.data()) + arrayLba * 512 + move.entry * 128;
                util::WriteLittleEndian64(entry + 32, move.first);
                util::WriteLittleEndian64(entry + 40, move.last);
            }
        layouttest::ResealGpt(bytes, 512, 1);
        layouttest::ResealGpt(bytes, 512, lbaCount - 1);
        disktest::WriteImage(gpt.image, bytes);
        EXPECT_EQ(PythonCrcVerdict(gpt.image), "ok") << c.name;
        const std::string verify = layouttest::Run({"sgdisk", "-v", gpt.image});
        EXPECT_NE(verify.find(c.sgdisk), std::string::npos) << c.name << ": " << verify;
        EXPECT_EQ(verify.find("CRC"), std::string::npos) << c.name << ": " << verify;

        const auto device = Device(bytes);
        const std::string failure = testsupport::FailureOf([&] { CGptDiskLayout::ReadFromDevice(device); });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, testsupport::kNoFailure) << c.name;
            EXPECT_EQ(CGptDiskLayout::ReadFromDevice(device)->GetPartitions().size(), 4u) << c.name;
            continue;
        }
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
        EXPECT_NE(failure.find("Failed to parse GPT partition array"), std::string::npos) << c.name;
        // A rewrite refuses the same table before it writes anything.
        EXPECT_NE(
            testsupport::FailureOf([&] { SetGptDiskId(device, guid::guid_t::Create()); }).find(c.failure),
            std::string::npos)
            << c.name;
        EXPECT_TRUE(device->writes.empty()) << c.name;
    }
}

// A header may declare no entries: the CRC of no bytes is 0 and the layout has no partitions. The
// device is asked for the header sectors only, never for an empty array (which has no buffer).
TEST(GptDiskLayout, HeadersWithoutEntriesGiveNoPartitions) {
    ToolGpt gpt;
    const auto device = Device(disktest::ReadImage(gpt.image));
    const uint64_t lbaCount = kGptImageSize / 512;
    for (uint64_t headerLba : {uint64_t{1}, lbaCount - 1}) {
        auto* header = reinterpret_cast<uint8_t*>(device->bytes.data()) + headerLba * 512;
        util::WriteLittleEndian32(header + 80, 0);
        util::WriteLittleEndian32(header + 88, 0);
        layouttest::ResealGpt(device->bytes, 512, headerLba);
    }
    const auto layout = CGptDiskLayout::ReadFromDevice(device);
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->GetPartitions().empty());
    EXPECT_EQ(device->reads, 1) << "the header sector, and nothing for the array";

    const guid::guid_t newId = guid::guid_t::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    SetGptDiskId(device, newId);
    EXPECT_EQ(device->writes, (std::vector<uint64_t>{512, (lbaCount - 1) * 512})) << "the two headers only";
    EXPECT_EQ(CGptDiskLayout::ReadFromDevice(device)->GetDiskId(), newId);
}

// A header that puts its array right below the first usable LBA is refused as primary only.
TEST(GptDiskLayout, ArrayPlacementRuleHoldsForThePrimaryOnly) {
    const auto device = Device(std::string(4096 * 512, '\0'));
    std::vector<uint8_t> sector(512, 0);
    gptfmt::SHeader header;
    header.myLba = 4095;
    header.alternateLba = 1;
    header.firstUsableLba = 33;
    header.lastUsableLba = 4000;
    header.entriesLba = 2;
    header.Seal(sector.data());
    EXPECT_NO_THROW(detail::ValidateGptHeader(device, sector, false));
    header.myLba = 1;
    header.alternateLba = 4095;
    header.Seal(sector.data());
    EXPECT_NE(testsupport::FailureOf([&] { detail::ValidateGptHeader(device, sector, true); })
                  .find("Invalid GPT header values: first usable LBA 33, last usable LBA 4000, partition "
                        "entry LBA 2"),
              std::string::npos);
}

TEST(GptDiskLayout, NamesDecodePairsAndDropWhatCannotBeShown) {
    struct Case {
        std::vector<uint16_t> units;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{'a', 0x00E9, 0xD83D, 0xDE00, 'z'}, "a\xC3\xA9\xF0\x9F\x98\x80z"},
        {{'a', 0x0001, 'b', 0x009F, 'c'}, "abc"},
        {{'a', 0xD83D, 'b', 0xDE00, 'c'}, "abc"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        uint8_t name[72] = {};
        for (size_t i = 0; i < c.units.size(); ++i)
            util::WriteLittleEndian16(name + 2 * i, c.units[i]);
        EXPECT_EQ(detail::DecodeGptName(name), c.text);
    }
    uint8_t last[72] = {};
    util::WriteLittleEndian16(last + 70, 0xD83D);
    EXPECT_EQ(detail::DecodeGptName(last), "") << "a high surrogate in the last unit has no partner";
}

}  // namespace

namespace {

// A loop device that shows an image file with 4096-byte sectors; detached when it goes.
struct FourKiBLoop {
    explicit FourKiBLoop(const std::string& image) {
        const auto attach =
            testsupport::RunCommand({"losetup", "--find", "--show", "--sector-size", "4096", image});
        if (attach.exitCode == 0)
            path = attach.out.substr(0, attach.out.find('\n'));
        else
            reason = attach.err;
    }
    ~FourKiBLoop() {
        if (!path.empty()) testsupport::RunCommand({"losetup", "-d", path});
    }
    std::string path, reason;
};

TEST(GptDiskLayout, FourKiBSectorsThroughALoopDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
    testsupport::TempDir dir("gpt4klayout");
    const std::string image = layouttest::NewImage(dir, "gpt4k.img", 8 << 20);
    std::vector<std::string> before;
    {
        FourKiBLoop loop(image);
        if (loop.path.empty()) GTEST_SKIP() << "no loop device could be had: " << loop.reason;
        layouttest::Run({"sgdisk", "-o", "-n", "1:256:+1M", "-c", "1:four", "-n", "4:0:+512K", "-t",
                         "4:C12A7328-F81F-11D2-BA4B-00A0C93EC93B", loop.path});
        before = layouttest::SfdiskPartitions(loop.path);
    }
    const auto device = Device(disktest::ReadImage(image), 4096);
    const auto layout = CGptDiskLayout::ReadFromDevice(device);
    ASSERT_TRUE(layout);
    std::vector<std::string> ours = {layouttest::Upper(layout->GetDiskId().ToUnbracedString())};
    for (const SGptPartition& p : layout->GetPartitions())
        ours.push_back(std::to_string(p.Offset / 4096) + "|" + std::to_string(p.Length / 4096) + "|" +
                       layouttest::Upper(p.TypeId.ToUnbracedString()) + "|False|" +
                       layouttest::Upper(p.Guid.ToUnbracedString()) + "|" + p.Name);
    EXPECT_EQ(ours, before);
    EXPECT_EQ(layout->GetPartitions().at(1).Number, 3u);

    SetGptDiskId(device, guid::guid_t::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));
    EXPECT_EQ(DisableGptBootablePartitions(device).size(), 1u);
    disktest::WriteImage(image, device->bytes);
    FourKiBLoop loop(image);
    ASSERT_FALSE(loop.path.empty()) << loop.reason;
    const std::string verify = layouttest::Run({"sgdisk", "-v", loop.path});
    EXPECT_NE(verify.find("No problems found."), std::string::npos) << verify;
    EXPECT_EQ(layouttest::SfdiskPartitions(loop.path).at(0), "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
}

}  // namespace
