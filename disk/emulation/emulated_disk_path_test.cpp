#include "disk/emulation/emulated_disk_path.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>

#include "disk/core/disk_kinds.h"
#include "disk/core/disk_opener.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_lines.h"
#include "tests/support/temp_dir.h"

namespace disklib::emulation {
namespace {

using testsupport::FailureLines;
using testsupport::kNoFailure;

constexpr uint64_t kSpecMiB = 1048576;

// Plain files stand in for block devices: they report 512-byte sectors and their length.
class FileSectorCalls : public posix::CRealSysCalls {
public:
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (request == BLKSSZGET) {
            *static_cast<int*>(arg) = 512;
            return 0;
        }
        struct stat st {};
        if (request == BLKGETSIZE64 && ::fstat(fd, &st) == 0) {
            *static_cast<uint64_t*>(arg) = static_cast<uint64_t>(st.st_size);
            return 0;
        }
        return posix::CRealSysCalls::ioctl(fd, request, arg);
    }
};

// Two volume files, 3 MiB and 1 MiB, each byte telling its file and position.
struct SpecVolumes {
    testsupport::TempDir dir{"emulated-spec"};
    std::string a;
    std::string b;
    FileSectorCalls calls;
    posix::CScopedSysCalls installed{calls};

    SpecVolumes() {
        std::string bytes(3 * kSpecMiB, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('A' + (i / 512) % 11);
        a = dir.WriteFile("a.vol", bytes);
        bytes.assign(kSpecMiB, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + (i / 512) % 13);
        b = dir.WriteFile("b.vol", bytes);
    }

    std::string Volume(const std::string& path, uint64_t length, uint64_t offset,
                       const std::string& name) const {
        return "<LV Length=\"" + std::to_string(length) + "\" LvName=\"" + name + "\" LvUUID=\"" + name +
               "-0000-1111-2222-3333-4444-555555\" Offset=\"" + std::to_string(offset) +
               "\"><UnderlyingDevice SkipBadBlocks=\"true\"><DeviceFile Path=\"" + path +
               "\"/></UnderlyingDevice></LV>";
    }
    std::string LvmLayout(const std::string& extra = "", const std::string& volumes = "") const {
        return "<Lvm VgName=\"vg_spec\" VgUUID=\"SpecVG0000111122223333444455555x\" PeSizeBytes=\"4194304\"" +
               extra + "><LogicalVolumes>" +
               (volumes.empty() ? Volume(a, 3 * kSpecMiB, kSpecMiB, "lvAAAA") +
                                      Volume(b, kSpecMiB, 5 * kSpecMiB, "lvBBBB")
                                : volumes) +
               "</LogicalVolumes></Lvm>";
    }
};

std::string SpecPath(const std::string& layout,
                     const std::string& rootAttributes = " AsyncIoEnabled=\"false\"",
                     const std::string& prefix = "emulated://") {
    return prefix + "<EmulatedDiskSpec" + rootAttributes + "><Layout>" + layout +
           "</Layout></EmulatedDiskSpec>";
}

std::string MbrLayout(const std::string& partitions, const std::string& extra = "") {
    return "<Mbr DiskId=\"305419896\"" + extra + ">" + partitions + "</Mbr>";
}

std::string EmptyMbrPartitions() {
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += "<Partition Offset=\"0\" Length=\"0\" Bootable=\"false\" Type=\"0\"/>";
    return text;
}

std::string ReadAll(io::disk::disk_t& disk) {
    std::string bytes(disk.GetDiskSize(), '\0');
    disk.Read(0, bytes.size(), bytes.data());
    return bytes;
}

TEST(EmulatedDiskSpecTest, Parsing) {
    const std::string mbr = MbrLayout(EmptyMbrPartitions());
    SEmulatedDiskSpec spec = ParseEmulatedDiskSpec(SpecPath(mbr, "", "EMULATED://"));
    EXPECT_EQ(spec.logicalSectorSize, 512);
    EXPECT_TRUE(spec.asyncIo);
    EXPECT_EQ(spec.layout.GetName(), "Layout");
    spec = ParseEmulatedDiskSpec(SpecPath(mbr, " LogicalSectorSize=\"4096\" AsyncIoEnabled=\"false\""));
    EXPECT_EQ(spec.logicalSectorSize, 4096);
    EXPECT_FALSE(spec.asyncIo);
    EXPECT_TRUE(IsEmulatedDiskPath("Emulated://x"));
    EXPECT_FALSE(IsEmulatedDiskPath("emulated:/x"));

    std::string tooMany;
    for (int i = 0; i < 1028; ++i)
        tooMany += "<Partition Offset=\"0\" Length=\"0\" Bootable=\"false\" Type=\"0\"/>";
    struct Case {
        std::string path;
        std::string failure;
    };
    const std::string oneSlash = SpecPath(mbr, "", "emulated:/");
    const std::string noLayout = "emulated://<EmulatedDiskSpec/>";
    const std::string negative = SpecPath(MbrLayout(EmptyMbrPartitions(), " DiskLength=\"-1\""));
    const std::string wrapping = SpecPath(
        MbrLayout("<Partition Offset=\"18446744073709551615\" Length=\"2\" Bootable=\"false\" Type=\"0\"/>"));
    const std::string crowded = SpecPath(MbrLayout(tooMany));
    const Case cases[] = {
        {oneSlash,
         "Invalid path: '" + oneSlash + "'.\nFailed to parse emulated disk path '" + oneSlash + "'."},
        {noLayout,
         "There is no node with the specified name: [Layout].\nFailed to parse emulated disk path '" +
             noLayout + "'."},
        {negative, "Invalid disk length [-1].\nFailed to parse emulated disk path '" + negative + "'."},
        {wrapping,
         "Item at offset [18446744073709551615] of [2] bytes ends beyond any disk.\nFailed to parse "
         "emulated disk path '" +
             wrapping + "'."},
        {crowded,
         "Too many partitions in the emulated disk specification: [1028], at most [1024].\nFailed to "
         "parse emulated disk path '" +
             crowded + "'."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureLines([&] { ParseEmulatedDiskSpec(c.path); }, "-"), c.failure)
            << c.path.substr(0, 80);
}

TEST(EmulatedDiskSpecTest, Layouts) {
    SpecVolumes volumes;
    struct Case {
        const char* name;
        std::string path;
        std::string failure;
        uint64_t diskSize;
    };
    const std::string ctx = "\nFailed to open emulated disk.";
    const std::string partitions = EmptyMbrPartitions();
    const Case cases[] = {
        {"sector size", SpecPath(MbrLayout(partitions), " LogicalSectorSize=\"1024\""),
         "Logical sector size 1024 is not supported" + ctx, 0},
        {"empty layout", SpecPath(""), "Layout node not found." + ctx, 0},
        {"gpt and mbr",
         SpecPath("<Gpt DiskGuid=\"{01234567-89ab-cdef-0123-456789abcdef}\"/>" + MbrLayout(partitions)),
         kNoFailure, 512},
        {"lvm", SpecPath(volumes.LvmLayout()), kNoFailure, 9437184},
        {"lvm and single volume", SpecPath("<SingleVolume/>" + volumes.LvmLayout()), kNoFailure, 9437184},
        {"comment inside the volumes", SpecPath(volumes.LvmLayout("", "<!-- a note -->")),
         "The XML node is null or not an element.\nFailed to retrieve value of the UInt64 attribute "
         "'Length'." +
             ctx,
         0},
        {"extension version too large",
         SpecPath(volumes.LvmLayout(" PvHeaderExtensionVersion=\"4294967296\"")),
         "Unable to cast value from [m] to [j]. Value: [4294967296]" + ctx, 0},
        {"largest extension version", SpecPath(volumes.LvmLayout(" PvHeaderExtensionVersion=\"4294967295\"")),
         kNoFailure, 9437184},
        {"single volume",
         SpecPath("<SingleVolume Length=\"0\"><UnderlyingDevice><DeviceFile Path=\"" + volumes.b +
                  "\"/></UnderlyingDevice></SingleVolume>"),
         kNoFailure, kSpecMiB},
        {"single volume without a device", SpecPath("<SingleVolume/>"),
         "The single volume layout names no underlying device." + ctx, 0},
        {"device without a file", SpecPath("<SingleVolume Length=\"0\"><UnderlyingDevice/></SingleVolume>"),
         "Unable to open underlying device." + ctx, 0},
        {"volume without a device",
         SpecPath(volumes.LvmLayout(
             "",
             "<LV Length=\"1\" LvName=\"lvXXXX\" LvUUID=\"lvXXXX00001111222233334444555555\" "
             "Offset=\"1048576\"/>")),
         "Device not found." + ctx, 0},
    };
    for (const Case& c : cases) {
        io::disk::disk_t::ptr_t disk;
        EXPECT_EQ(FailureLines([&] { disk = CreateEmulatedDisk(ParseEmulatedDiskSpec(c.path), true); },
                               "Failed to retrieve"),
                  c.failure)
            << c.name;
        if (c.failure == kNoFailure) {
            ASSERT_TRUE(disk) << c.name;
            EXPECT_EQ(disk->GetDiskSize() % c.diskSize, 0u) << c.name;
        }
    }
}

TEST(EmulatedDiskSpecTest, MbrWinsOverGpt) {
    const io::disk::disk_t::ptr_t disk = CreateEmulatedDisk(
        ParseEmulatedDiskSpec(SpecPath("<Gpt DiskGuid=\"{01234567-89ab-cdef-0123-456789abcdef}\"/>" +
                                       MbrLayout(EmptyMbrPartitions()))),
        true);
    std::string sectors(1024, '\0');
    disk->Read(0, std::min<uint64_t>(sectors.size(), disk->GetDiskSize()), sectors.data());
    EXPECT_EQ(sectors.substr(510, 2), "\x55\xAA");
    EXPECT_EQ(sectors.find("EFI PART"), std::string::npos);
}

TEST(EmulatedDiskSpecTest, OpenedThroughTheDiskOpener) {
    SpecVolumes volumes;
    const std::string path = SpecPath(volumes.LvmLayout());
    const io::disk::disk_t::ptr_t direct = CreateEmulatedDisk(ParseEmulatedDiskSpec(path), true);
    const SDiskKind previous = GetDiskKind(EDiskKind::Emulated);
    RegisterEmulatedDiskKind();
    io::disk::disk_t::ptr_t opened;
    const std::string failure = FailureLines([&] { opened = OpenDisk(path, true, {}, false); }, "-");
    EXPECT_TRUE(IsDiskPath(path));
    if (previous.isPath) {
        SetDiskKind(EDiskKind::Emulated, previous);
    } else {
        ResetDiskKind(EDiskKind::Emulated);
    }
    ASSERT_EQ(failure, kNoFailure);
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->GetDiskSize(), direct->GetDiskSize());
    // The label's UUID is new with every build; everything else is the same.
    std::string fromOpener = ReadAll(*opened);
    std::string fromBuild = ReadAll(*direct);
    EXPECT_EQ(fromOpener.substr(kSpecMiB), fromBuild.substr(kSpecMiB));
    EXPECT_EQ(fromOpener.substr(kSpecMiB, 3 * kSpecMiB), testsupport::ReadFile(volumes.a));
    EXPECT_EQ(fromOpener.substr(5 * kSpecMiB, kSpecMiB), testsupport::ReadFile(volumes.b));
    EXPECT_EQ(fromOpener.substr(512, 8), "LABELONE");
}

}  // namespace
}  // namespace disklib::emulation
