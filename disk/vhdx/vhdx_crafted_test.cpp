// Crafted files that get past the checksums: each is refused with a text that names what is wrong,
// as qemu refuses it too, or read without reaching outside the file. The files start from ones
// qemu or we made and are changed here, checksums stamped again.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <iterator>

#include "core/text/encoding.h"
#include "disk/vhdx/testing/vhdx_files.h"
#include "disk/vhdx/testing/vhdx_image.h"
#include "disk/vhdx/vhdx_create.h"
#include "disk/vhdx/vhdx_disk.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhdx {
namespace vhdx_crafted {
namespace {

using testing::kMiB;

std::string ImageOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteImage(const std::string& path, const std::string& image) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
}

std::string QemuDynamic(const testsupport::TempDir& dir, const std::string& name) {
    const std::string path = dir / name;
    const auto made = testsupport::RunCommand(
        {"qemu-img", "create", "-q", "-f", "vhdx", "-o", "subformat=dynamic", path, "64M"});
    EXPECT_EQ(0, made.exitCode) << made.err;
    return path;
}

bool QemuOpens(const std::string& path) {
    return testsupport::RunCommand({"qemu-img", "info", "-f", "vhdx", path}).exitCode == 0;
}

// The failure of opening the file, read-only or writable, as its own lines and the context lines
// of the loaders ("Failed to load ...").
std::string OpenFailure(const std::string& path, bool readOnly) {
    return testsupport::FailureLines(
        [&] {
            auto disk = boost::make_shared<CVhdxDisk>();
            disk->OpenByPath(Utf8ToWide(path), readOnly);
        },
        "Failed to load");
}

TEST(VhdxCraftedFile, ARegionTableWithoutARequiredRegionFailsTheOpenNamingIt) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdxcrafted");
    const struct {
        const char* region;
        std::string failure;
    } cases[] = {
        {metadata::BatRegionGuid,
         "No BAT region entry was found in region table.\nFailed to load VHDX BAT region."},
        {metadata::MetadataRegionGuid,
         "No metadata region entry was found in region table.\nFailed to load VHDX metadata region."},
    };
    for (const auto& c : cases) {
        const std::string path = QemuDynamic(dir, "region.vhdx");
        ASSERT_TRUE(QemuOpens(path));
        std::string image = ImageOf(path);
        testing::BreakRegionGuid(image, c.region);
        WriteImage(path, image);
        EXPECT_FALSE(QemuOpens(path)) << c.region;
        EXPECT_EQ(c.failure, OpenFailure(path, true)) << c.region;
        EXPECT_EQ(c.failure, OpenFailure(path, false)) << c.region;
    }
}

TEST(VhdxCraftedFile, AMetadataTableWithoutARequiredItemFailsTheOpenNamingIt) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdxcrafted");
    const struct {
        const char* name;
        const char* item;
        bool child;  // a differencing disk of ours, which qemu does not open at all
    } cases[] = {
        {"FileParameters", metadata::FileParametersItemGuid, false},
        {"VirtualDiskSize", metadata::VirtualDiskSizeItemGuid, false},
        {"Page83", metadata::Page83ItemGuid, false},
        {"LogicalSectorSize", metadata::LogicalSectorSizeItemGuid, false},
        {"PhysicalSectorSize", metadata::PhysicalSectorSizeItemGuid, false},
        {"ParentLocator", metadata::ParentLocatorItemGuid, true},
    };
    for (const auto& c : cases) {
        std::string path = dir / "item.vhdx";
        if (c.child) {
            CreateVhdxDiskFile(Utf8ToWide(path), testing::CreateScheme(64 * kMiB, detail::VhdxDiskDynamic),
                               guid::guid_t());
            testing::MakeDifferencing(path, "parent.vhdx", "{00000000-1111-2222-3333-444444444444}");
        } else {
            path = QemuDynamic(dir, "item.vhdx");
        }
        std::string image = ImageOf(path);
        testing::DropMetadataItem(image, c.item);
        WriteImage(path, image);
        if (!c.child) {
            EXPECT_FALSE(QemuOpens(path)) << c.name;
        }
        const std::string failure = std::string("No ") + c.name + " metadata item " + c.item +
                                    " was found in metadata table.\nFailed to load VHDX metadata region.";
        EXPECT_EQ(failure, OpenFailure(path, true));
        EXPECT_EQ(failure, OpenFailure(path, false));
    }
}

