#include "disk/emulation/lvm/pv_label.h"

#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>
#include <set>

#include "disk/emulation/lvm/lvm_checksum.h"
#include "disk/emulation/lvm/testing/memory_device.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"

namespace disklib::lin::lvm::detail {
namespace {

using lvmtest::MemoryDevice;
using testsupport::FailureLines;
using testsupport::kNoFailure;

constexpr uint64_t kMiB = 1048576;

SLvmUuid FixedUuid() {
    return ParseLvmUuid("abcdef-0123-4567-89AB-CDEF-ghij-klmnop");
}

TEST(LvmChecksumTest, KnownVectors) {
    EXPECT_EQ(CalcLvmChecksum("", 0), 0xF597A6CFu);
    EXPECT_EQ(CalcLvmChecksum("abc", 3), 0xC6A054D0u);
    const char zeros[4] = {};
    EXPECT_EQ(CalcLvmChecksum(zeros, 4), 0x000CC5CCu);
}

TEST(LvmUuidTest, TextFormsAndParsing) {
    const SLvmUuid uuid = FixedUuid();
    EXPECT_EQ(LvmUuidToString(uuid), "abcdef-0123-4567-89AB-CDEF-ghij-klmnop");
    EXPECT_EQ(ParseLvmUuid("abcdef0123456789ABCDEFghijklmnop"), uuid);
    EXPECT_EQ(ParseLvmUuid("a-bcdef01234567-89ABCDEFghijklmno-p--"), uuid);
    for (const std::string bad :
         {"abcdef0123456789ABCDEFghijklmno", "abcdef0123456789ABCDEFghijklmnopq", ""}) {
        EXPECT_EQ(FailureLines([&] { ParseLvmUuid(bad); }, "-"), "Invalid UUID string: [" + bad + "].");
    }
    SLvmUuid cleared = uuid;
    cleared.Clear();
    EXPECT_EQ(cleared, SLvmUuid{});
    EXPECT_TRUE(cleared < uuid);
}

TEST(LvmUuidTest, GeneratedIdentifiersUseLvmAlphabetAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const SLvmUuid uuid = GenerateLvmUuid();
        for (char c : uuid.chars)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << int(c);
        seen.insert(LvmUuidToString(uuid));
    }
    EXPECT_EQ(seen.size(), 50u);
}

// Builds label sectors by hand: the fields at their places, the checksum stamped last.
struct LabelBytes {
    CPvLabel::sector_t sector{};
    size_t position = 72;

    LabelBytes(uint64_t sectorNumber = 1, uint32_t headerOffset = 32, uint64_t deviceSize = 4 * kMiB) {
        std::memcpy(sector.data(), "LABELONE", 8);
        boost::endian::store_little_u64(sector.data() + 8, sectorNumber);
        boost::endian::store_little_u32(sector.data() + 20, headerOffset);
        std::memcpy(sector.data() + 24, "LVM2 001", 8);
        if (headerOffset + 40 > 512) return;
        std::memcpy(sector.data() + headerOffset, FixedUuid().chars.data(), 32);
        boost::endian::store_little_u64(sector.data() + headerOffset + 32, deviceSize);
        position = headerOffset + 40;
    }
    LabelBytes& Entry(uint64_t offset, uint64_t size) {
        boost::endian::store_little_u64(sector.data() + position, offset);
        boost::endian::store_little_u64(sector.data() + position + 8, size);
        position += 16;
        return *this;
    }
    LabelBytes& End() { return Entry(0, 0); }
    LabelBytes& U32(uint32_t value) {
        boost::endian::store_little_u32(sector.data() + position, value);
        position += 4;
        return *this;
    }
    LabelBytes& Stamp() {
        boost::endian::store_little_u32(sector.data() + 16, CalcLvmChecksum(sector.data() + 20, 492));
        return *this;
    }
    void PutInto(MemoryDevice& device, uint64_t sectorIndex) const {
        std::memcpy(device.bytes.data() + sectorIndex * 512, sector.data(), 512);
    }
};

TEST(PvLabelTest, CreatedLabelStoresAndReadsBack) {
    MemoryDevice device(3 * kMiB);
    SPvHeaderExtension extension;
    extension.version = 2;
    extension.flags = 1;
    CPvLabel::Create(FixedUuid(), device.GetSize(), extension)->Store(device);
    EXPECT_EQ(device.writes, 1u);
    EXPECT_EQ(device.bytes.substr(512, 8), "LABELONE");
    EXPECT_EQ(device.bytes.find_first_not_of('\0', 1024), std::string::npos);

    const CPvLabel::ptr_t label = CPvLabel::Read(device);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->GetUuid(), FixedUuid());
    EXPECT_EQ(label->GetDataAreas(), (std::vector<SDiskLocation>{{kMiB, 2 * kMiB}}));
    EXPECT_EQ(label->GetMetadataAreas(), (std::vector<SDiskLocation>{{4096, 1044480}}));
    EXPECT_EQ(label->GetExtension().version, 2u);
    EXPECT_EQ(label->GetExtension().flags, 1u);
    EXPECT_TRUE(label->GetExtension().bootloaderAreas.empty());
    EXPECT_EQ(label->ToString(),
              "CPvLabel: id: abcdef-0123-4567-89AB-CDEF-ghij-klmnop. Data locations: [0]: offset: [1048576], "
              "size: [2097152]. Meta locations: [0]: offset: [4096], size: [1044480]. Extension version: 2, "
              "extension flags: 1");
}

