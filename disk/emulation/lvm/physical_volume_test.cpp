#include "disk/emulation/lvm/physical_volume.h"

#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

#include "disk/emulation/lvm/lvm_checksum.h"
#include "disk/emulation/lvm/testing/memory_device.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"

namespace disklib::lin::lvm {
namespace {

using detail::CMetaRegion;
using detail::SRawLocation;
using lvmtest::MakeMemoryDevice;
using testsupport::FailureLines;
using testsupport::kNoFailure;

constexpr uint64_t kMiB = 1048576;
const SLvmUuid kOwnPvUuid = ParseLvmUuid("PVPVPV-0000-1111-2222-3333-4444-555555");
const SLvmUuid kOtherUuid = ParseLvmUuid("VGVGVG-0000-1111-2222-3333-4444-555555");

cnt::byte_array_t TextBytes(const std::string& text) {
    return cnt::byte_array_t(text.data(), text.size());
}

// A group of extents of 1 MiB naming the volume with the given data area.
CVolumeGroupMeta::ptr_t GroupFor(const SLvmUuid& pvUuid, uint64_t deviceSize, uint64_t peStart,
                                 uint64_t peCount) {
    CVolumeGroupMeta::ptr_t group = CVolumeGroupMeta::Create("vg0", kOtherUuid, kMiB);
    group->AddPhysicalVolume(
        CPhysicalVolumeMeta::Create(pvUuid, "pv0", "", deviceSize / 512, peStart, peCount));
    return group;
}

TEST(MetaRegionTest, FormattedAreaTakesTextsUpToItsSize) {
    auto device = MakeMemoryDevice(2 * kMiB);
    CMetaRegion::ptr_t region = CMetaRegion::Format(device, 4096, 8192);
    EXPECT_EQ(device->bytes.substr(4096 + 4, 16), " LVM2 x[5A%r0N*>");
    std::vector<cnt::byte_array_ptr> records;
    region->ReadMetadataRecords(records);
    EXPECT_TRUE(records.empty());

    const std::string fits(8192 - 512, 'x');
    region->WriteMetadata(TextBytes(fits));
    EXPECT_EQ(region->GetRawLocations(),
              (std::vector<SRawLocation>{{512, fits.size(), CalcLvmChecksum(fits.data(), 7680), 0}}));
    const std::string before = device->bytes;
    const size_t writes = device->writes;
    EXPECT_EQ(FailureLines([&] { region->WriteMetadata(TextBytes(fits + "y")); }, "-"),
              "Attempted to write beyond metadata region.");
    EXPECT_EQ(device->writes, writes);
    EXPECT_TRUE(device->bytes == before);
    EXPECT_EQ(FailureLines([&] { region->Write("ab", 8191, 2); }, "-"),
              "Attempted to write beyond metadata region.");

    CMetaRegion::ptr_t loaded = CMetaRegion::Load(device, 4096, 8192);
    loaded->ReadMetadataRecords(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::string(records[0]->data(), records[0]->size()), fits);
}

TEST(MetaRegionTest, WrappedRecordContinuesAfterTheHeader) {
    auto device = MakeMemoryDevice(kMiB);
    CMetaRegion::ptr_t region = CMetaRegion::Format(device, 4096, 8192);
    std::string text(300, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    region->Write(text.data(), 8192 - 100, 100);
    region->Write(text.data() + 100, 512, 200);
    CMetaRegion wrapped(device, {{8192 - 100, 300, CalcLvmChecksum(text.data(), 300), 0}}, 4096, 8192);
    std::vector<cnt::byte_array_ptr> records;
    wrapped.ReadMetadataRecords(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::string(records[0]->data(), records[0]->size()), text);
}

TEST(MetaRegionTest, LocationsOutsideTheAreaAreSkippedLikeBadChecksums) {
    auto device = MakeMemoryDevice(kMiB);
    CMetaRegion::ptr_t region = CMetaRegion::Format(device, 4096, 8192);
    region->WriteMetadata(TextBytes("vg { seqno = 1 }"));
    const SRawLocation good = region->GetRawLocations().front();
    const SRawLocation bad[] = {
        {100, 16, good.checksum, 0},             // inside the header
        {8192, 16, good.checksum, 0},            // at the end of the area
        {512, 8192 - 511, good.checksum, 0},     // longer than the ring
        {512, UINT64_MAX, good.checksum, 0},     // sized to wrap
        {512, good.size, good.checksum ^ 1, 0},  // checksum
    };
    for (const SRawLocation& location : bad) {
        CMetaRegion alone(device, {location}, 4096, 8192);
        std::vector<cnt::byte_array_ptr> records;
        logging::log_capture_t capture;
        EXPECT_EQ(FailureLines([&] { alone.ReadMetadataRecords(records); }, "-"),
                  "Unable to read LVM metadata region: all metadata records are not valid.")
            << location.offset << " " << location.size;
        EXPECT_EQ(capture.CountLinesWith("Metadata"), 1u);
        CMetaRegion mixed(device, {location, good}, 4096, 8192);
        EXPECT_EQ(FailureLines([&] { mixed.ReadMetadataRecords(records); }, "-"), kNoFailure);
        EXPECT_EQ(records.size(), 1u);
    }
}

TEST(MetaRegionTest, DamagedHeaders) {
    struct Case {
        const char* name;
        size_t at;
        std::string bytes;
        bool restamp;
        uint64_t loadOffset;
        uint64_t loadSize;
        std::string failure;
    };
    const std::string ctx = "\nFailed to load MDA header at offset ";
    std::string unterminated;
    for (int i = 0; i < 19; ++i)
        unterminated += std::string("\x01\x02\0\0\0\0\0\0", 8) + std::string(16, '\0');
    const Case cases[] = {
        {"checksum", 100, "x", false, 4096, 8192, "Invalid MDA header checksum." + ctx + "4096."},
        {"magic", 4, "_", true, 4096, 8192, "Invalid MDA header magic sequence." + ctx + "4096."},
        {"version", 20, "\x02", true, 4096, 8192, "Incompatible MDA header version: 2." + ctx + "4096."},
        {"start", 24, std::string("\0\x20", 2), true, 4096, 8192,
         "Incorrect offset in MDA header: 8192." + ctx + "4096."},
        {"list", 40, unterminated.substr(0, 472), true, 4096, 8192,
         "The raw location list of the MDA header is not terminated." + ctx + "4096."},
        {"area past the device", 0, "", false, 4096, kMiB,
         "Metadata area of [1048576] bytes does not fit a device of [1048576] bytes." + ctx + "4096."},
    };
    for (const Case& c : cases) {
        auto device = MakeMemoryDevice(kMiB);
        CMetaRegion::Format(device, 4096, 8192);
        device->bytes.replace(4096 + c.at, c.bytes.size(), c.bytes);
        if (c.restamp) {
            auto* header = reinterpret_cast<uint8_t*>(device->bytes.data() + 4096);
            boost::endian::store_little_u32(header, CalcLvmChecksum(header + 4, 508));
        }
        EXPECT_EQ(FailureLines([&] { CMetaRegion::Load(device, c.loadOffset, c.loadSize); }, "Failed"),
                  c.failure)
            << c.name;
    }
}

TEST(PhysicalVolumeTest, FormatOnTwoMebibytes) {
    auto device = MakeMemoryDevice(2 * kMiB);
    SLvmUuid uuid = kOwnPvUuid;
    logging::log_capture_t capture;
    CPhysicalVolume::ptr_t pv = CPhysicalVolume::Format(device, uuid, {});
    EXPECT_EQ(pv->GetDataOffset(), kMiB);
    EXPECT_EQ(pv->GetSize(), kMiB);
    ASSERT_EQ(pv->GetRegions().size(), 1u);
    EXPECT_EQ(pv->GetRegions()[0]->GetOffset(), 4096u);
    EXPECT_EQ(pv->GetRegions()[0]->GetSize(), 1044480u);
    EXPECT_TRUE(pv->GetRegions()[0]->GetRawLocations().empty());
    EXPECT_FALSE(pv->ReadVolumeGroupMeta());
    EXPECT_EQ(capture.CountLinesWith("Volume group metadata found: [0]."), 1u);
    EXPECT_EQ(pv->GetPath4Log(), "LVM PV [PVPVPV-0000-1111-2222-3333-4444-555555] on memory device");
    EXPECT_EQ(pv->GetLogicalSectorSize(), 512u);
    EXPECT_EQ(FailureLines([&] { pv->RequireVolumeGroupMeta(); }, "-"),
              "No volume group metadata was found.");
    EXPECT_EQ(FailureLines([&] { pv->LoadVolumeGroupMeta(); }, "-"), "No volume group metadata was found.");

    EXPECT_EQ(
        FailureLines([] { CPhysicalVolume::Format(MakeMemoryDevice(kMiB - 512), {}); }, "Failed to format"),
        "Device size is too small. Size: [1048064].\nFailed to format LVM physical volume candidate.");
}

TEST(PhysicalVolumeTest, WrittenMetadataOpensAgain) {
    auto device = MakeMemoryDevice(8 * kMiB);
    for (size_t i = 0; i < device->bytes.size(); ++i)
        device->bytes[i] = static_cast<char>(i / 512);
    CPhysicalVolume::ptr_t pv = CPhysicalVolume::Format(device, kOwnPvUuid, {});
    CVolumeGroupMeta::ptr_t group = GroupFor(kOwnPvUuid, 8 * kMiB, 2 * kMiB, 5);
    pv->UpdateVolumeGroupMeta(*group);
    ASSERT_TRUE(pv->GetVolumeGroupMeta());
    EXPECT_EQ(pv->GetVolumeGroupMeta()->GetSeqno(), 2u);

    logging::log_capture_t capture;
    CPhysicalVolume::ptr_t opened = CPhysicalVolume::Open(device);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->GetUuid(), kOwnPvUuid);
    EXPECT_EQ(opened->RequireVolumeGroupMeta()->GetName(), "vg0");
    EXPECT_EQ(opened->LoadVolumeGroupMeta()->GetSeqno(), 2u);
    EXPECT_EQ(opened->GetDataOffset(), 2 * kMiB);
    EXPECT_EQ(opened->GetSize(), 5 * kMiB);
    EXPECT_EQ(capture.CountLinesWith("Loaded metadata region content at offset: [4096]."), 1u);
    EXPECT_EQ(capture.CountLinesWith("PV [PVPVPV-0000-1111-2222-3333-4444-555555] metrics: data start offset "
                                     "[2097152], data size: [5242880]."),
              1u);

    // The data area is the device seen from the data offset, and nothing beyond it.
    char bytes[2] = {};
    opened->Read(bytes, 512, 2);
    EXPECT_EQ(bytes[0], static_cast<char>((2 * kMiB + 512) / 512));
    opened->Write("xy", 5 * kMiB - 2, 2);
    EXPECT_EQ(device->bytes.substr(7 * kMiB - 2, 2), "xy");
    EXPECT_EQ(
        FailureLines([&] { opened->Read(bytes, 5 * kMiB - 1, 2); }, "Failed"),
        "Attempted to access beyond the physical volume's data area of [5242880] bytes.\nFailed to read from "
        "physical volume. Requested offset [5242879]. Data size [2]");
    EXPECT_EQ(FailureLines([&] { opened->Write(bytes, UINT64_MAX, 2); }, "Failed"),
              "Attempted to access beyond the physical volume's data area of [5242880] bytes.\nFailed to "
              "write into "
              "physical volume.");

    opened->EraseMetadata();
    EXPECT_TRUE(opened->GetVolumeGroupMeta());  // the cache stays
    EXPECT_FALSE(CPhysicalVolume::Open(device)->GetVolumeGroupMeta());
    CPhysicalVolume::WipeLabel(opened);
    EXPECT_FALSE(CPhysicalVolume::Open(device));
}

TEST(PhysicalVolumeTest, DataAreaFromTheMetadata) {
    struct Case {
        const char* name;
        SLvmUuid recordUuid;
        uint64_t peStart;
        uint64_t peCount;
        std::string failure;
        uint64_t dataOffset;
        uint64_t dataSize;
    };
    const Case cases[] = {
        {"own record", kOwnPvUuid, kMiB, 7, kNoFailure, kMiB, 7 * kMiB},
        {"record of another volume keeps the label's area", kOtherUuid, 2 * kMiB, 1, kNoFailure, kMiB,
         7 * kMiB},
        {"one extent too many", kOwnPvUuid, kMiB, 8,
         "Data area of PV [PVPVPV-0000-1111-2222-3333-4444-555555] in the volume group metadata (offset "
         "[1048576], "
         "[8] extents of [1048576] bytes) does not fit the device of [8388608] bytes.\nFailed to parse LVM "
         "physical "
         "volume candidate.",
         0, 0},
        {"start past the device", kOwnPvUuid, 16 * kMiB, 0,
         "Data area of PV [PVPVPV-0000-1111-2222-3333-4444-555555] in the volume group metadata (offset "
         "[16777216], "
         "[0] extents of [1048576] bytes) does not fit the device of [8388608] bytes.\nFailed to parse LVM "
         "physical "
         "volume candidate.",
         0, 0},
    };
    for (const Case& c : cases) {
        auto device = MakeMemoryDevice(8 * kMiB);
        CPhysicalVolume::Format(device, kOwnPvUuid, {})
            ->UpdateVolumeGroupMeta(*GroupFor(c.recordUuid, 8 * kMiB, c.peStart, c.peCount));
        logging::log_capture_t capture;
        CPhysicalVolume::ptr_t opened;
        EXPECT_EQ(FailureLines([&] { opened = CPhysicalVolume::Open(device); }, "Failed to parse LVM"),
                  c.failure)
            << c.name;
        if (!opened) continue;
        EXPECT_EQ(opened->GetDataOffset(), c.dataOffset) << c.name;
        EXPECT_EQ(opened->GetSize(), c.dataSize) << c.name;
        if (c.recordUuid != kOwnPvUuid) {
            EXPECT_EQ(capture.CountLinesWith("no PV metadata found in volume group metadata."), 1u) << c.name;
        }
    }
}

TEST(PhysicalVolumeTest, NewestMetadataOfAllAreas) {
    struct Case {
        uint64_t first;
        uint64_t second;
        const char* chosen;
    };
    const Case cases[] = {{5, 7, "b"}, {7, 5, "a"}, {7, 7, "a"}};
    for (const Case& c : cases) {
        auto device = MakeMemoryDevice(4 * kMiB);
        CPhysicalVolume::ptr_t formatted = CPhysicalVolume::Format(device, kOwnPvUuid, {});
        std::vector<CMetaRegion::ptr_t> regions = {CMetaRegion::Format(device, 4096, 65536),
                                                   CMetaRegion::Format(device, 69632, 65536)};
        regions[0]->WriteMetadata(TextBytes("a { seqno = " + std::to_string(c.first) + " }"));
        regions[1]->WriteMetadata(TextBytes("b { seqno = " + std::to_string(c.second) + " }"));
        auto pv = boost::make_shared<CPhysicalVolume>(device, formatted->GetLabel(), regions);
        EXPECT_EQ(pv->ReadVolumeGroupMeta()->GetName(), c.chosen) << c.first << " " << c.second;
        EXPECT_EQ(pv->LoadVolumeGroupMeta()->GetName(), c.chosen) << c.first << " " << c.second;
    }
}

TEST(PhysicalVolumeTest, AreaThatFailsToLoadIsLeftOut) {
    auto device = MakeMemoryDevice(4 * kMiB);
    CPhysicalVolume::Format(device, kOwnPvUuid, {})
        ->UpdateVolumeGroupMeta(*GroupFor(kOwnPvUuid, 4 * kMiB, kMiB, 3));
    boost::endian::store_little_u64(reinterpret_cast<uint8_t*>(device->bytes.data()) + 4096 + 24, 512);
    auto* header = reinterpret_cast<uint8_t*>(device->bytes.data() + 4096);
    boost::endian::store_little_u32(header, CalcLvmChecksum(header + 4, 508));
    logging::log_capture_t capture;
    CPhysicalVolume::ptr_t opened = CPhysicalVolume::Open(device);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->GetRegions().empty());
    EXPECT_FALSE(opened->GetVolumeGroupMeta());
    EXPECT_EQ(capture.CountLinesWith("Failed to load metadata region content at offset [4096]."), 1u);
    EXPECT_EQ(capture.CountLinesWith("Incorrect offset in MDA header: 512."), 1u);
}

}  // namespace
}  // namespace disklib::lin::lvm
