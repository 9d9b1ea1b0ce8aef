/*
 * Builds emulated physical volumes over in-memory volume devices and checks them by raw bytes at
 * known offsets, by reading the disk back through CPhysicalVolume, and by running LVM's own tools
 * on a dumped image. ExampleDisk supplies the shared layout, and VolumeDevice fills the volumes
 * with a pattern that exposes misplaced data. UnchangedSource reports no change for the volumes,
 * so a change in the disk's tracker can only come from the label and metadata. The tool tests skip
 * where the tools, root rights or a loop device are not to be had.
 */
#include "disk/emulation/lvm/emulated_pv_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

#include "disk/core/disk2device_adapter.h"
#include "disk/ctk/ctk_area.h"
#include "disk/ctk/testing/cursor_fakes.h"
#include "disk/emulation/lvm/physical_volume.h"
#include "disk/emulation/lvm/testing/lvm_tools.h"
#include "disk/emulation/lvm/testing/memory_device.h"
#include "disk/emulation/testing/disk_dump.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"

namespace disklib::emulation {
namespace {

using lin::lvm::CLogicalVolumeMeta;
using lin::lvm::CPhysicalVolume;
using lin::lvm::CPhysicalVolumeMeta;
using lin::lvm::CSegmentMeta;
using lin::lvm::ParseLvmUuid;
using lin::lvm::detail::SPvHeaderExtension;
using testsupport::CommandResult;
using testsupport::FailureLines;
using testsupport::RunCommand;

constexpr uint64_t kOneMiB = 1048576;
// LVM writes a UUID as 32 characters in groups of 6-4-4-4-4-4-6, so replacements must keep these
// group lengths.
const lin::lvm::SLvmUuid kEmulatedVgUuid = ParseLvmUuid("EmuVGx-0000-1111-2222-3333-4444-555555");

// A tracker source whose cursors report every block unchanged.
class UnchangedSource : public ITrackerSource {
public:
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(uint64_t size, uint64_t blockSize,
                                                          const io::ctk::ICtkSpec::ptr_t&,
                                                          const io::ctk::tracker_context_ptr_t&) override {
        // One step spans the whole device, with a partial last block counted as a full one:
        // 1048577 bytes in 4096-byte blocks give 257.
        return boost::make_shared<ctktest::ScriptedCursor>(
            std::vector<ctktest::ScriptedCursor::step_t>{
                {io::ctk::kAreaUnchanged, (size + blockSize - 1) / blockSize}},
            blockSize);
    }
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(uint64_t) override { return {}; }
};

// A volume device of the given size whose every byte tells the volume and its position.
boost::shared_ptr<lvmtest::MemoryDevice> VolumeDevice(uint64_t size, char tag) {
    auto device = lvmtest::MakeMemoryDevice(size);
    // Each 512-byte sector holds one letter and the letters repeat after seven sectors. As 7
    // shares no factor with a power of two, data shifted by 1 MiB (2048 sectors) still differs:
    // for tag 'A' the byte at 1 MiB is 'E', since 2048 % 7 is 4.
    for (uint64_t i = 0; i < size; ++i)
        device->bytes[i] = static_cast<char>(tag + (i / 512) % 7);
    return device;
}

// The name doubles as the UUID's first group, so it must be exactly six characters, and distinct
// names give distinct UUIDs.
SEmulatedLvSpec Volume(const IDevice::ptr_t& device, uint64_t offset, const std::string& name) {
    return {device, boost::make_shared<UnchangedSource>(), offset, name,
            ParseLvmUuid(name + "-0000-1111-2222-3333-4444-555555")};
}

SPvHeaderExtension Extension(uint32_t version, uint32_t flags) {
    SPvHeaderExtension extension;
    extension.version = version;
    extension.flags = flags;
    return extension;
}

// The example: extents of 4 MiB, a volume of 3 MiB at 1 MiB and one of 1 MiB at 5 MiB.
struct ExampleDisk {
    boost::shared_ptr<lvmtest::MemoryDevice> a = VolumeDevice(3 * kOneMiB, 'A');
    boost::shared_ptr<lvmtest::MemoryDevice> b = VolumeDevice(kOneMiB, 'a');
    io::disk::disk_t::ptr_t disk;

