#include "disk/emulation/lvm/volume_group_meta.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "disk/emulation/lvm/lvm_checksum.h"
#include "disk/emulation/lvm/meta_region.h"
#include "disk/emulation/lvm/testing/memory_device.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"

namespace disklib::lin::lvm {
namespace {

using testsupport::FailureLines;
using testsupport::kNoFailure;

const SLvmUuid kVgUuid = ParseLvmUuid("VGVGVG-0000-1111-2222-3333-4444-555555");
const SLvmUuid kPvUuid = ParseLvmUuid("PVPVPV-0000-1111-2222-3333-4444-555555");
const SLvmUuid kLvUuid = ParseLvmUuid("LVLVLV-0000-1111-2222-3333-4444-555555");

std::string Text(const cnt::byte_array_ptr& bytes) {
    return std::string(bytes->data(), bytes->size() - 1);
}

cnt::byte_array_ptr Bytes(const std::string& text) {
    return cnt::MakeSharedArray(text.data(), text.size());
}

CVolumeGroupMeta::ptr_t MakeGroup() {
    CVolumeGroupMeta::ptr_t group = CVolumeGroupMeta::Create("vg0", kVgUuid, 4 * 1048576);
    group->AddPhysicalVolume(CPhysicalVolumeMeta::Create(kPvUuid, "pv_emulated", "", 18432, 1048576, 2));
    CLogicalVolumeMeta volume = CLogicalVolumeMeta::Create(kLvUuid, "lv0");
    volume.AddSegment(CSegmentMeta::CreateLinear("pv_emulated", 1, 0, 1));
    group->AddLogicalVolume(volume);
    return group;
}

const char kGroupText[] = R"(vg0 {
id = "VGVGVG-0000-1111-2222-3333-4444-555555"
seqno = 2
format = "lvm2"
status = ["RESIZEABLE", "READ", "WRITE"]
flags = []
extent_size = 8192
max_lv = 0
max_pv = 0
metadata_copies = 1
physical_volumes {
pv_emulated {
id = "PVPVPV-0000-1111-2222-3333-4444-555555"
status = "ALLOCATABLE"
flags = []
device = ""
dev_size = 18432
pe_start = 2048
pe_count = 2
}
}
logical_volumes {
lv0 {
id = "LVLVLV-0000-1111-2222-3333-4444-555555"
status = ["READ", "WRITE", "VISIBLE"]
flags = []
segment_count = 1
segment {
start_extent = 0
extent_count = 1
type = "striped"
stripe_count = 1
stripes = [
"pv_emulated", 1
]
}
}
}
}
contents = "Text Format Volume Group"
version = 1
description = ""
)";

TEST(VolumeGroupMetaTest, CreatedGroupPrintsAsLvmWritesIt) {
    CVolumeGroupMeta::ptr_t group = MakeGroup();
    EXPECT_EQ(Text(group->Serialize()), kGroupText);
    // Every further write carries the next number.
    const std::string again = Text(group->Serialize());
    EXPECT_NE(again.find("seqno = 3\n"), std::string::npos);
    EXPECT_EQ(group->GetSeqno(), 3u);
}

TEST(VolumeGroupMetaTest, ParsedGroupReadsBack) {
    const CVolumeGroupMeta::ptr_t group = CVolumeGroupMeta::Parse(Bytes(kGroupText));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->GetName(), "vg0");
    EXPECT_EQ(group->GetUuid(), kVgUuid);
    EXPECT_EQ(group->GetSeqno(), 2u);
    EXPECT_EQ(group->GetExtentSize(), 4u * 1048576);
    std::vector<CPhysicalVolumeMeta> pvs;
    group->GetPhysicalVolumes(pvs);
    ASSERT_EQ(pvs.size(), 1u);
    EXPECT_EQ(pvs[0].GetName(), "pv_emulated");
    EXPECT_EQ(pvs[0].GetUuid(), kPvUuid);
    EXPECT_EQ(pvs[0].GetDevice(), "");
    EXPECT_EQ(pvs[0].GetDeviceSize(), 18432u);
    EXPECT_EQ(pvs[0].GetPeStart(), 1048576u);
    EXPECT_EQ(pvs[0].GetPeCount(), 2u);
    std::vector<CLogicalVolumeMeta> lvs;
    group->GetLogicalVolumes(lvs);
    ASSERT_EQ(lvs.size(), 1u);
    EXPECT_EQ(lvs[0].GetUuid(), kLvUuid);
    EXPECT_TRUE(lvs[0].IsVisible());
    EXPECT_FALSE(lvs[0].HasStatus("visible"));
    std::vector<CSegmentMeta> segments;
    lvs[0].GetSegments(segments);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].GetType(), ESegmentType::Striped);
    EXPECT_EQ(segments[0].GetStartExtent(), 0u);
    EXPECT_EQ(segments[0].GetExtentCount(), 1u);
    std::vector<config::SVolumeExtent> dependencies;
    segments[0].EnumDependencies(dependencies);
    EXPECT_EQ(dependencies, (std::vector<config::SVolumeExtent>{{"pv_emulated", 1}}));
}

