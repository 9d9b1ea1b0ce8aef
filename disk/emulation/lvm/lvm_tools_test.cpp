// LVM's own tools as the oracles of the formats: they must read the volumes written here, and the
// volumes they write (kept as fixtures, and made afresh where root and a loop device allow) must
// open here.
#include "disk/emulation/lvm/testing/lvm_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/endian/conversion.hpp>
#include <cstdio>
#include <map>
#include <sstream>

#include "disk/emulation/lvm/lvm_checksum.h"
#include "disk/emulation/lvm/physical_volume.h"
#include "disk/emulation/lvm/testing/fixtures.h"
#include "disk/emulation/lvm/testing/memory_device.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::lin::lvm {
namespace {

using lvmtest::DumpFields;
using lvmtest::HaveLvmTools;
using lvmtest::Hex;
using lvmtest::LvmTools;
using lvmtest::Words;
using testsupport::CommandResult;
using testsupport::RunCommand;

constexpr uint64_t kMebibyte = 1048576;
// Each text is groups of 6, 4, 4, 4, 4, 4 and 6 characters, so 32 remain once ParseLvmUuid drops
// the dashes; any other count would throw while the globals are initialized, before a test runs.
const SLvmUuid kToolsPvUuid = ParseLvmUuid("ToolPV-0000-1111-2222-3333-4444-555555");
const SLvmUuid kToolsVgUuid = ParseLvmUuid("ToolVG-0000-1111-2222-3333-4444-555555");
const SLvmUuid kToolsLvUuid = ParseLvmUuid("ToolLV-0000-1111-2222-3333-4444-555555");
const std::string kFixtureDir = std::string(ZU_SOURCE_DIR) + "/disk/emulation/lvm/testdata/";

// Reads four bytes as a little-endian number, whatever the host's byte order. There is no bounds
// check, so at + 4 must not exceed the size of the string.
uint32_t LeAt(const std::string& bytes, size_t at) {
    return boost::endian::load_little_u32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

// An 8 MiB device whose first bytes are those given.
boost::shared_ptr<lvmtest::MemoryDevice> DeviceWithHead(const std::string& head) {
    auto device = lvmtest::MakeMemoryDevice(8 * kMebibyte);
    // Both the replaced length and the inserted text are cut to the device size, so the device
    // keeps its 8 MiB: a head of 1 MiB replaces only the first 1 MiB, and a longer image loses its
    // tail.
    device->bytes.replace(0, std::min(head.size(), device->bytes.size()),
                          head.substr(0, device->bytes.size()));
    return device;
}

// A volume of 8 MiB with a group of 1 MiB extents and one logical volume of two extents.
CPhysicalVolume::ptr_t WriteVolume(const boost::shared_ptr<lvmtest::MemoryDevice>& device,
                                   const detail::SPvHeaderExtension& extension) {
    // The order matters: Format lays down the label and an empty metadata area, the group is then
    // built in memory alone, and only UpdateVolumeGroupMeta puts it on the device.
    CPhysicalVolume::ptr_t pv = CPhysicalVolume::Format(device, kToolsPvUuid, extension);
    CVolumeGroupMeta::ptr_t group = CVolumeGroupMeta::Create("vg0", kToolsVgUuid, kMebibyte);
    // The group must describe the same device as the label: 1 MiB in front of the data and 7
    // extents of 1 MiB make up the 8 MiB. The UUID is the one given to Format, and the name "pv0"
    // is what the segment below refers to.
    group->AddPhysicalVolume(CPhysicalVolumeMeta::Create(kToolsPvUuid, "pv0", "", 16384, kMebibyte, 7));
    CLogicalVolumeMeta volume = CLogicalVolumeMeta::Create(kToolsLvUuid, "lv0");
    volume.AddSegment(CSegmentMeta::CreateLinear("pv0", 0, 0, 2));
    group->AddLogicalVolume(volume);
    pv->UpdateVolumeGroupMeta(*group);
    return pv;
}

TEST(LvmToolsTest, LvmReadsTheVolumesWrittenHere) {
    if (!HaveLvmTools()) GTEST_SKIP() << "LVM's tools (lvm2) are not installed";
    LvmTools tools;
    auto device = lvmtest::MakeMemoryDevice(8 * kMebibyte);
    // Set by hand to what CheckVgWithLv expects of a volume LVM itself put in a group: version 2
    // with flag 1.
    detail::SPvHeaderExtension extension;
    extension.version = 2;
    extension.flags = 1;
    CPhysicalVolume::ptr_t pv = WriteVolume(device, extension);
    // Size and checksum of the text depend on its contents, so the expectations below take them
    // from the region instead of fixed numbers. The tools read a file, so the image is saved only
    // after the group has been written.
    const detail::SRawLocation text = pv->GetRegions().at(0)->GetRawLocations().at(0);
    const std::string image = tools.Dir().WriteFile("pv.img", device->bytes);

    const CommandResult headers = tools.Run({"pvck", "--dump", "headers", image});
    ASSERT_EQ(headers.exitCode, 0) << headers.out << headers.err;
    std::map<std::string, std::string> fields = DumpFields(headers.out);
    // The areas must join up without a gap: metadata at 4096 + 1044480 = 1048576, where the data
    // begins, and 1048576 + 7340032 = 8388608, the device size. The text's offset 512 counts from
    // the start of the metadata area, so it lies at byte 4608 of the device. Both header checksums
    // are read from the image bytes: the label's at byte 16 of sector 1, the metadata header's at
    // its very start.
    const std::map<std::string, std::string> expected = {
        {"label_header.id", "LABELONE"},
        {"label_header.sector", "1"},
        {"label_header.crc", Hex(LeAt(device->bytes, 512 + 16))},
        {"label_header.offset", "32"},
        {"label_header.type", "LVM2 001"},
        {"pv_header.pv_uuid", "ToolPV00001111222233334444555555"},
        {"pv_header.device_size", "8388608"},
        {"pv_header.disk_locn[0].offset", "1048576"},
        {"pv_header.disk_locn[0].size", "7340032"},
        {"pv_header.disk_locn[1].offset", "0"},
        {"pv_header.disk_locn[2].offset", "4096"},
        {"pv_header.disk_locn[2].size", "1044480"},
        {"pv_header_extension.version", "2"},
        {"pv_header_extension.flags", "1"},
        {"mda_header_1.checksum", Hex(LeAt(device->bytes, 4096))},
        {"mda_header_1.version", "1"},
        {"mda_header_1.start", "4096"},
        {"mda_header_1.size", "1044480"},
        {"mda_header_1.raw_locn[0].offset", "512"},
        {"mda_header_1.raw_locn[0].size", std::to_string(text.size)},
        {"mda_header_1.raw_locn[0].checksum", Hex(text.checksum)},
        {"mda_header_1.raw_locn[0].flags", "0x0"},
    };
    // A field the tool did not print is created empty by operator[], so it fails as a mismatch
    // under its own key.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(fields[key], value) << key << "\n" << headers.out;

    const CommandResult metadata = tools.Run({"pvck", "--dump", "metadata", image});
    ASSERT_EQ(metadata.exitCode, 0) << metadata.err;
    config::CLvm2CrutchedConfigSerializer serializer;
    const cnt::byte_array_ptr written = pv->RequireVolumeGroupMeta()->GetConfig()->Serialize(serializer);
    // The last byte of the serialized array is left out of both the search in the tool's output
    // and the backup file. The array must not be empty, or size() - 1 would wrap.
    const std::string ourText(written->data(), written->size() - 1);
    EXPECT_NE(metadata.out.find(ourText), std::string::npos) << metadata.out;
    // Ties the text LVM printed to the raw location: the checksum it shows must be the one stored
    // in the metadata header.
    EXPECT_NE(metadata.out.find("crc " + Hex(text.checksum) + " # vgname vg0 seqno 2"), std::string::npos)
        << metadata.out;

    // LVM's own parser takes the text as a backup file.
    const std::string backup = tools.Dir().WriteFile("vg0.txt", ourText);
    // With -l the command only lists the backup, so no volume is changed and no device has to
    // carry vg0. The exit code is not the sole evidence: the group's name must be printed and no
    // "Unable" message may appear.
    const CommandResult restore = tools.Run({"vgcfgrestore", "-l", "-f", backup, "vg0"});
    EXPECT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_NE(restore.out.find("VG name:    \tvg0"), std::string::npos) << restore.out << restore.err;
    EXPECT_EQ(restore.err.find("Unable"), std::string::npos) << restore.err;

    if (testsupport::HaveProgram("blkid")) {
        // The -p option probes the image itself and bypasses blkid's cache. Here the UUID is
        // expected with dashes, while pvck printed it without them.
        const CommandResult blkid = RunCommand({"blkid", "-p", image});
        EXPECT_NE(blkid.out.find("TYPE=\"LVM2_member\""), std::string::npos) << blkid.out << blkid.err;
        EXPECT_NE(blkid.out.find("UUID=\"ToolPV-0000-1111-2222-3333-4444-555555\""), std::string::npos)
            << blkid.out;
    }
}

// What the fixtures and the volumes LVM makes afresh must show when opened here.
void CheckPvOnly(const IDevice::ptr_t& device) {
    // A failed ASSERT leaves only this helper, so the calling test still goes on to its next
    // volume.
    const CPhysicalVolume::ptr_t pv = CPhysicalVolume::Open(device);
    ASSERT_TRUE(pv);
    EXPECT_FALSE(pv->GetVolumeGroupMeta());
    // LVM stores the data area with size 0: up to the device size in the label.
    EXPECT_EQ(pv->GetDataOffset(), kMebibyte);
    // Follows from the 8 MiB that DeviceWithHead gives: 8 MiB less the data offset of 1 MiB leaves
    // 7 MiB. Another device size there would break this check.
    EXPECT_EQ(pv->GetSize(), 7 * kMebibyte);
    // Version 2; the "in use" flag comes with a group.
    EXPECT_EQ(pv->GetLabel()->GetExtension().version, 2u);
    EXPECT_EQ(pv->GetLabel()->GetExtension().flags, 0u);
    ASSERT_EQ(pv->GetRegions().size(), 1u);
    EXPECT_TRUE(pv->GetRegions()[0]->GetRawLocations().empty());
}

// Expects the one group, physical volume and linear logical volume that both the stored fixture
// and the fixture script provide; a change to either has to keep these names, sizes and the UUID
// in step.
void CheckVgWithLv(const IDevice::ptr_t& device) {
    const CPhysicalVolume::ptr_t pv = CPhysicalVolume::Open(device);
    ASSERT_TRUE(pv);
    EXPECT_EQ(pv->GetLabel()->GetExtension().version, 2u);
    EXPECT_EQ(pv->GetLabel()->GetExtension().flags, 1u);
    ASSERT_EQ(pv->GetRegions().size(), 1u);
    ASSERT_EQ(pv->GetRegions()[0]->GetRawLocations().size(), 1u);
    // Differs from the 512 of volumes written here, because LVM puts a new text after the old one,
    // while CMetaRegion::WriteMetadata puts it right behind the header.
    EXPECT_EQ(pv->GetRegions()[0]->GetRawLocations()[0].offset, 1536u);
    const CVolumeGroupMeta::ptr_t group = pv->RequireVolumeGroupMeta();
    EXPECT_EQ(group->GetName(), "vgfix");
    EXPECT_EQ(group->GetSeqno(), 2u);
    EXPECT_EQ(group->GetExtentSize(), kMebibyte);
    // Reads through the config tree, so entries without a getter of their own are covered too:
    // this one sits in the group's node, creation_host beside that node at the root.
    EXPECT_EQ(config::GetInt(*group->GetConfig()->GetRoot()->GetChildNode("vgfix"), "metadata_copies"), 0);
    EXPECT_TRUE(group->GetConfig()->GetRoot()->FindChild("creation_host"));
    std::vector<CPhysicalVolumeMeta> pvs;
    group->GetPhysicalVolumes(pvs);
    ASSERT_EQ(pvs.size(), 1u);
    EXPECT_EQ(pvs[0].GetUuid(), pv->GetUuid());
    EXPECT_EQ(pv->GetDataOffset(), kMebibyte);
    EXPECT_EQ(pv->GetSize(), 7 * kMebibyte);
    std::vector<CLogicalVolumeMeta> lvs;
    group->GetLogicalVolumes(lvs);
    ASSERT_EQ(lvs.size(), 1u);
    EXPECT_EQ(lvs[0].GetName(), "lv0");
    // Mixes lower case, upper case and digits, so a change of case anywhere on the way would show.
    EXPECT_EQ(lvs[0].GetUuid(), ParseLvmUuid("abcdef-0123-4567-89AB-CDEF-ghij-klmnop"));
    std::vector<CSegmentMeta> segments;
    lvs[0].GetSegments(segments);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].GetExtentCount(), 2u);
    std::vector<config::SVolumeExtent> dependencies;
    segments[0].EnumDependencies(dependencies);
    // A linear segment of two extents still gives one dependency: the place on pv0 where it
    // starts, extent 0.
    EXPECT_EQ(dependencies, (std::vector<config::SVolumeExtent>{{"pv0", 0}}));
    // What LVM wrote prints and parses back to the same text here.
    config::CLvm2CrutchedConfigSerializer serializer;
    // Compares two outputs of the serializer, not LVM's own bytes, so a difference in layout from
    // LVM's text passes, while a value lost or altered by parsing the printed text again fails.
    const cnt::byte_array_ptr printed = group->GetConfig()->Serialize(serializer);
    const CVolumeGroupMeta::ptr_t again = CVolumeGroupMeta::Parse(printed);
    ASSERT_TRUE(again);
    const cnt::byte_array_ptr reprinted = again->GetConfig()->Serialize(serializer);
    EXPECT_EQ(*printed, *reprinted);
}