    // The devices' initializers run before this body, so both are filled by the time the disk is
    // made. Keeping them as members lets a test compare their bytes and write counts afterwards.
    explicit ExampleDisk(bool reversed = false, SPvHeaderExtension extension = Extension(2, 1)) {
        std::vector<SEmulatedLvSpec> volumes = {Volume(a, kOneMiB, "lvAAAA"),
                                                Volume(b, 5 * kOneMiB, "lvBBBB")};
        // Lists the volume at 5 MiB first. Its requested offset only fits if the builder places
        // volumes by offset and not in list order.
        if (reversed) std::swap(volumes[0], volumes[1]);
        disk = CreateEmulatedLvmDisk("vg_emu", kEmulatedVgUuid, 4 * kOneMiB, volumes, false, extension);
    }
    std::string ReadDisk(uint64_t offset, uint64_t size) const {
        std::string bytes(size, '\0');
        disk->Read(offset, size, bytes.data());
        return bytes;
    }
};

TEST(EmulatedLvmDiskTest, ExampleLayout) {
    for (bool reversed : {false, true}) {
        ExampleDisk example(reversed);
        // 1 MiB ahead of the data plus two extents of 4 MiB: each volume takes one whole extent,
        // however little of it is filled.
        EXPECT_EQ(example.disk->GetDiskSize(), 9437184u);
        EXPECT_EQ(example.disk->GetPath4Log(), "vg_emu");
        EXPECT_EQ(example.ReadDisk(512, 8), "LABELONE");
        // The metadata area starts at 4096. Its header opens with a four-byte checksum, then the
        // 16-byte magic, and at byte 40 the first text's offset, counted from the area's start:
        // 512 puts the text at 4608 on the disk.
        const std::string header = example.ReadDisk(4096, 512);
        EXPECT_EQ(header.substr(4, 16), " LVM2 x[5A%r0N*>");
        EXPECT_EQ(boost::endian::load_little_u64(reinterpret_cast<const unsigned char*>(header.data()) + 40),
                  512u);
        // Each volume at its offset; the rest of its last extent reads as zeros.
        EXPECT_TRUE(example.ReadDisk(kOneMiB, 3 * kOneMiB) == example.a->bytes);
        // The 3 MiB volume ends at 4 MiB on the disk, while its extent runs on to 5 MiB.
        EXPECT_EQ(example.ReadDisk(4 * kOneMiB, kOneMiB), std::string(kOneMiB, '\0'));
        EXPECT_TRUE(example.ReadDisk(5 * kOneMiB, kOneMiB) == example.b->bytes);
        EXPECT_EQ(example.a->writes + example.b->writes, 0u);

        const CPhysicalVolume::ptr_t pv =
            CPhysicalVolume::Open(boost::make_shared<CDisk2DeviceAdapter>(example.disk));
        ASSERT_TRUE(pv);
        const lin::lvm::CVolumeGroupMeta::ptr_t group = pv->RequireVolumeGroupMeta();
        EXPECT_EQ(group->GetSeqno(), 2u);
        std::vector<CPhysicalVolumeMeta> pvs;
        group->GetPhysicalVolumes(pvs);
        ASSERT_EQ(pvs.size(), 1u);
        EXPECT_EQ(pvs[0].GetName(), "pv_emulated");
        // Metadata counts in 512-byte sectors: 18432 sectors are the 9437184 bytes of the disk,
        // and the pe_start of 2048 is 1 MiB.
        EXPECT_EQ(pvs[0].GetDeviceSize(), 18432u);
        EXPECT_EQ(lin::lvm::config::GetInt(*pvs[0].GetNode(), "pe_start"), 2048);
        EXPECT_EQ(pvs[0].GetPeCount(), 2u);
        std::vector<CLogicalVolumeMeta> lvs;
        group->GetLogicalVolumes(lvs);
        ASSERT_EQ(lvs.size(), 2u);
        for (size_t i = 0; i < lvs.size(); ++i) {
            // The order is the same in both rounds, so the metadata follows the offsets on the
            // disk and not the caller's list.
            EXPECT_EQ(lvs[i].GetName(), i == 0 ? "lvAAAA" : "lvBBBB");
            std::vector<CSegmentMeta> segments;
            lvs[i].GetSegments(segments);
            ASSERT_EQ(segments.size(), 1u);
            std::vector<lin::lvm::config::SVolumeExtent> stripes;
            segments[0].EnumDependencies(stripes);
            // Volume i sits on extent i because each needs just one: extent 0 begins at 1 MiB,
            // extent 1 at 5 MiB.
            EXPECT_EQ(stripes, (std::vector<lin::lvm::config::SVolumeExtent>{{"pv_emulated", i}}));
            EXPECT_EQ(segments[0].GetExtentCount(), 1u);
        }
        // The label and metadata are the disk's only written bytes: always changed; the volumes'
        // own sources tell the rest.
        const auto cursor = example.disk->TryCreateTracker(example.disk->GetDiskSize(), 4096, {}, {});
        ASSERT_TRUE(cursor);
        // The disk has 9437184 / 4096 = 2304 blocks. The label's sector at 512 lies in block 0 and
        // the metadata area's header at 4096 in block 1, so these two stand apart from the rest.
        EXPECT_EQ(ctktest::Walk(*cursor), "{0,1,1} {1,1,2} {2,3,2304}");
    }
}

TEST(EmulatedLvmDiskTest, LayoutRules) {
    struct Case {
        const char* name;
        uint64_t extentSize;
        std::vector<std::pair<uint64_t, uint64_t>> volumes;  // size, requested offset
        std::string failure;
        uint64_t diskSize;
    };
    const std::string ctx = "\nFailed to build emulated LVM physical volume.";
    // A volume's offset must equal the end of the extents before it. In the first case the 3 MiB
    // volume fills 1 MiB to 5 MiB, so the next must start at 5242880 and 2097152 is refused. One
    // byte over 2 MiB costs a third extent, while a volume of size 0 takes none and leaves its
    // offset free for the next. A bad extent size fails even without volumes.
    const Case cases[] = {
        {"requested offset off the layout",
         4 * kOneMiB,
         {{3 * kOneMiB, kOneMiB}, {kOneMiB, 2 * kOneMiB}},
         "Invalid logical volume offset: [5242880]. Requested offset: [2097152]." + ctx,
         0},
        {"no volumes", 4 * kOneMiB, {}, testsupport::kNoFailure, kOneMiB},
        {"exact multiple", kOneMiB, {{2 * kOneMiB, kOneMiB}}, testsupport::kNoFailure, 3 * kOneMiB},
        {"one byte more", kOneMiB, {{2 * kOneMiB + 1, kOneMiB}}, testsupport::kNoFailure, 4 * kOneMiB},
        {"size 0", kOneMiB, {{0, kOneMiB}, {kOneMiB, kOneMiB}}, testsupport::kNoFailure, 2 * kOneMiB},
        {"extent size 0",
         0,
         {{kOneMiB, kOneMiB}},
         "Invalid physical extent size [0].\nFailed to create new volume group metadata." + ctx,
         0},
        {"extent size off the sector",
         1000,
         {},
         "Invalid physical extent size [1000].\nFailed to create new volume group metadata." + ctx,
         0},
    };
    for (const Case& c : cases) {
        std::vector<SEmulatedLvSpec> volumes;
        std::vector<boost::shared_ptr<lvmtest::MemoryDevice>> devices;
        for (const auto& [size, offset] : c.volumes) {
            devices.push_back(VolumeDevice(size, 'v'));
            // The index must stay a single digit to keep the name at six characters, so a case can
            // list at most ten volumes.
            volumes.push_back(Volume(devices.back(), offset, "lv" + std::to_string(volumes.size()) + "xxx"));
        }
        io::disk::disk_t::ptr_t disk;
        EXPECT_EQ(
            FailureLines(
                [&] { disk = CreateEmulatedLvmDisk("vg", kEmulatedVgUuid, c.extentSize, volumes, true, {}); },
                "Failed"),
            c.failure)
            << c.name;
        // A refused layout leaves the pointer null, and its failure text was already compared
        // above.
        if (!disk) continue;
        EXPECT_EQ(disk->GetDiskSize(), c.diskSize) << c.name;
        const CPhysicalVolume::ptr_t pv =
            CPhysicalVolume::Open(boost::make_shared<CDisk2DeviceAdapter>(disk));
        ASSERT_TRUE(pv) << c.name;
        std::vector<CPhysicalVolumeMeta> pvs;
        pv->RequireVolumeGroupMeta()->GetPhysicalVolumes(pvs);
        // Data begins at 1 MiB in each layout, so the remainder is whole extents: a disk of 4 MiB
        // with 1 MiB extents has 3.
        EXPECT_EQ(pvs.at(0).GetPeCount(), (c.diskSize - kOneMiB) / c.extentSize) << c.name;
        if (c.volumes.empty()) {
            // The capture has to exist before the volumes are listed, as that call logs the line
            // counted below.
            logging::log_capture_t capture;
            std::vector<CLogicalVolumeMeta> lvs;
            pv->RequireVolumeGroupMeta()->GetLogicalVolumes(lvs);
            EXPECT_TRUE(lvs.empty());
            EXPECT_EQ(capture.CountLinesWith("Skipped empty volume group."), 1u);
        }
    }
}

TEST(EmulatedLvmDiskTest, TrackerSourceOnlyAfterTheBuild) {
    CEmulatedPvBuilder builder("vg", kEmulatedVgUuid, "pv_emulated", kOneMiB, {});
    EXPECT_EQ(FailureLines([&] { builder.GetTrackerSource(); }, "-"), "No CTK tracker source initialized.");
    // The second number is the remainder, so 0 stands for a full last extent and not for an empty
    // one.
    EXPECT_EQ(builder.GetExtentCount(kOneMiB + 5), (std::pair<uint64_t, uint64_t>{2, 5}));
    EXPECT_EQ(builder.GetExtentCount(kOneMiB), (std::pair<uint64_t, uint64_t>{1, 0}));
    // Building without a single volume is allowed and still sets the tracker source.
    builder.BuildDevice(false);
    EXPECT_TRUE(builder.GetTrackerSource());
}

// LVM's tools read the emulated disk, dumped to a file, as a physical volume.
TEST(EmulatedLvmDiskTest, LvmReadsTheEmulatedDisk) {
    if (!lvmtest::HaveLvmTools()) GTEST_SKIP() << "LVM's tools (lvm2) are not installed";
    lvmtest::LvmTools tools;
    ExampleDisk example;
    const std::string image = tools.Dir() / "emulated.img";
    disktest::DumpDiskToSparseFile(*example.disk, image);

    const CommandResult headers = tools.Run({"pvck", "--dump", "headers", image});
    ASSERT_EQ(headers.exitCode, 0) << headers.err;
    // Looking up a field the dump lacks yields an empty string, so it shows up as a failed
    // comparison.
    std::map<std::string, std::string> fields = lvmtest::DumpFields(headers.out);
    EXPECT_EQ(fields["pv_header.device_size"], "9437184");
    EXPECT_EQ(fields["pv_header.disk_locn[0].offset"], "1048576");
    // The data area is the 9 MiB disk less its first 1 MiB. Entry 1 is the zero entry that ends
    // the data area list, which is why the metadata area is entry 2.
    EXPECT_EQ(fields["pv_header.disk_locn[0].size"], "8388608");
    EXPECT_EQ(fields["pv_header.disk_locn[2].offset"], "4096");
    EXPECT_EQ(fields["pv_header_extension.version"], "2");
    EXPECT_EQ(fields["mda_header_1.raw_locn[0].offset"], "512");
    const CommandResult metadata = tools.Run({"pvck", "--dump", "metadata", image});
    EXPECT_NE(metadata.out.find("# vgname vg_emu seqno 2"), std::string::npos) << metadata.out;
    // The volume at 5 MiB is the one that maps to extent 1.
    EXPECT_NE(metadata.out.find("stripes = [\n\"pv_emulated\", 1\n]"), std::string::npos) << metadata.out;
    if (testsupport::HaveProgram("blkid")) {
        const CommandResult blkid = RunCommand({"blkid", "-p", image});
        EXPECT_NE(blkid.out.find("TYPE=\"LVM2_member\""), std::string::npos) << blkid.out;
    }
}

TEST(EmulatedLvmDiskTest, LvmListsTheVolumesOnALoopDevice) {
    if (!lvmtest::HaveLvmTools() || !testsupport::HaveProgram("losetup"))
        GTEST_SKIP() << "LVM's tools are not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "attaching the emulated disk to a loop device needs root";
    lvmtest::LvmTools tools;
    struct Case {
        SPvHeaderExtension extension;
        bool oldHeaderWarning;
    };
    // Version 0 in the header extension makes LVM warn of an old header, yet the volumes must be
    // listed just the same.
    for (const Case& c : {Case{Extension(2, 1), false}, Case{Extension(0, 0), true}}) {
        ExampleDisk example(false, c.extension);
        const std::string image = tools.Dir() / "emulated.img";
        disktest::DumpDiskToSparseFile(*example.disk, image);
        const CommandResult attached = RunCommand({"losetup", "-f", "--show", image});
        if (attached.exitCode != 0) GTEST_SKIP() << "no loop device could be had: " << attached.err;
        const std::string loop = attached.out.substr(0, attached.out.find('\n'));
        // With --devices LVM looks at this loop device alone, so the host's own volume groups
        // can't appear in the output.
        const CommandResult pvs =
            tools.Run({"pvs", "--devices", loop, "--noheadings", "-o", "pv_name,vg_name"});
        const CommandResult vgs =
            tools.Run({"vgs", "--devices", loop, "--noheadings", "-o", "vg_name,lv_count"});
        const CommandResult lvs = tools.Run({"lvs", "--devices", loop, "--noheadings", "-o",
                                             "lv_name,lv_size,seg_pe_ranges", "--units", "b"});
        // Detached once the outputs are collected, because the next round dumps its disk to the
        // same image path.
        RunCommand({"losetup", "-d", loop});
        EXPECT_EQ(lvmtest::Words(pvs.out), loop + " vg_emu") << pvs.err;
        EXPECT_EQ(lvmtest::Words(vgs.out), "vg_emu 2") << vgs.err;
        // LVM shows whole extents, so both volumes read as 4194304 bytes though they hold 3 MiB
        // and 1 MiB. The ranges include both ends: 0-0 is one extent.
        EXPECT_EQ(lvmtest::Words(lvs.out),
                  "lvAAAA 4194304B " + loop + ":0-0 lvBBBB 4194304B " + loop + ":1-1")
            << lvs.err;
        const std::string warnings = pvs.err + vgs.err + lvs.err;
        EXPECT_EQ(warnings.find("is using an old PV header") != std::string::npos, c.oldHeaderWarning)
            << warnings;
        // With the current header no warning of another kind may appear either.
        if (!c.oldHeaderWarning) {
            EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << warnings;
        }
    }
}

}  // namespace
}  // namespace disklib::emulation
