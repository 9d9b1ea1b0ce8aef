// New files laid out by FormatNewVhdx, written out and checked by qemu and by our own loaders; and
// files qemu makes, read by our loaders.

#include "disk/vhdx/utils/vhdx_format.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>

#include "core/text/encoding.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/region/vhdx_header.h"
#include "disk/vhdx/region/vhdx_region_factory.h"
#include "disk/vhdx/region/vhdx_storage.h"
#include "fs/filesys/host_file_object.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhdx::utils {
namespace {

// Held in 64 bits, so that products such as 64 * kGiB do not wrap.
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

boost::shared_ptr<base::CVhdxFilePartition> OpenFile(const std::string& path, bool readOnly) {
    return boost::make_shared<base::CVhdxFilePartition>(
        boost::make_shared<filesys::host_file_object_t>(Utf8ToWide(path), readOnly));
}

// The text of a scheme: capacity, block size, sectors, type and presence runs.
boost::shared_ptr<detail::CVhdxScheme> Scheme(uint64_t capacity, uint64_t logical, uint32_t type,
                                              const std::vector<uint32_t>& runs) {
    // The third number is the block count, the capacity divided by the 32 MiB block size and
    // rounded up: 32 for 1 GiB, 33 for 1 GiB plus 100 bytes.
    std::string text = "{v7.0}:" + std::to_string(capacity) + ":" + std::to_string(32 * kMiB) + ":" +
                       std::to_string((capacity + 32 * kMiB - 1) / (32 * kMiB)) + ":" +
                       std::to_string(logical) +
                       ":4096:{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}:" + detail::VhdxDiskTypeName(type) +
                       ":" + std::to_string(runs.size());
    // Runs alternate between present and absent blocks, present first. {1, 2, 1, 28} puts blocks 0
    // and 3 in use and adds up to the 32 blocks of a 1 GiB disk; an empty list leaves a dynamic
    // disk with no block in use.
    for (uint32_t run : runs)
        text += ":" + std::to_string(run);
    auto scheme = boost::make_shared<detail::CVhdxScheme>();
    scheme->FromString(text);
    return scheme;
}

// Formats into memory and writes the file out at its full length.
uint64_t FormatToFile(const boost::shared_ptr<detail::CVhdxScheme>& scheme, const std::string& path) {
    auto memory = boost::make_shared<base::CMemCachedPartition>();
    const uint64_t length = FormatNewVhdx(memory, scheme, guid::guid_t());
    // Creates the file that resize_file needs, and empties one left at the same path by an earlier
    // case. The resize then gives the file its full length even where the layout wrote nothing, as
    // in payload blocks.
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, length);
    auto file = OpenFile(path, false);
    memory->CopyTo(*file);
    return length;
}

// What the tests compare after a load. The BAT is used after the region table and storage map of
// Load have gone out of scope.
struct loaded_t {
    region::SVhdxGeometry geometry;
    boost::shared_ptr<region::CVhdxBat> bat;
    bool leaveAllocated = false;
};

// Loads a file region by region as the opener will, with every check it makes.
loaded_t Load(const std::string& path) {
    // The steps depend on one another: the region table finds the metadata, the metadata and the
    // BAT region's length give the geometry, and the geometry says how many payload and bitmap
    // entries the BAT has to be loaded with.
    auto file = OpenFile(path, true);
    auto table = boost::make_shared<region::CVhdxRegionTable>(file);
    table->Load();
    const region::SVhdxRegionHost host(table, file);
    auto metadata = region::LoadMetadataRegion(host);
    loaded_t loaded;
    // The flag is read here because it is what tells a fixed file from a dynamic one in these
    // tests; the validation below is given the dynamic type for both.
    loaded.leaveAllocated = metadata->BoolProperty("FileParameters.LeaveBlocksAllocated");
    loaded.geometry = region::CheckVhdxGeometry(*metadata, region::BatRegionLength(*table), false);
    const auto& g = loaded.geometry;
    loaded.bat = region::LoadBatRegion(host, g.chunkRatio, g.dataBlocks, g.bitmapBlocks, true);
    loaded.bat->InitialValidation(detail::VhdxDiskDynamic);
    // The map gets the file size rounded up to a whole MiB, so a last MiB that is only partly
    // there still counts. The regions are marked in it first, then the payload blocks go into the
    // same map.
    region::CVhdxStorageMap map((file->GetSize() + kMiB - 1) / kMiB * kMiB);
    table->MarkRegionsUsed(map);
    loaded.bat->FillStorageMap(map, g.blockSize);
    return loaded;
}