TEST(LvmToolsTest, FixturesMadeByLvmOpen) {
    const std::string pvOnly = lvmtest::ReadFixture("pv_only.head.gz");
    const std::string vgWithLv = lvmtest::ReadFixture("vg_with_lv.head.gz");
    // The first 1 MiB is enough: the label and the metadata area, which ends at 4096 + 1044480 =
    // 1048576, lie within it, and DeviceWithHead supplies the rest of the 8 MiB.
    ASSERT_EQ(pvOnly.size(), kMebibyte);
    ASSERT_EQ(vgWithLv.size(), kMebibyte);
    CheckPvOnly(DeviceWithHead(pvOnly));
    CheckVgWithLv(DeviceWithHead(vgWithLv));
}

TEST(LvmToolsTest, VolumesMadeByLvmOnALoopDeviceOpen) {
    if (!HaveLvmTools() || !testsupport::HaveProgram("losetup"))
        GTEST_SKIP() << "LVM's tools are not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "making volumes with LVM's tools needs root and a loop device";
    LvmTools tools;
    // The script gets the temporary directory as its argument and must leave pv_only.img and
    // vg_with_lv.img there for the checks below.
    const CommandResult made =
        RunCommand({"bash", kFixtureDir + "make_lvm_fixtures.sh", tools.Dir().Path().string()});
    // Being root does not guarantee a loop device, in a container for instance, so a failing
    // script skips the test and its error output goes into the message.
    if (made.exitCode != 0) GTEST_SKIP() << "no loop device could be had for LVM's tools: " << made.err;
    CheckPvOnly(DeviceWithHead(testsupport::ReadFile(tools.Dir() / "pv_only.img")));
    CheckVgWithLv(DeviceWithHead(testsupport::ReadFile(tools.Dir() / "vg_with_lv.img")));

    // And LVM takes a volume written here as a member of its group, without a warning.
    auto device = lvmtest::MakeMemoryDevice(8 * kMebibyte);
    detail::SPvHeaderExtension extension;
    extension.version = 2;
    extension.flags = 1;
    WriteVolume(device, extension);
    const std::string image = tools.Dir().WriteFile("ours.img", device->bytes);
    const CommandResult attached = RunCommand({"losetup", "-f", "--show", image});
    ASSERT_EQ(attached.exitCode, 0) << attached.err;
    // losetup prints the device it chose followed by a newline. The newline has to go, as the name
    // is used as an argument and inside the expected texts.
    const std::string loop = attached.out.substr(0, attached.out.find('\n'));
    // The --devices option limits LVM to this loop device, so volumes of the host itself cannot
    // get into the output.
    const CommandResult lvs = tools.Run({"lvs", "--devices", loop, "--noheadings", "--units", "b", "-o",
                                         "vg_name,lv_name,lv_size,seg_pe_ranges"});
    const CommandResult pvs =
        tools.Run({"pvs", "--devices", loop, "--noheadings", "-o", "pv_name,vg_name,pv_uuid"});
    // Detached once both commands have run and before any result is checked, so a failed
    // expectation does not leave the loop device attached.
    RunCommand({"losetup", "-d", loop});
    EXPECT_EQ(lvs.exitCode, 0) << lvs.err;
    // Two extents of 1 MiB are 2097152 bytes, and they occupy extents 0 to 1 of the physical
    // volume.
    EXPECT_EQ(Words(lvs.out), "vg0 lv0 2097152B " + loop + ":0-1") << lvs.out;
    EXPECT_EQ(lvs.err.find("WARNING"), std::string::npos) << lvs.err;
    EXPECT_EQ(Words(pvs.out), loop + " vg0 ToolPV-0000-1111-2222-3333-4444-555555") << pvs.out;
}

}  // namespace
}  // namespace disklib::lin::lvm
