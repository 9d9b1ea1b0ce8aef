/*
 * Checks the index arithmetic, page writes, creation, validation, space map and resizing of
 * CVhdxBat over a window of a recorded memory partition. bat_rig_t supplies the region: tests put
 * raw entries into it, load a table with Make, act through entries, and use Raw to see what
 * reached the region. The validation and map tests run from tables of raw entries and expected
 * failure texts, with a small chunk ratio so that several chunks fit in a few indexes.
 */
#include "disk/vhdx/region/vhdx_bat.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/region/vhdx_storage.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "tests/support/failure_lines.h"

namespace disklib::vhdx::region {
namespace {

using testing::kMiB;
using testing::recording_partition_t;
using testsupport::FailureLines;

// A BAT region of `length` bytes at 1 MiB of a recorded memory partition.
struct bat_rig_t {
    boost::shared_ptr<recording_partition_t> host = boost::make_shared<recording_partition_t>();
    boost::shared_ptr<base::CVhdxBufferPartition> region;
    explicit bat_rig_t(uint64_t length = kMiB) {
        // The window starts at 1 MiB of the host, so recorded host offsets are 1 MiB higher than
        // region offsets.
        host->size = 64 * kMiB;
        region = boost::make_shared<base::CVhdxBufferPartition>(host, kMiB, length);
    }
    // Reads the region into a table of its own, so two objects made from one rig agree through the
    // region and not through memory. Raw entries must be written before this call to be seen.
    boost::shared_ptr<CVhdxBat> Make(uint64_t cr, uint64_t d, uint64_t b, bool detached) {
        auto bat = boost::make_shared<CVhdxBat>(region, cr, d, b, detached);
        bat->Read();
        return bat;
    }
    // Goes past the table in memory and thus shows what has been written out.
    uint64_t Raw(uint64_t index) {
        uint64_t value = 0;
        region->Read(index * 8, &value, 8);
        return value;
    }
};

TEST(VhdxBat, GeometryAndIndexesInterleaveBitmapEntries) {
    const auto g = CVhdxBat::CalculateGeometry(10ull << 30, 32 * kMiB, 128);
    EXPECT_EQ(320u, g.dataBlocks);
    EXPECT_EQ(3u, g.bitmapBlocks);
    EXPECT_EQ(kMiB, g.regionLength);
    // 2^26 data blocks make 16384 chunks of 4097 entries. That is 512.125 MiB of table, so the
    // length must round up to 513 MiB.
    const auto big = CVhdxBat::CalculateGeometry(64ull << 40, kMiB, 4096);  // 64 TiB, 1 MiB blocks
    EXPECT_EQ(64ull << 20, big.dataBlocks);
    EXPECT_EQ(0u, big.regionLength % kMiB);
    EXPECT_GE(big.regionLength, big.bitmapBlocks * 4097 * 8);

    bat_rig_t rig;
    auto bat = rig.Make(128, 320, 3, false);
    // The cases stand on both sides of a chunk border. Block 127 ends chunk 0 at index 127, index
    // 128 belongs to bitmap 0, and block 128 therefore moves on to 129.
    struct {
        uint64_t block, index;
    } const cases[] = {{0, 0}, {127, 127}, {128, 129}, {129, 130}, {257, 259}};
    for (const auto& c : cases)
        EXPECT_EQ(c.index, bat->GetDataEntry(c.block).index) << c.block;
    EXPECT_EQ(128u, bat->GetBitmapEntry(0).index);
    EXPECT_EQ(128u + 2 * 129, bat->GetBitmapEntry(2).index);
    EXPECT_EQ("VHDX BAT data entry index is out of range. Entry index: [320].",
              FailureLines([&] { bat->GetDataEntry(320); }, "-"));
    EXPECT_EQ("VHDX BAT bitmap entry index is out of range. Entry index: [3].",
              FailureLines([&] { bat->GetBitmapEntry(3); }, "-"));
    // 1 MiB holds 131072 entries of 8 bytes, so this is the first index past the region.
    EXPECT_EQ("VHDX BAT entry index is out of range. Entry index: [131072].",
              FailureLines([&] { bat->GetEntry(131072); }, "-"));
    EXPECT_NO_THROW(bat->GetEntry(131071));  // the region's capacity, not the entries in use
}

TEST(VhdxBat, DetachedLastBitmapEntryReadsAsNotPresentAndIgnoresChanges) {
    bat_rig_t rig;
    // Index 386 is where bitmap entry 2 would lie. A present state at 5 MiB is stored there to
    // show that a detached entry does not look at it.
    const uint64_t lastIndex = 128 + 2 * 129;
    uint64_t raw = 6 | (5 * kMiB);
    rig.region->Write(lastIndex * 8, &raw, 8);
    auto bat = rig.Make(128, 320, 3, true);
    auto detached = bat->GetBitmapEntry(2);
    EXPECT_EQ(0u, detached.GetState());
    EXPECT_EQ(0u, detached.GetFileOffset());
    detached.Set(6, 7 * kMiB);
    // The change made through the detached reference must not have reached the region.
    EXPECT_EQ(raw, rig.Raw(lastIndex));
    EXPECT_EQ(0u, bat->GetBitmapEntry(2).GetState());

    // Without detachment the same stored bytes are read as an ordinary entry.
    auto attached = rig.Make(128, 320, 3, false)->GetBitmapEntry(2);
    EXPECT_EQ(6u, attached.GetState());
    EXPECT_EQ(5 * kMiB, attached.GetFileOffset());
}

TEST(VhdxBat, SetWritesOnePageAndKeepsReservedBitsClear) {
    bat_rig_t rig;
    // Bits 3 to 19, which belong to neither the state nor the offset, so the entry still reads as
    // state 0.
    uint64_t dirty = 0xFFFF8;  // reserved bits set in the file
    rig.region->Write(600 * 8, &dirty, 8);
    auto bat = rig.Make(128, 320, 3, false);
    auto entry = bat->GetEntry(600);
    EXPECT_EQ(0u, entry.GetState());
    // Drops the calls recorded while loading, so that what remains comes from Set alone.
    rig.host->calls.clear();
    entry.Set(6, 9 * kMiB);
    // Entry 600 lies in the page of entries 512 to 1023. One write of 4096 bytes at region offset
    // 4096 is expected, seen by the host 1 MiB higher.
    EXPECT_EQ((std::vector<std::string>{"W " + std::to_string(kMiB + 512 * 8) + " 4096"}), rig.host->calls);
    // Compares the whole value, so the bits that were set in the file must be gone.
    EXPECT_EQ(9 * kMiB | 6, rig.Raw(600));
    // A reference taken afresh reads the same shared table and sees the change without another
    // Read.
    auto sameEntry = bat->GetEntry(600);
    EXPECT_EQ(6u, sameEntry.GetState());
    EXPECT_EQ(9 * kMiB, sameEntry.GetFileOffset());

    rig.host->calls.clear();
    // The refusal must come before anything changes: no write is recorded and the old offset
    // remains.
    EXPECT_EQ("VHDX BAT entry offset must be a multiple of 1 Mb.",
              FailureLines([&] { entry.Set(6, 9 * kMiB + 4096); }, "-"));
    EXPECT_TRUE(rig.host->calls.empty());
    EXPECT_EQ(9 * kMiB, entry.GetFileOffset());
}

TEST(VhdxBat, ConstructionAndWholeTableFailures) {
    bat_rig_t empty(0), odd(kMiB + 4096), fine;
    EXPECT_EQ("VHDX BAT size must not be equal to zero.",
              FailureLines([&] { CVhdxBat(empty.region, 128, 1, 1, false); }, "-"));
    EXPECT_EQ("VHDX BAT size must be a multiple of 1 Mb.",
              FailureLines([&] { CVhdxBat(odd.region, 128, 1, 1, false); }, "-"));
    EXPECT_EQ("VHDX chunk ratio must not be equal to zero.",
              FailureLines([&] { CVhdxBat(fine.region, 0, 1, 1, false); }, "-"));
    // Built without Make, so nothing has been loaded and both writing and reading a state must
    // fail.
    CVhdxBat bat(fine.region, 128, 1, 1, false);
    EXPECT_EQ("VHDX BAT data is not initialized.\nFailed to write VHDX BAT.",
              FailureLines([&] { bat.Write(); }, "Failed to write VHDX"));
    // Taking the reference works without a table; the failure comes from GetState.
    EXPECT_EQ("VHDX BAT data is not initialized.",
              FailureLines([&] { bat.GetDataEntry(0).GetState(); }, "-"));
    // Just writes are refused from here on. The table still loads, so the next failure comes from
    // the region and not from a missing table.
    fine.host->failWrites = true;
    bat.Read();
    EXPECT_EQ("write refused\nFailed to write VHDX BAT.",
              FailureLines([&] { bat.Write(); }, "Failed to write VHDX"));
}

TEST(VhdxBat, CreateNewLaysBlocksOutInOrder) {
    // The runs alternate and start with present blocks. 1, 2, 1, 1 makes block 0 present, blocks 1
    // and 2 absent, block 3 present and block 4 absent, so block 3 follows block 0 directly at 4 +
    // 32 = 36 MiB. With no runs, no block is present.
    struct {
        uint32_t type;
        std::string runs;               // presence runs of a dynamic disk
        std::vector<uint64_t> offsets;  // of blocks 0..4 after 4 MiB handed out before; 0 = not present
    } const cases[] = {
        {detail::VhdxDiskFixed, "", {4, 36, 68, 100, 132}},
        {detail::VhdxDiskDynamic, ":1:2:1:1", {4, 0, 0, 36, 0}},
        {detail::VhdxDiskDynamic, "", {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        detail::CVhdxScheme scheme;
        const auto runs = std::count(c.runs.begin(), c.runs.end(), ':');
        // 160 MiB in blocks of 32 MiB gives the five blocks that the table below is built for. The
        // number of runs precedes the runs, and each run brings its own colon.
        scheme.FromString("{v7.0}:" + std::to_string(160 * kMiB) + ":" + std::to_string(32 * kMiB) +
                          ":5:512:4096:" + "{00000000-0000-0000-0000-000000000000}:" +
                          detail::VhdxDiskTypeName(c.type) + ":" + std::to_string(runs) + c.runs);
        bat_rig_t rig;
        // Not loaded first, since CreateNew allocates the table itself.
        auto bat = boost::make_shared<CVhdxBat>(rig.region, 128, 5, 1, false);
        utils::COffsetAllocator allocator;
        // Stands for space already handed out, which puts the first present block at 4 MiB.
        allocator.Allocate(4 * kMiB);
        bat->CreateNew(scheme, allocator);
        for (uint64_t k = 0; k < 5; ++k) {
            EXPECT_EQ(c.offsets[k] * kMiB, bat->GetDataEntry(k).GetFileOffset()) << c.runs << " " << k;
            EXPECT_EQ(c.offsets[k] ? 6u : 0u, bat->GetDataEntry(k).GetState()) << c.runs << " " << k;
        }
        EXPECT_EQ(0u, bat->GetBitmapEntry(0).GetState());
    }
    // A valid differencing scheme, so the refusal is due to the disk type.
    auto differencing = detail::CVhdxScheme::CreateNew(kMiB * 64, 512, 4096, detail::VhdxDiskDifference);
    bat_rig_t rig;
    CVhdxBat bat(rig.region, 128, 2, 1, false);
    utils::COffsetAllocator allocator;
    EXPECT_EQ("VHDx:CVhdxBat.CreateNew: BAT creation supported only for Fixed and Dynamic disks",
              FailureLines([&] { bat.CreateNew(*differencing, allocator); }, "-"));
}

// Entries (index, raw value) written to the region before the table is loaded.
using entries_t = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(VhdxBat, InitialValidationByDiskType) {
    const std::string reserved =
        "VHDx:CVhdxDisk.InitialValidation: Invalid data block (used data block type code is reserved)";
    const std::string badBitmap =
        "VHDx:CVhdxDisk.InitialValidation: Invalid bitmap block (incorrect block type)";
    const std::string trace = "\nFailed to validate BAT of VHDX.";
    // CR 4, D 6, B 2: payload 0..3 at 0..3, bitmap 0 at 4, payload 4, 5 at 5, 6, bitmap 1 at 9.
    struct {
        uint32_t type;
        entries_t entries;
        std::string failure;
    } const cases[] = {
        {2, {{0, 6 | 4 * kMiB}, {1, 2}, {2, 3}}, testsupport::kNoFailure},
        {2,
         {{5, 7}},
         "VHDx:CVhdxDisk.InitialValidation: Invalid data block (fixed and dynamic disks must not have "
         "data blocks in PAYLOAD_BLOCK_PARTIALLY_PRESENT state)" +
             trace},
        {1, {{6, 4}}, reserved + trace},
        {2,
         {{4, 2}},
         "VHDx:CVhdxDisk.InitialValidation: Incorrect bitmap entry type (PAYLOAD_BLOCK_ZERO): See "
         "[MS-VHDX-v1.00-20160128] specification section 3.4.1.2." +
             trace},
        {2,
         {{4, 6 | kMiB}},
         "VHDx:CVhdxDisk.InitialValidation: Invalid bitmap block (all bitmap block of fixed and "
         "dynamic disks must be in SB_BLOCK_NOT_PRESENT state)" +
             trace},
        {2, {{4, 1}}, badBitmap + trace},
        {2, {{9, 6 | kMiB}}, testsupport::kNoFailure},  // the last bitmap entry is not examined
        {3,
         {{4, 6 | kMiB}, {0, 7}, {5, 7}},
         "VHDx:CVhdxDisk.InitialValidation: Invalid bitmap block (current "
         "bitmap block state is SB_BLOCK_NOT_PRESENT, but current chunk have "
         "data blocks in state PAYLOAD_BLOCK_PARTIALLY_PRESENT)" +
             trace},
        {3, {{4, 6 | kMiB}, {9, 6 | 2 * kMiB}, {0, 7}, {5, 7}}, testsupport::kNoFailure},
        {3, {{4, 6 | kMiB}, {3, 5}}, reserved + trace},
        {3, {{9, 2}}, badBitmap + trace},
        {0, {{4, 1}, {0, 5}}, testsupport::kNoFailure},
    };
    for (const auto& c : cases) {
        bat_rig_t rig;
        for (const auto& [index, value] : c.entries)
            rig.region->Write(index * 8, &value, 8);
        // The last bitmap entry is real for type 3 and detached for the others, which is why a bad
        // state at index 9 fails there alone.
        auto bat = rig.Make(4, 6, 2, c.type != 3);
        EXPECT_EQ(c.failure, FailureLines([&] { bat->InitialValidation(c.type); }, "Failed")) << c.failure;
    }
}

TEST(VhdxBat, FillStorageMapReportsOverlapsAndBlocksPastTheFile) {
    const std::string corrupt = "\nFailed to fill storage allocation map. VHDX is corrupt.";
    // CR 4, D 6, B 2 of a differencing disk, 2 MiB blocks, in a 16 MiB file whose first 4 MiB are in use.
    struct {
        entries_t entries;
        std::string failure;
        std::vector<uint64_t> usedUnits;  // besides 0..3
    } const cases[] = {
        {{{0, 6 | 4 * kMiB},
          {1, 7 | 6 * kMiB},
          {2, 1},
          {3, 3 | 8 * kMiB},
          {4, 6 | 10 * kMiB},
          {9, 2 | 11 * kMiB}},
         testsupport::kNoFailure,
         {4, 5, 6, 7, 8, 9, 10}},
        {{{0, 6 | 4 * kMiB}, {5, 6 | 5 * kMiB}},
         "Payload block overlap. Block number: [4]. Block file offset: [5242880]." + corrupt,
         {}},
        {{{0, 6 | 2 * kMiB}},
         "Payload block overlap. Block number: [0]. Block file offset: [2097152]." + corrupt,
         {}},
        {{{0, 6 | 4 * kMiB}, {9, 6 | 5 * kMiB}},
         "Bitmap block overlap. Block number: [1]. Block file offset: [5242880]." + corrupt,
         {}},
        {{{1, 6 | 15 * kMiB}},
         "VHDx:CVhdxStorageMap.SetAsUsed: Area at offset [15728640] with length [2097152] lies beyond the "
         "end of the "
         "file ([16777216] bytes)." +
             corrupt,
         {}},
        {{{1, 6 | (~0ull & ~(kMiB - 1))}},
         "Payload block overlap. Block number: [1]. Block file offset: [18446744073708503040]." + corrupt,
         {}},
    };
    for (const auto& c : cases) {
        bat_rig_t rig;
        for (const auto& [index, value] : c.entries)
            rig.region->Write(index * 8, &value, 8);
        auto bat = rig.Make(4, 6, 2, false);
        CVhdxStorageMap map(16 * kMiB);
        // Without this mark the block at 2 MiB would find its space free.
        map.SetAsUsed(0, 4 * kMiB);
        EXPECT_EQ(c.failure, FailureLines([&] { bat->FillStorageMap(map, 2 * kMiB); }, "-")) << c.failure;
        // After a failure the map is filled in part, so its units are compared just for the case
        // that succeeds.
        if (c.failure != testsupport::kNoFailure) continue;
        for (uint64_t unit = 4; unit < 16; ++unit) {
            const bool used = std::find(c.usedUnits.begin(), c.usedUnits.end(), unit) != c.usedUnits.end();
            EXPECT_EQ(!used, map.IsFree(unit * kMiB, kMiB)) << unit;
        }
    }
}

TEST(VhdxBat, ResizeKeepsTheEntriesInUseAndZeroesTheRest) {
    bat_rig_t rig(2 * kMiB);
    // CR 128: 300 blocks need B 3; 200 blocks need B 2. Entries in use 302 and 201.
    auto bat = rig.Make(128, 300, 3, true);
    // Fills by raw index, bitmap entries included, and goes beyond the 302 in use. Entries that
    // were never in use must vanish as well.
    for (uint64_t i = 0; i < 400; ++i)
        bat->GetEntry(i).Set(6, (i + 1) * kMiB);
    bat->Resize(kMiB, 200, 2);
    EXPECT_EQ(200u, bat->GetDataBlockCount());
    EXPECT_EQ(2u, bat->GetBitmapBlockCount());
    EXPECT_EQ(kMiB, rig.region->GetSize());
    // Index 200 is the last one kept, as 201 entries are in use afterwards.
    for (uint64_t i : {0, 128, 200}) {
        EXPECT_EQ((i + 1) * kMiB | 6, rig.Raw(i)) << i;
        EXPECT_EQ((i + 1) * kMiB, bat->GetEntry(i).GetFileOffset()) << i;
    }
    // The first dropped entry, the last one formerly in use and one beyond it must be zero in the
    // region and in memory alike.
    for (uint64_t i : {201, 301, 399}) {
        EXPECT_EQ(0u, rig.Raw(i)) << i;
        EXPECT_EQ(0u, bat->GetEntry(i).GetState()) << i;
    }
    // Block 199 is number 71 of chunk 1, so it lies at 129 + 71 = 200, just inside the kept part.
    EXPECT_EQ(200u, bat->GetDataEntry(199).index);
    // Growing back must not revive old values: entry 300 held 301 MiB before the cut and now reads
    // as not present, while entry 200 keeps its offset.
    bat->Resize(2 * kMiB, 300, 3);
    EXPECT_EQ(0u, bat->GetEntry(300).GetState());
    EXPECT_EQ(201 * kMiB, bat->GetEntry(200).GetFileOffset());
}

}  // namespace
}  // namespace disklib::vhdx::region