// Returns the JSON as plain text. The callers search it for pieces such as "virtual-size":
// followed by one space and the number, so they depend on how qemu spaces its output. EXPECT is
// used because the ASSERT macros need a function that returns void.
std::string QemuInfo(const std::string& path) {
    const auto info = testsupport::RunCommand({"qemu-img", "info", "--output=json", path});
    EXPECT_EQ(0, info.exitCode) << info.err;
    return info.out;
}

void ExpectQemuCheckClean(const std::string& path) {
    const auto check = testsupport::RunCommand({"qemu-img", "check", path});
    EXPECT_EQ(0, check.exitCode) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("No errors were found on the image.")) << check.out;
}

// A small python reader of the metadata and the BAT: the chunk ratio from the metadata items, then
// "CR:D" and the payload entries in block order as "state:offset", to compare with our loaders.
void ExpectPythonReaderAgrees(const std::string& path, const loaded_t& loaded) {
    // Reads the first region table copy at 192 KiB and finds regions and items by GUID; item
    // offsets count from the start of the metadata region. In the BAT a bitmap entry follows each
    // run of cr payload entries, hence the step of cr + 1: with a ratio of 128, block 127 is entry
    // 127 but block 128 is entry 129. The low three bits of an entry are its state, and clearing
    // the low 20 bits leaves the file offset, a multiple of 1 MiB.
    const auto python = testsupport::RunPython(R"(
import struct, sys, uuid
data = open(sys.argv[1], 'rb').read()
count, = struct.unpack_from('<I', data, 196608 + 8)
regions = {}
for i in range(count):
    guid, off, length, req = struct.unpack_from('<16sQII', data, 196608 + 16 + 32 * i)
    regions[str(uuid.UUID(bytes_le=guid))] = off
meta = regions['8b7ca206-4790-4b9a-b8fe-575f050f886e']
items = {}
n, = struct.unpack_from('<H', data, meta + 10)
for i in range(n):
    guid, off, length, flags = struct.unpack_from('<16sIII', data, meta + 32 + 32 * i)
    items[str(uuid.UUID(bytes_le=guid))] = meta + off
block, = struct.unpack_from('<I', data, items['caa16737-fa36-4d43-b3b6-33f0aa44e76b'])
size, = struct.unpack_from('<Q', data, items['2fa54224-cd1b-4876-b211-5dbed83bf4b8'])
sector, = struct.unpack_from('<I', data, items['8141bf1d-a96f-4709-ba47-f233a8faab5f'])
cr = (sector << 23) // block
d = -(-size // block)
bat = regions['2dc27766-f623-4200-9d64-115e9bfd4a08']
out = ['%d:%d' % (cr, d)]
for k in range(d):
    v, = struct.unpack_from('<Q', data, bat + 8 * (k // cr * (cr + 1) + k % cr))
    out.append('%d:%d' % (v & 7, v & ~0xFFFFF))
print(' '.join(out))
)",
                                               {path});
    // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
    ASSERT_EQ(0, python.exitCode) << python.err;
    std::string ours =
        std::to_string(loaded.geometry.chunkRatio) + ":" + std::to_string(loaded.geometry.dataBlocks);
    // GetDataEntry takes the payload block number, so stepping over bitmap entries is left to the
    // loaded BAT, and the script's own index formula checks it.
    for (uint64_t k = 0; k < loaded.geometry.dataBlocks; ++k) {
        const auto entry = loaded.bat->GetDataEntry(k);
        ours += " " + std::to_string(entry.GetState()) + ":" + std::to_string(entry.GetFileOffset());
    }
    // The added newline is the one that Python's print puts at the end.
    EXPECT_EQ(ours + "\n", python.out) << path;
}

TEST(VhdxFormat, NewFilesHaveTheirLayoutAndQemuAcceptsThem) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    // The lengths are 4 MiB for the header area, log, metadata and BAT, plus 32 MiB for each block
    // in use: 4 + 32 * 32 = 1028 for the fixed disk and 4 + 2 * 32 = 68 for two blocks. The chunk
    // ratio is the logical sector size times 2^23 over the block size, which is 128 for 512-byte
    // sectors and 1024 for 4096-byte ones.
    struct {
        uint32_t type;
        std::vector<uint32_t> runs;
        uint64_t logical;
        uint64_t fileLength;
        uint64_t chunkRatio;
        std::vector<std::pair<uint64_t, uint64_t>> present;  // block, offset
    } const cases[] = {
        {detail::VhdxDiskDynamic, {}, 512, 4 * kMiB, 128, {}},
        {detail::VhdxDiskFixed, {}, 512, 1028 * kMiB, 128, {{0, 4 * kMiB}, {1, 36 * kMiB}, {31, 996 * kMiB}}},
        {detail::VhdxDiskDynamic, {1, 2, 1, 28}, 512, 68 * kMiB, 128, {{0, 4 * kMiB}, {3, 36 * kMiB}}},
        {detail::VhdxDiskDynamic, {1, 31}, 4096, 36 * kMiB, 1024, {{0, 4 * kMiB}}},
    };
    for (const auto& c : cases) {
        const std::string path = dir / "new.vhdx";
        EXPECT_EQ(c.fileLength, FormatToFile(Scheme(kGiB, c.logical, c.type, c.runs), path));
        EXPECT_EQ(c.fileLength, std::filesystem::file_size(path));
        const auto loaded = Load(path);
        EXPECT_EQ(c.chunkRatio, loaded.geometry.chunkRatio);
        EXPECT_EQ(32u, loaded.geometry.dataBlocks);
        // The 32 payload blocks fit in one chunk at either ratio, so one bitmap block is enough.
        EXPECT_EQ(1u, loaded.geometry.bitmapBlocks);
        EXPECT_EQ(c.type == detail::VhdxDiskFixed, loaded.leaveAllocated);
        for (uint64_t k = 0; k < 32; ++k) {
            // Zero stands for a block not in use; it cannot be mistaken for a real place, since
            // the first payload block starts at 4 MiB.
            uint64_t expected = 0;
            for (const auto& [block, offset] : c.present)
                if (block == k) expected = offset;
            // A fixed disk has its blocks one after another from 4 MiB, so block 31 lies at 4 + 31
            // * 32 = 996 MiB. This replaces the offset taken from the table, which lists just
            // three of them.
            if (c.type == detail::VhdxDiskFixed) expected = 4 * kMiB + k * 32 * kMiB;
            EXPECT_EQ(expected, loaded.bat->GetDataEntry(k).GetFileOffset()) << k;
            // A block in use has state 6 and one not in use has state 0, along with offset 0.
            EXPECT_EQ(expected ? 6u : 0u, loaded.bat->GetDataEntry(k).GetState()) << k;
        }
        ExpectPythonReaderAgrees(path, loaded);
        if (c.logical != 512) continue;  // qemu neither makes nor opens 4 KiB logical sectors
        ExpectQemuCheckClean(path);
        const std::string info = QemuInfo(path);
        EXPECT_NE(std::string::npos, info.find("\"virtual-size\": 1073741824")) << info;
        EXPECT_NE(std::string::npos, info.find("\"cluster-size\": 33554432")) << info;
    }
}

TEST(VhdxFormat, QemuWritesIntoOurFilesAndReadsBack) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-io"));
    testsupport::TempDir dir("vhdx");
    for (const uint32_t type : {detail::VhdxDiskDynamic, detail::VhdxDiskFixed}) {
        const std::string path = dir / "io.vhdx";
        // In the dynamic file the write at 40M falls in block 1, which is absent, so qemu has to
        // allocate it and change the BAT; the write at 0 falls in block 0, which already has its
        // space.
        FormatToFile(Scheme(kGiB, 512, type, {1, 2, 1, 28}), path);
        const auto write = testsupport::RunCommand(
            {"qemu-io", "-f", "vhdx", "-c", "write -P 0x5a 40M 1M", "-c", "write -P 0xa5 0 4k", path});
        EXPECT_EQ(0, write.exitCode) << write.out << write.err;
        ExpectQemuCheckClean(path);
        // A second qemu-io process reads the patterns, so they must come from the file and not
        // from the state of the process that wrote them.
        const auto read = testsupport::RunCommand(
            {"qemu-io", "-f", "vhdx", "-c", "read -P 0x5a 40M 1M", "-c", "read -P 0xa5 0 4k", path});
        EXPECT_EQ(0, read.exitCode) << read.err;
        // A mismatch shows up as a message in the output, so the text is searched as well as the
        // exit status.
        EXPECT_EQ(std::string::npos, read.out.find("Pattern verification failed")) << read.out;
        // Our loaders must still accept the tables after qemu has changed them.
        EXPECT_NO_THROW(Load(path));
    }
}