TEST(PvLabelTest, CreateNeedsOneMebibyte) {
    EXPECT_EQ(
        FailureLines([] { CPvLabel::Create(FixedUuid(), kMiB - 1, {}); }, "Failed"),
        "Device size is too small. Size: [1048575].\nFailed to create new LVM physical volume label. Volume "
        "UUID: [abcdef-0123-4567-89AB-CDEF-ghij-klmnop].");
    EXPECT_EQ(CPvLabel::Create(FixedUuid(), kMiB, {})->GetDataAreas(),
              (std::vector<SDiskLocation>{{kMiB, 0}}));
}

TEST(PvLabelTest, StoreLimits) {
    MemoryDevice device(2 * kMiB);
    std::vector<SDiskLocation> areas(25, SDiskLocation{kMiB, 512});
    EXPECT_EQ(FailureLines([&] { CPvLabel(FixedUuid(), areas, {}, {}).Store(device); }, "Failed"),
              kNoFailure);
    areas.push_back({kMiB, 512});
    EXPECT_EQ(FailureLines([&] { CPvLabel(FixedUuid(), areas, {}, {}).Store(device); }, "-"),
              "Unable to store disk data location metadata: exceeds header limits.");
    areas.resize(24);
    SPvHeaderExtension extension;
    extension.version = 2;
    EXPECT_EQ(FailureLines([&] { CPvLabel(FixedUuid(), areas, {}, extension).Store(device); }, "-"),
              kNoFailure);
    areas.push_back({kMiB, 512});
    EXPECT_EQ(FailureLines([&] { CPvLabel(FixedUuid(), areas, {}, extension).Store(device); }, "-"),
              "Unable to store pv header extension");
}

TEST(PvLabelTest, FoundInAnyOfTheFirstFourSectors) {
    for (uint64_t s : {0, 2, 3}) {
        MemoryDevice device(4 * kMiB);
        LabelBytes(s).Entry(kMiB, 0).End().End().U32(0).Stamp().PutInto(device, s);
        const CPvLabel::ptr_t label = CPvLabel::Read(device);
        ASSERT_TRUE(label) << s;
        EXPECT_EQ(label->GetDataAreas(), (std::vector<SDiskLocation>{{kMiB, 3 * kMiB}}));
    }
}

TEST(PvLabelTest, WrongSectorNumberAndChecksumAreSkippedWithWarnings) {
    MemoryDevice device(4 * kMiB);
    LabelBytes(1).Entry(kMiB, 0).End().End().Stamp().PutInto(device, 0);
    LabelBytes bad(2);
    bad.Entry(kMiB, 0).End().End().Stamp();
    bad.sector[100] ^= 1;
    bad.PutInto(device, 2);
    LabelBytes(3).Entry(2 * kMiB, 0).End().End().Stamp().PutInto(device, 3);
    logging::log_capture_t capture;
    const CPvLabel::ptr_t label = CPvLabel::Read(device);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->GetDataAreas(), (std::vector<SDiskLocation>{{2 * kMiB, 2 * kMiB}}));
    EXPECT_EQ(capture.CountLinesWith("Label for sector 1 found at sector 0 - will be ignored."), 1u);
    EXPECT_EQ(capture.CountLinesWith("Label checksum incorrect at sector 2 - will be ignored."), 1u);
}

TEST(PvLabelTest, SmallDevicesReadOnlyWholeSectors) {
    MemoryDevice tiny(511);
    EXPECT_FALSE(CPvLabel::Read(tiny));
    MemoryDevice small(1000);
    LabelBytes(0).Entry(512, 0).End().End().Stamp().PutInto(small, 0);
    EXPECT_TRUE(CPvLabel::Read(small));
}

