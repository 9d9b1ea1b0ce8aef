// The fixed structures of files that qemu-img makes, read by our code; and qemu-img's view of a
// file after we stored its header and region table again.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/text/encoding.h"
#include "core/util/little_endian.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/detail/crc32c.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/region/vhdx_header.h"
#include "disk/vhdx/region/vhdx_identifier.h"
#include "disk/vhdx/region/vhdx_region_table.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/host_file_object.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhdx::region {
namespace {

using testing::kMiB;

// Each call opens the path anew, so what a later partition reads does not come from an earlier
// one's state.
boost::shared_ptr<base::CVhdxFilePartition> OpenQemuFile(const std::string& path, bool readOnly) {
    auto file = boost::make_shared<filesys::host_file_object_t>(Utf8ToWide(path), readOnly);
    return boost::make_shared<base::CVhdxFilePartition>(file);
}

// Makes an image with a virtual size of 1 GiB. A failed qemu-img run is recorded as a test
// failure, but the path is still returned and the caller goes on.
std::string QemuImage(const testsupport::TempDir& dir, const std::string& name, const std::string& options) {
    const std::string path = dir / name;
    const auto made =
        testsupport::RunCommand({"qemu-img", "create", "-q", "-f", "vhdx", "-o", options, path, "1G"});
    EXPECT_EQ(0, made.exitCode) << made.err;
    return path;
}

// The checksum sits in bytes 4 to 7 of the structure and is computed with those bytes as zero. It
// must therefore be saved and cleared before the CRC runs over the whole size.
uint32_t StoredChecksumMatches(base::IVhdxPartition& file, uint64_t at, uint32_t size) {
    std::vector<uint8_t> image(size);
    file.Read(at, image.data(), size);
    const uint32_t stored = util::ReadLittleEndian32(image.data() + 4);
    util::WriteLittleEndian32(image.data() + 4, 0);
    return detail::Crc32c(image.data(), size) == stored ? 1 : 0;
}

TEST(VhdxQemuStructures, FilesFromQemuLoadAndTheirChecksumsAreOurs) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    // Both rounds use the same file name. The partition belongs to the loop body, so it is
    // released before the second image takes the place of the first.
    for (const std::string options : {"subformat=dynamic", "subformat=dynamic,block_size=1M"}) {
        const std::string path = QemuImage(dir, "q.vhdx", options);
        auto file = OpenQemuFile(path, true);
        EXPECT_EQ(1u, StoredChecksumMatches(*file, CVhdxHeader::kCopy1Offset, CVhdxHeader::kHeaderSize));
        EXPECT_EQ(1u, StoredChecksumMatches(*file, CVhdxHeader::kCopy2Offset, CVhdxHeader::kHeaderSize));
        EXPECT_EQ(1u,
                  StoredChecksumMatches(*file, CVhdxRegionTable::kCopy1Offset, CVhdxRegionTable::kTableSize));
        EXPECT_EQ(1u,
                  StoredChecksumMatches(*file, CVhdxRegionTable::kCopy2Offset, CVhdxRegionTable::kTableSize));

        CVhdxIdentifier::Open(file);
        auto header = CVhdxHeader::Load(file, true);
        EXPECT_EQ(1u, header->GetVersion());
        // The layout expected from qemu-img is the log at 1 MiB, the BAT at 2 MiB and the metadata
        // at 3 MiB. Even with 1 MiB blocks, 1 GiB needs just 1024 payload entries, or 8 KiB, so
        // the BAT region keeps its least length of 1 MiB in both rounds.
        EXPECT_EQ(kMiB, header->GetLogOffset());
        EXPECT_EQ(kMiB, header->GetLogLength());
        auto table = boost::make_shared<CVhdxRegionTable>(file);
        table->Load();
        EXPECT_EQ(2 * kMiB, table->FindEntry(metadata::BatRegionGuid)->GetFileOffset());
        EXPECT_EQ(3 * kMiB, table->FindEntry(metadata::MetadataRegionGuid)->GetFileOffset());
        EXPECT_EQ(kMiB, table->FindEntry(metadata::BatRegionGuid)->GetLength());
    }
}

TEST(VhdxQemuStructures, QemuAcceptsTheHeaderAndRegionTableWeStore) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string path = QemuImage(dir, "w.vhdx", "subformat=dynamic");
    uint64_t sequence = 0;
    {
        // This block ends before qemu-img runs, so the partition, header and table are released by
        // then and the flushed file is what gets checked.
        auto file = OpenQemuFile(path, false);
        // Noted before the second Load and the new GUID, since those steps move the number.
        sequence = CVhdxHeader::Load(file, true)->GetSequenceNumber();
        auto header = CVhdxHeader::Load(file, false);
        header->RenewFileWriteGuid();
        auto table = boost::make_shared<CVhdxRegionTable>(file);
        table->Load();
        // Stores the entries just as they were loaded, so the check below tests how the table is
        // encoded and its checksum, not new contents.
        table->Store();
        file->Flush();
    }
    const auto check = testsupport::RunCommand({"qemu-img", "check", "-f", "vhdx", path});
    EXPECT_EQ(0, check.exitCode) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("No errors were found on the image.")) << check.out;
    const auto info = testsupport::RunCommand({"qemu-img", "info", "-f", "vhdx", path});
    EXPECT_NE(std::string::npos, info.out.find("virtual size: 1 GiB")) << info.out;
    // The steps in the block above raise the sequence number by exactly four; the file is opened
    // again so that the number comes from disk.
    EXPECT_EQ(sequence + 4, CVhdxHeader::Load(OpenQemuFile(path, true), true)->GetSequenceNumber());
}

}  // namespace
}  // namespace disklib::vhdx::region