TEST(VhdxFormat, FilesQemuMakesReadAsQemuSees) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    for (const std::string options : {"subformat=dynamic,block_size=1M", "subformat=dynamic,block_size=32M",
                                      "subformat=fixed,block_size=1M", "subformat=fixed,block_size=32M"}) {
        const std::string path = dir / "q.vhdx";
        // The path is used again for each set of options, so the file of the previous round is
        // removed first.
        std::filesystem::remove(path);
        const auto made =
            testsupport::RunCommand({"qemu-img", "create", "-q", "-f", "vhdx", "-o", options, path, "100M"});
        ASSERT_EQ(0, made.exitCode) << made.err;
        const auto loaded = Load(path);
        const std::string info = QemuInfo(path);
        EXPECT_NE(std::string::npos, info.find("\"virtual-size\": " + std::to_string(100 * kMiB))) << info;
        // The expected size comes from our loaded geometry, so this compares our reading of the
        // block size with qemu's. The 100 MiB disk has 100 blocks of 1 MiB, or 4 of 32 MiB with
        // the last one partly used.
        EXPECT_NE(std::string::npos,
                  info.find("\"cluster-size\": " + std::to_string(loaded.geometry.blockSize)))
            << info;
        EXPECT_EQ(512u, loaded.geometry.logicalSectorSize);
        ExpectPythonReaderAgrees(path, loaded);
    }
}