TEST(PvLabelTest, MalformedLabels) {
    struct Case {
        const char* name;
        LabelBytes bytes;
        std::string failure;
    };
    const std::string ctx = "\nFailed to parse LVM physical volume label.";
    LabelBytes wrongType;
    std::memcpy(wrongType.sector.data() + 24, "LVM1 001", 8);
    wrongType.Entry(kMiB, 0).End().End().Stamp();
    LabelBytes unterminated;
    while (unterminated.position + 16 <= 512)
        unterminated.Entry(kMiB, 512);
    unterminated.Stamp();
    // A PV header at 40 (LVM writes 32) puts the end of the metadata list at the sector's end.
    LabelBytes extensionOverrun(1, 40);
    extensionOverrun.Entry(kMiB, 0).End();
    while (extensionOverrun.position + 16 <= 512 - 16)
        extensionOverrun.Entry(kMiB, 512);
    extensionOverrun.End();
    extensionOverrun.Stamp();
    Case cases[] = {
        {"two data areas", LabelBytes().Entry(kMiB, 0).Entry(2 * kMiB, 0).End().End().Stamp(),
         "Unsupported physical volume configuration: [2] data areas were found." + ctx},
        {"no data area", LabelBytes().End().End().Stamp(),
         "Unsupported physical volume configuration: [0] data areas were found." + ctx},
        {"label type", wrongType, "Unsupported LVM version: [LVM1 001]." + ctx},
        {"header offset past the sector", LabelBytes(1, 480).Stamp(),
         "Unsupported physical volume label: the PV header runs past the end of the label sector." + ctx},
        {"unterminated list", unterminated,
         "Unsupported physical volume label: an area list runs past the end of the label sector." + ctx},
        {"no room for the extension", extensionOverrun,
         "Unsupported physical volume label: the PV header extension runs past the end of the label sector." +
             ctx},
        {"size-0 area beyond the stored size", LabelBytes(1, 32, kMiB).Entry(2 * kMiB, 0).End().End().Stamp(),
         "Unsupported physical volume label: the area at offset [2097152] lies beyond the stored device size "
         "[1048576]." +
             ctx},
    };
    for (const Case& c : cases) {
        MemoryDevice device(4 * kMiB);
        c.bytes.PutInto(device, 1);
        EXPECT_EQ(FailureLines([&] { CPvLabel::Read(device); }, "Failed"), c.failure) << c.name;
    }
}

TEST(PvLabelTest, StoredSizeAndExtensionRules) {
    MemoryDevice device(4 * kMiB);
    // The stored device size, not the real one, sizes an area stored with size 0; version 0 hides
    // stored flags; a nonzero version brings its bootloader areas.
    LabelBytes(1, 32, 8 * kMiB)
        .Entry(kMiB, 0)
        .End()
        .Entry(4096, 0)
        .End()
        .U32(0)
        .U32(7)
        .Stamp()
        .PutInto(device, 1);
    CPvLabel::ptr_t label = CPvLabel::Read(device);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->GetDataAreas(), (std::vector<SDiskLocation>{{kMiB, 7 * kMiB}}));
    EXPECT_EQ(label->GetMetadataAreas(), (std::vector<SDiskLocation>{{4096, 8 * kMiB - 4096}}));
    EXPECT_EQ(label->GetExtension().flags, 0u);

    LabelBytes(1).Entry(kMiB, 0).End().End().U32(2).U32(1).Entry(512, 1024).End().Stamp().PutInto(device, 1);
    label = CPvLabel::Read(device);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->GetExtension().bootloaderAreas, (std::vector<SDiskLocation>{{512, 1024}}));
    EXPECT_EQ(
        label->ToString(),
        "CPvLabel: id: abcdef-0123-4567-89AB-CDEF-ghij-klmnop. Data locations: [0]: offset: [1048576], "
        "size: [3145728]. Extension version: 2, extension flags: 1. Bootloader areas: [0] offset: [512], "
        "size: [1024]");
}

TEST(PvLabelTest, WipeClearsOnlyLabelSectors) {
    MemoryDevice device(4 * kMiB);
    LabelBytes(0).Entry(kMiB, 0).End().End().PutInto(device, 0);  // no checksum: wiped all the same
    CPvLabel::Create(FixedUuid(), device.GetSize(), {})->Store(device);
    device.bytes[3 * 512] = 'x';
    logging::log_capture_t capture;
    CPvLabel::Wipe(device);
    EXPECT_EQ(device.bytes.find_first_not_of('\0'), 3 * 512u);
    EXPECT_EQ(capture.CountLinesWith("Wiped LVM physical volume label at offset [512] on [memory device]."),
              1u);
    EXPECT_FALSE(CPvLabel::Read(device));
}

}  // namespace
}  // namespace disklib::lin::lvm::detail