TEST(VolumeGroupMetaTest, CreationAndEditingFailures) {
    EXPECT_EQ(FailureLines([] { CVolumeGroupMeta::Create("vg", kVgUuid, 1000); }, "Failed"),
              "Invalid physical extent size [1000].\nFailed to create new volume group metadata.");
    EXPECT_EQ(FailureLines([] { CVolumeGroupMeta::Create("vg", kVgUuid, 0); }, "Failed"),
              "Invalid physical extent size [0].\nFailed to create new volume group metadata.");

    CVolumeGroupMeta::ptr_t group = MakeGroup();
    config::CLvm2CrutchedConfigSerializer printer;
    const std::string before = Text(group->GetConfig()->Serialize(printer));
    EXPECT_EQ(
        FailureLines(
            [&] {
                group->AddPhysicalVolume(CPhysicalVolumeMeta::Create(kPvUuid, "pv_emulated", "", 1, 0, 0));
            },
            "Failed"),
        "Child with name [pv_emulated] already exists.\nFailed to add physical volume [pv_emulated] metadata "
        "to volume group [vg0].");
    std::vector<CLogicalVolumeMeta> lvs;
    group->GetLogicalVolumes(lvs);
    EXPECT_EQ(FailureLines([&] { lvs[0].AddSegment(CSegmentMeta::CreateLinear("pv_emulated", 0, 1, 1)); },
                           "Failed"),
              "Child with name [segment] already exists.\nFailed to add segment metadata into logical volume "
              "[lv0].");
    config::CLvm2CrutchedConfigSerializer serializer;
    EXPECT_EQ(Text(group->GetConfig()->Serialize(serializer)), before);

    CPhysicalVolumeMeta pv = CPhysicalVolumeMeta::Create(kPvUuid, "pv", "", 0, 1048576, 0);
    EXPECT_EQ(config::GetInt(*pv.GetNode(), "pe_start"), 2048);
    EXPECT_EQ(
        FailureLines([&] { pv.SetPeStart(1000); }, "Failed"),
        "Physical extent start offset must be aligned to sector.\nFailed to set PE start offset: [1000].");
}

TEST(VolumeGroupMetaTest, ParseNeedsExactlyOneGroup) {
    for (const std::string text : {"", "a = 1", "vg1 { a = 1 } vg2 { a = 1 }", "vg { "}) {
        logging::log_capture_t capture;
        EXPECT_FALSE(CVolumeGroupMeta::Parse(Bytes(text))) << text;
        EXPECT_EQ(capture.CountLinesWith("Failed to parse volume group metadata."), 1u) << text;
    }
}