// A fully present block that the BAT puts 1 MiB below 2^64: the second MiB of the block would wrap
// round to the start of the file and read its identifier as disk data.
TEST(VhdxCraftedFile, ABlockPlacedAtTheTopOfTheOffsetsIsNeverReadFromTheStartOfTheFile) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdxcrafted");
    const std::string path = QemuDynamic(dir, "top.vhdx");
    std::string image = ImageOf(path);
    const testing::image_layout_t layout = testing::ParseImageLayout(image);
    testing::ImageStore64(image, layout.bat.offset, (~0ull << 20) | 6);
    WriteImage(path, image);

    auto disk = boost::make_shared<CVhdxDisk>();
    disk->OpenByPath(Utf8ToWide(path), true);
    ASSERT_LT(kMiB, disk->DiskBlockSize());
    std::string read(4096, '\0');
    EXPECT_NE(std::string::npos, testsupport::FailureOf([&] {
                                     disk->DiskRead(kMiB, read.data(), read.size());
                                 }).find("Attempted to read beyond logical VHDX file boundary"));
    EXPECT_TRUE(read == std::string(4096, '\0'));  // nothing of the file's start
    // A writable open places every block in the file before it serves anything.
    EXPECT_NE(std::string::npos, OpenFailure(path, false).find("Payload block overlap. Block number: [0]."));
}

// A parent whose first block the BAT puts 1 MiB below 2^64, under a child marked as an
// auto-recovery member: the child's block, remapped onto the parent's file, would wrap round into a
// range over nearly the whole file.
TEST(VhdxCraftedFile, AutoRecoveryRemapsNoBlockPastTheLargestOffset) {
    testsupport::TempDir dir("vhdxcrafted");
    const std::string parent = dir / "parent.vhdx", child = dir / "child.vhdx";
    const std::string data(512, 'd');
    auto write = [&](const std::string& path) {
        auto disk = boost::make_shared<CVhdxDisk>();
        disk->OpenByPath(Utf8ToWide(path), false);
        disk->DiskWrite(0, data.data(), data.size());
        disk->Close();
    };
    CreateVhdxDiskFile(Utf8ToWide(parent), testing::CreateScheme(64 * kMiB, detail::VhdxDiskDynamic),
                       guid::guid_t());
    write(parent);
    std::string image = ImageOf(parent);
    const testing::image_layout_t layout = testing::ParseImageLayout(image);
    testing::ImageStore64(image, layout.bat.offset, (~0ull << 20) | 6);
    WriteImage(parent, image);
    CreateVhdxDiskFile(Utf8ToWide(child), testing::CreateScheme(64 * kMiB, detail::VhdxDiskDynamic),
                       guid::guid_t());
    testing::MakeDifferencing(child, "parent.vhdx",
                              vhdx_guid_t::FromBytes(image.data() + layout.currentHeader + 32).ToString());
    write(child);

    auto disk = boost::make_shared<CVhdxDisk>();
    disk->OpenByPath(Utf8ToWide(child), true);
    disk->MarkAutoRecoveryMembers({L"child.vhdx"});
    auto_recovery_extent_map_t map;
    EXPECT_NE(std::string::npos, testsupport::FailureOf([&] {
                                     disk->FillAutoRecoveryChangesExtentMap(map);
                                 }).find("A file range runs past the largest offset"));
}

}  // namespace
}  // namespace vhdx_crafted
}  // namespace disklib::vhdx