TEST(VhdxFormat, AnUnalignedCapacityIsCorrectedInEveryRegionAndLogged) {
    // Has to exist before FormatNewVhdx runs, because the lines counted below are logged during
    // that call.
    logging::log_capture_t capture;
    auto memory = boost::make_shared<base::CMemCachedPartition>();
    const auto mountInvariant = guid::guid_t::Create();
    EXPECT_EQ(4 * kMiB,
              FormatNewVhdx(memory, Scheme(kGiB + 100, 512, detail::VhdxDiskDynamic, {}), mountInvariant));
    // The capacity is logged as the scheme has it, before any correction: 1073741824 + 100.
    EXPECT_EQ(1u, capture.CountLinesWith("Disk capacity: [1073741924]."));
    EXPECT_EQ(1u, capture.CountLinesWith("Logical sector size: [512]. Physical sector size: [4096]."));
    EXPECT_EQ(1u, capture.CountLinesWith("Disk layout: [dynamic]."));
    EXPECT_EQ(1u, capture.CountLinesWith("Mount invariant: [" + mountInvariant.ToUnbracedString() + "]"));
    // Expected twice because the metadata and the BAT are both laid out from the same scheme,
    // which still holds the unaligned capacity.
    EXPECT_EQ(2u, capture.CountLinesWith("Incorrect disk capacity (aligned to logic sector size)"));

    auto table = boost::make_shared<region::CVhdxRegionTable>(memory);
    table->Load();
    const region::SVhdxRegionHost host(table, memory);
    auto metadata = region::LoadMetadataRegion(host);
    // Rounded up to the next 512-byte sector, so the 100 extra bytes become 512 and none of the
    // requested capacity is lost.
    EXPECT_EQ(kGiB + 512, metadata->Uint64Property("VirtualDiskSize.VirtualDiskSize"));
    EXPECT_EQ(2 * kMiB, table->FindEntry(metadata::MetadataRegionGuid)->GetFileOffset());
    EXPECT_EQ(3 * kMiB, table->FindEntry(metadata::BatRegionGuid)->GetFileOffset());
    // 33 blocks now: the last one holds the 512 bytes past 1 GiB.
    EXPECT_EQ(33u, region::CheckVhdxGeometry(*metadata, kMiB, false).dataBlocks);
    // The second region table starts at 256 KiB and takes 64 KiB, so the gap runs from 320 KiB to
    // the metadata at 2 MiB and covers the log area from 1 MiB on.
    std::vector<uint8_t> gap(2 * kMiB - 320 * 1024), zeros(gap.size(), 0);
    memory->Read(320 * 1024, gap.data(), static_cast<uint32_t>(gap.size()));
    EXPECT_TRUE(gap == zeros);  // nothing between the region tables and the metadata, the log included
}