TEST(VolumeGroupMetaTest, ReadingMistypedOrMissingKeys) {
    const CVolumeGroupMeta::ptr_t group = CVolumeGroupMeta::Parse(
        Bytes("vg { id = 5 seqno = \"x\" extent_size = 0 physical_volumes { pv { pe_start = -1 } } }"));
    ASSERT_TRUE(group);
    EXPECT_EQ(FailureLines([&] { group->GetUuid(); }, "Failed"),
              "Value of [id] is not a string.\nFailed to retrieve volume group UUID.");
    EXPECT_EQ(FailureLines([&] { group->GetSeqno(); }, "Failed"),
              "Value of [seqno] is not an integer.\nFailed to retrieve metadata sequence number.");
    EXPECT_EQ(FailureLines([&] { group->GetExtentSize(); }, "Failed"),
              "Invalid physical extent size [0].\nFailed to get physical extent size for volume group [vg].");
    std::vector<CPhysicalVolumeMeta> pvs;
    group->GetPhysicalVolumes(pvs);
    EXPECT_EQ(
        FailureLines([&] { pvs.at(0).GetPeStart(); }, "Failed"),
        "Value of [pe_start] is out of range: [-1].\nFailed to retrieve physical extents start offset for "
        "volume [pv].");
    EXPECT_EQ(FailureLines([&] { pvs.at(0).GetPeCount(); }, "Failed"),
              "No child with name [pe_count] was found.\nFailed to retrieve physical extents count for "
              "volume [pv].");

    logging::log_capture_t capture;
    std::vector<CLogicalVolumeMeta> lvs;
    group->GetLogicalVolumes(lvs);
    EXPECT_TRUE(lvs.empty());
    EXPECT_EQ(capture.CountLinesWith("Skipped empty volume group."), 1u);
    const CVolumeGroupMeta::ptr_t bare = CVolumeGroupMeta::Parse(Bytes("vg { }"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(
        FailureLines([&] { bare->GetPhysicalVolumes(pvs); }, "Failed"),
        "No child with name [physical_volumes] was found.\nFailed to retrieve physical volumes metadata for "
        "volume group [vg].");
}

TEST(VolumeGroupMetaTest, ReadLatestTakesTheFirstGreatestSeqno) {
    auto device = lvmtest::MakeMemoryDevice(1048576);
    detail::CMetaRegion::ptr_t region = detail::CMetaRegion::Format(device, 4096, 65536);
    std::vector<detail::SRawLocation> locations;
    uint64_t at = 512;
    const std::pair<uint64_t, const char*> copies[] = {{5, "a"}, {7, "b"}, {7, "c"}, {9, "broken {"}};
    for (const auto& [seqno, name] : copies) {
        const std::string text = std::string(name) + " { seqno = " + std::to_string(seqno) + " }";
        region->Write(text.data(), at, text.size());
        locations.push_back(
            {at, text.size(), CalcLvmChecksum(text.data(), static_cast<uint32_t>(text.size())), 0});
        at += 4096;
    }
    auto loaded = boost::make_shared<detail::CMetaRegion>(device, locations, 4096, 65536);
    const CVolumeGroupMeta::ptr_t latest = CVolumeGroupMeta::ReadLatest(loaded);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->GetName(), "b");
}

TEST(SegmentMetaTest, LinearSegmentText) {
    CSegmentMeta segment = CSegmentMeta::CreateLinear("pv_emulated", 100, 0, 256);
    config::CDmConfig::ptr_t tree = config::CDmConfig::Create();
    tree->GetRoot()->AddChild(*segment.GetNode());
    config::CLvm2CrutchedConfigSerializer serializer;
    EXPECT_EQ(
        Text(tree->Serialize(serializer)),
        "segment {\nstart_extent = 0\nextent_count = 256\ntype = \"striped\"\nstripe_count = 1\nstripes = "
        "[\n\"pv_emulated\", 100\n]\n}\n");
}

TEST(SegmentMetaTest, TypesAndDependencies) {
    EXPECT_EQ(SegmentTypeToString(ESegmentType::CachePool), "cache-pool");
    EXPECT_EQ(SegmentTypeToString(static_cast<ESegmentType>(9)), "unknown 9");
    EXPECT_EQ(SegmentTypeFromString("thin-pool"), ESegmentType::ThinPool);

    struct Case {
        std::string text;
        std::vector<config::SVolumeExtent> dependencies;
        std::string failure;
    };
    const std::string ctx = "\nFailed to retrieve segment dependencies.";
    const Case cases[] = {
        {"type = \"striped\" stripes = [\"a\", 1, \"b\", 2]", {{"a", 1}, {"b", 2}}, kNoFailure},
        {"type = \"mirror\" mirror_log = \"log\" mirrors = [\"m0\", 0, \"m1\", 0]",
         {{"log", 0}, {"m0", 0}, {"m1", 0}},
         kNoFailure},
        {"type = \"cache\" origin = \"o\" cache_pool = \"p\"", {{"o", 0}, {"p", 0}}, kNoFailure},
        {"type = \"cache-pool\" data = \"d\" metadata = \"m\"", {{"d", 0}, {"m", 0}}, kNoFailure},
        {"type = \"snapshot\" cow_store = \"cow\"", {{"cow", 0}}, kNoFailure},
        {"type = \"striped\" stripes = [\"a\", 1, \"b\"]", {}, "Invalid array of value pairs." + ctx},
        {"type = \"striped\" stripes = []", {}, "Invalid array of value pairs." + ctx},
        {"type = \"linear\"",
         {},
         "Unexpected mapping type: [linear].\nFailed to retrieve logical volume mapping type." + ctx},
        {"type = \"thin\"", {}, "Unexpected segment type [thin]." + ctx},
        {"type = \"thin-pool\"", {}, "Unexpected segment type [thin-pool]." + ctx},
        {"type = \"mirror\" mirrors = [\"m0\", 0]", {}, "No child with name [mirror_log] was found." + ctx},
        {"type = \"snapshot\"",
         {},
         "No child with name [cow_store] was found.\nFailed to retrieve dependencies for snapshot." + ctx},
    };
    for (const Case& c : cases) {
        const std::string text = "segment { " + c.text + " }";
        config::CDmConfig::ptr_t tree = config::CDmConfig::Parse(text.data(), text.data() + text.size());
        CSegmentMeta segment(tree->GetRoot()->GetChildNode("segment"));
        std::vector<config::SVolumeExtent> dependencies;
        EXPECT_EQ(FailureLines([&] { segment.EnumDependencies(dependencies); }, "Failed"), c.failure)
            << c.text;
        EXPECT_EQ(dependencies, c.dependencies) << c.text;
    }

    const std::string thinPool = "segment { type = \"thin-pool\" metadata = \"tmeta\" pool = \"tdata\" }";
    config::CDmConfig::ptr_t tree =
        config::CDmConfig::Parse(thinPool.data(), thinPool.data() + thinPool.size());
    config::SVolumeExtent metadata;
    config::SVolumeExtent pool;
    CSegmentMeta(tree->GetRoot()->GetChildNode("segment")).EnumDependencyGroupsForThinPool(metadata, pool);
    EXPECT_EQ(metadata, (config::SVolumeExtent{"tmeta", 0}));
    EXPECT_EQ(pool, (config::SVolumeExtent{"tdata", 0}));
}

}  // namespace
}  // namespace disklib::lin::lvm