TEST(VhdxFormat, DifferencingSchemesAndBadGeometryAreRefused) {
    auto memory = boost::make_shared<base::CMemCachedPartition>();
    // The refusal comes from the BAT step, after the identifier, header and metadata steps have
    // run. A failed call can thus leave a partition half laid out, which is why callers format
    // into memory first. The inner failure is listed before the one that wraps it.
    EXPECT_EQ(
        "VHDx:CVhdxBat.CreateNew: BAT creation supported only for Fixed and Dynamic disks\nFailed to "
        "format VHDX BAT region.",
        testsupport::FailureLines(
            [&] { FormatNewVhdx(memory, Scheme(kGiB, 512, detail::VhdxDiskDifference, {}), guid::guid_t()); },
            "Failed to format"));
}

TEST(VhdxFormat, GeometryCheckRefusesWhatTheOpenerCannotSize) {
    // Each refused row breaks one rule and keeps the other values acceptable. In the second row 64
    // TiB in 1 MiB blocks needs 67110911 entries of 8 bytes, slightly over 512 MiB, so 513 MiB is
    // the first whole MiB that holds them. The row of 64 TiB plus 512 bytes is a multiple of its
    // sector size and has ample BAT space, so the upper limit alone refuses it. The last row needs
    // 2048 payload and 16 bitmap entries.
    struct {
        uint32_t blockSize, logical, physical;
        uint64_t virtualSize, batLength;
        bool differencing;
        std::string failure;
    } const cases[] = {
        {32 * kMiB, 512, 4096, kGiB, kMiB, false, testsupport::kNoFailure},
        {kMiB, 4096, 512, 64ull << 40, 513 * kMiB, false, testsupport::kNoFailure},
        {0, 512, 4096, kGiB, kMiB, false, "VHDX block size [0] is not a power of two from 1 MiB to 256 MiB."},
        {3 * kMiB, 512, 4096, kGiB, kMiB, false,
         "VHDX block size [3145728] is not a power of two from 1 MiB to 256 MiB."},
        {512 * kMiB, 512, 4096, kGiB, kMiB, false,
         "VHDX block size [536870912] is not a power of two from 1 MiB to 256 MiB."},
        {32 * kMiB, 0, 4096, kGiB, kMiB, false, "VHDX sector sizes [0] and [4096] must each be 512 or 4096."},
        {32 * kMiB, 512, 1024, kGiB, kMiB, false,
         "VHDX sector sizes [512] and [1024] must each be 512 or 4096."},
        {32 * kMiB, 512, 4096, 0, kMiB, false,
         "VHDX virtual disk size [0] is not a non-zero multiple of the logical sector size up to 64 TiB."},
        {32 * kMiB, 4096, 4096, kGiB + 512, kMiB, false,
         "VHDX virtual disk size [1073742336] is not a non-zero multiple of the logical sector size up to 64 "
         "TiB."},
        {32 * kMiB, 512, 4096, (64ull << 40) + 512, 64 * kMiB, false,
         "VHDX virtual disk size [70368744178176] is not a non-zero multiple of the logical sector size up "
         "to 64 "
         "TiB."},
        // 64 TiB in 1 MiB blocks with CR 32768: 2^26 payload and 2048 bitmap entries, the last detached.
        {kMiB, 4096, 4096, 64ull << 40, kMiB, false,
         "VHDX BAT region of [1048576] bytes cannot hold the [67110911] entries of the disk."},
        {32 * kMiB, 512, 4096, 64 * kGiB, kMiB, true, testsupport::kNoFailure},
    };
    for (const auto& c : cases) {
        auto memory = boost::make_shared<base::CMemCachedPartition>();
        const region::SVhdxRegionHost host(boost::make_shared<region::CVhdxRegionTable>(memory), memory);
        // A fresh allocator places the metadata at the start of the partition; that does no harm
        // here, because the geometry check is handed the metadata object and the file is never
        // loaded.
        utils::COffsetAllocator allocator;
        auto metadata =
            region::FormatMetadataRegion(host, *Scheme(kGiB, 512, detail::VhdxDiskDynamic, {}), allocator);
        // Starts from valid metadata and overwrites four properties in memory, which lets the
        // check see values that could not be asked for through a scheme text here.
        metadata->SetUint32Property("FileParameters.BlockSize", c.blockSize);
        metadata->SetUint32Property("LogicalSectorSize.LogicalSectorSize", c.logical);
        metadata->SetUint32Property("PhysicalSectorSize.PhysicalSectorSize", c.physical);
        metadata->SetUint64Property("VirtualDiskSize.VirtualDiskSize", c.virtualSize);
        EXPECT_EQ(c.failure,
                  testsupport::FailureLines(
                      [&] { region::CheckVhdxGeometry(*metadata, c.batLength, c.differencing); }, "-"))
            << c.failure;
    }

    // A region table without the regions.
    auto memory = boost::make_shared<base::CMemCachedPartition>();
    // The table is neither loaded nor filled, so both lookups find no entry. The counts passed to
    // LoadBatRegion have no part in the expected failure.
    const region::SVhdxRegionHost host(boost::make_shared<region::CVhdxRegionTable>(memory), memory);
    EXPECT_EQ(
        "No BAT region entry was found in region table.\nFailed to load VHDX BAT region.",
        testsupport::FailureLines([&] { region::LoadBatRegion(host, 128, 1, 1, true); }, "Failed to load"));
    EXPECT_EQ("No metadata region entry was found in region table.\nFailed to load VHDX metadata region.",
              testsupport::FailureLines([&] { region::LoadMetadataRegion(host); }, "Failed to load"));
}

}  // namespace
}  // namespace disklib::vhdx::utils
