/*
 * Tests the region table, and the regions and log partition that work over it, against a recording
 * partition that keeps written bytes and lists the calls made. Load tests build table images by
 * hand, place them at the two copy offsets and check the entries or the exact error text. The
 * other tests check the order of writes and flushes, which is what durability rests on, and that
 * entries and header follow a moved area.
 */
#include "disk/vhdx/region/vhdx_region_table.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/util/little_endian.h"
#include "disk/vhdx/detail/crc32c.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/region/vhdx_region.h"
#include "disk/vhdx/region/vhdx_storage.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"

namespace disklib::vhdx::region {
namespace {

using testing::recording_partition_t;
using testsupport::FailureLines;

using testing::kMiB;
// Neither the BAT nor the metadata GUID, so the table accepts it only on an optional entry.
const vhdx_guid_t kUnknownGuid("{01010101-0202-0303-0404-050505050505}");

struct region_t {
    vhdx_guid_t guid;
    uint64_t offset;
    uint32_t length;
    // The raw 32-bit word rather than a bool, so that a test can set bits other than the lowest.
    uint32_t required;
};

// A table image with the given entries; count overrides the entry count field when set.
std::vector<uint8_t> TableImage(const std::vector<region_t>& regions, uint32_t count = UINT32_MAX,
                                bool badChecksum = false, const char* signature = "regi") {
    std::vector<uint8_t> image(CVhdxRegionTable::kTableSize, 0);
    std::memcpy(image.data(), signature, 4);
    // UINT32_MAX stands for the real number of entries; another value lets the field disagree with
    // the slots, as in the 2048 case.
    util::WriteLittleEndian32(image.data() + 8,
                              count == UINT32_MAX ? static_cast<uint32_t>(regions.size()) : count);
    for (size_t i = 0; i < regions.size(); ++i) {
        // Offsets are written out here instead of shared with the table code, so a wrong constant
        // there makes the tests fail.
        uint8_t* slot = image.data() + 16 + 32 * i;
        regions[i].guid.CopyTo(slot);
        util::WriteLittleEndian64(slot + 16, regions[i].offset);
        util::WriteLittleEndian32(slot + 24, regions[i].length);
        util::WriteLittleEndian32(slot + 28, regions[i].required);
    }
    // The checksum field is still zero while the CRC is computed, as the format needs. Flipping
    // one bit of the result is certain to give a mismatch.
    util::WriteLittleEndian32(image.data() + 4,
                              detail::Crc32c(image.data(), image.size()) ^ (badChecksum ? 1 : 0));
    return image;
}

// The BAT is listed first but lies after the metadata, so the place check has to sort before it
// compares neighbours.
const std::vector<region_t> kGoodRegions = {{vhdx_guid_t(metadata::BatRegionGuid), 3 * kMiB, kMiB, 1},
                                            {vhdx_guid_t(metadata::MetadataRegionGuid), 2 * kMiB, kMiB, 1}};

boost::shared_ptr<recording_partition_t> FileWithTables(const std::vector<uint8_t>& one,
                                                        const std::vector<uint8_t>& two) {
    auto file = boost::make_shared<recording_partition_t>();
    // The place checks measure against this size, so regions in the load cases must end by 8 MiB
    // unless a test changes it.
    file->size = 8 * kMiB;
    file->memory.Write(CVhdxRegionTable::kCopy1Offset, one.data(), static_cast<uint32_t>(one.size()));
    file->memory.Write(CVhdxRegionTable::kCopy2Offset, two.data(), static_cast<uint32_t>(two.size()));
    // Drops the calls recorded so far, leaving those made by the code under test.
    file->calls.clear();
    return file;
}

TEST(VhdxRegionTable, FallsBackOnlyOnABadChecksum) {
    {
        logging::log_capture_t capture;
        // The second copy has one entry and the first has two, so a count of 1 shows which copy
        // was used.
        CVhdxRegionTable table(
            FileWithTables(TableImage(kGoodRegions, UINT32_MAX, true), TableImage({kGoodRegions[0]})));
        table.Load();
        EXPECT_EQ(1u, table.GetEntryCount());
        EXPECT_NE(std::string::npos, capture.GetText().find("Failed to read VHDX region table."));
    }
    {
        logging::log_capture_t capture;
        // The second copy is garbage, yet nothing is logged: a good first copy ends the load
        // before the other is looked at.
        CVhdxRegionTable table(FileWithTables(TableImage(kGoodRegions), std::vector<uint8_t>(65536, 0x5A)));
        table.Load();
        EXPECT_EQ(2u, table.GetEntryCount());
        EXPECT_EQ(3 * kMiB, table.FindEntry(metadata::BatRegionGuid)->GetFileOffset());
        EXPECT_EQ("", capture.GetText());
    }
}

TEST(VhdxRegionTable, LoadFailures) {
    const std::string trace = "\nFailed to read VHDX region table.";
    std::vector<region_t> many(2047, {kUnknownGuid, 0, 0, 0});
    struct load_case_t {
        std::vector<uint8_t> one, two;
        std::string failure;
    };
    // The first case has a good second copy and must still fail, since a bad signature is no
    // reason to fall back. The entry with 0xFFFFFFFE loads because its lowest bit is clear. The
    // region at 2^64 - 1 MiB is aligned, and its offset plus length wraps to 0, so a check on the
    // sum would let it through. In the last case the regions sort to 2 and 3 MiB, and the first
    // ends at 4 MiB.
    const std::vector<load_case_t> cases = {
        {TableImage(kGoodRegions, UINT32_MAX, false, "regX"), TableImage(kGoodRegions),
         "Invalid region table header signature." + trace},
        {TableImage(kGoodRegions, UINT32_MAX, true), TableImage(kGoodRegions, UINT32_MAX, true),
         "Bad CRC.\nVHDX region table is corrupt." + trace},
        {TableImage(kGoodRegions, 2048),
         {},
         "VHDx:CVhdxRegionTable.read: Region table entry count value must be less than or equal to 2047 "
         "(stored "
         "value: 2048)" +
             trace},
        {TableImage({{kUnknownGuid, 4 * kMiB, kMiB, 1}}),
         {},
         "VHDx:CVhdxRegionTable.read: Failed to recognize required region type "
         "{01010101-0202-0303-0404-050505050505}." +
             trace},
        {TableImage({{kUnknownGuid, 4 * kMiB, kMiB, 0xFFFFFFFE}}), {}, testsupport::kNoFailure},
        {TableImage({{kUnknownGuid, 4 * kMiB, 4096, 0}}),
         {},
         "VHDx:CVhdxRegionTable.read: Region {01010101-0202-0303-0404-050505050505} at offset [4194304] with "
         "length "
         "[4096] does not lie in whole MiB inside the file." +
             trace},
        {TableImage({{kUnknownGuid, 7 * kMiB, 2 * kMiB, 0}}),
         {},
         "VHDx:CVhdxRegionTable.read: Region {01010101-0202-0303-0404-050505050505} at offset [7340032] with "
         "length "
         "[2097152] does not lie in whole MiB inside the file." +
             trace},
        {TableImage({{kUnknownGuid, 0, static_cast<uint32_t>(kMiB), 0}}),
         {},
         "VHDx:CVhdxRegionTable.read: Region {01010101-0202-0303-0404-050505050505} at offset [0] with "
         "length "
         "[1048576] does not lie in whole MiB inside the file." +
             trace},
        {TableImage({{kUnknownGuid, UINT64_MAX - kMiB + 1, static_cast<uint32_t>(kMiB), 0}}),
         {},
         "VHDx:CVhdxRegionTable.read: Region {01010101-0202-0303-0404-050505050505} at offset "
         "[18446744073708503040] with length [1048576] does not lie in whole MiB inside the file." +
             trace},
        {TableImage({kGoodRegions[0], {kUnknownGuid, 2 * kMiB, 2 * kMiB, 0}}),
         {},
         "VHDx:CVhdxRegionTable.read: Regions at offsets [2097152] and [3145728] overlap." + trace},
    };
    for (const load_case_t& c : cases) {
        // A case without a second image gets a zero-filled one, which does not load either; an
        // unwanted fallback would therefore show up as a different message.
        CVhdxRegionTable table(FileWithTables(c.one, c.two.empty() ? std::vector<uint8_t>(65536) : c.two));
        EXPECT_EQ(c.failure, FailureLines([&] { table.Load(); }, "Failed to read")) << c.failure;
    }
    // 2047 entries are accepted (all unknown and optional, the places unchecked for empty slots
    // aside: give them distinct places inside a large file).
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = {kUnknownGuid, (i + 1) * kMiB, static_cast<uint32_t>(kMiB), 0};
    auto file = FileWithTables(TableImage(many), {});
    // Raised from 8 MiB before Load, which reads the size when it checks the places.
    file->size = 4096 * kMiB;
    CVhdxRegionTable table(file);
    table.Load();
    EXPECT_EQ(2047u, table.GetEntryCount());
    // The table is now full, so the same limit is met from the adding side.
    EXPECT_EQ("VHDx:CVhdxRegionTable.AddEntry: Failed to add new entry into region table (too many entries)",
              FailureLines([&] { table.AddEntry(); }, "-"));
}

TEST(VhdxRegionTable, EntriesAddStoreAndDetach) {
    auto file = boost::make_shared<recording_partition_t>();
    auto table = boost::make_shared<CVhdxRegionTable>(file);
    // An empty table returns null without parsing the text, so even a malformed GUID does not
    // throw.
    EXPECT_FALSE(table->FindEntry("not a guid at all"));
    auto entry = table->AddEntry();
    EXPECT_EQ(1u, table->GetEntryCount());
    EXPECT_TRUE(entry->GetGuid().IsNull());
    entry->SetGuid(vhdx_guid_t(metadata::MetadataRegionGuid));
    entry->SetFileOffset(2 * kMiB);
    entry->SetLength(static_cast<uint32_t>(kMiB));
    entry->SetRequired(true);
    // The count is 1, so index 1 is the first one past the end.
    EXPECT_EQ("VHDx:CVhdxRegionTable.Entry: Index out of a range",
              FailureLines([&] { table->Entry(table->GetEntryCount()); }, "-"));
    table->Store();
    // The first copy must be flushed before the second is written; a changed order here means that
    // a crash could damage both.
    EXPECT_EQ((std::vector<std::string>{"W 196608 65536", "F", "W 262144 65536", "F"}), file->calls);
    std::vector<uint8_t> one(65536), two(65536);
    file->memory.Read(CVhdxRegionTable::kCopy1Offset, one.data(), 65536);
    file->memory.Read(CVhdxRegionTable::kCopy2Offset, two.data(), 65536);
    EXPECT_EQ(one, two);
    // Byte 44 of the image is the flags word of the first slot: 16 for the header plus 28 within
    // the entry.
    EXPECT_EQ(1u, util::ReadLittleEndian32(one.data() + 16 + 28));

    CVhdxStorageMap map(4 * kMiB);
    table->MarkRegionsUsed(map);
    EXPECT_FALSE(map.IsFree(2 * kMiB, kMiB));

    // Drops the last reference to the table while the entry is still held. From here on the entry
    // must not touch the freed image: getters give zeros and the setter does nothing.
    table.reset();
    EXPECT_TRUE(entry->GetGuid().IsNull());
    entry->SetFileOffset(5);
    EXPECT_EQ(0u, entry->GetFileOffset());
}

TEST(VhdxRegions, RegionsMoveAndResizeTheirEntries) {
    auto file = boost::make_shared<recording_partition_t>();
    auto table = boost::make_shared<CVhdxRegionTable>(file);
    auto entry = table->AddEntry();
    entry->SetGuid(vhdx_guid_t(metadata::BatRegionGuid));
    entry->SetFileOffset(2 * kMiB);
    entry->SetLength(static_cast<uint32_t>(kMiB));
    CVhdxRegion region(file, entry, table);
    const uint8_t mark = 0x42;
    region.Write(0, &mark, 1);
    // Clears the record of the marker write, so the list below holds the flush alone.
    file->calls.clear();
    region.Flush();  // stores the table though nothing changed
    EXPECT_EQ((std::vector<std::string>{"W 196608 65536", "F", "W 262144 65536", "F", "F"}), file->calls);

    // 2 MiB + 4096 is not a whole MiB. The refusal must come before the entry changes, or the
    // table would name a place the region never moved to.
    EXPECT_NE(testsupport::kNoFailure, FailureLines([&] { region.Relocate(2 * kMiB + 4096); }, "-"));
    EXPECT_EQ(2 * kMiB, entry->GetFileOffset());
    region.Relocate(5 * kMiB);
    EXPECT_EQ(5 * kMiB, entry->GetFileOffset());
    uint8_t read = 0;
    region.Read(0, &read, 1);
    // The marker written at the old place is read back at offset 0 after the move, so the contents
    // travel with the region.
    EXPECT_EQ(0x42, read);
    region.Resize(2 * kMiB);
    EXPECT_EQ(2 * kMiB, entry->GetLength());
    // 4096 MiB is 2^32, one more than the 32-bit length field can hold. The comparison stops after
    // 57 characters, the length of the expected text, and ignores what follows it.
    EXPECT_EQ("Unable to cast value from [m] to [j]. Value: [4294967296]",
              FailureLines([&] { region.Resize(4096 * kMiB); }, "-").substr(0, 57));
}

TEST(VhdxRegions, MovingTheLogStoresTheHeaderAtOnce) {
    auto file = boost::make_shared<recording_partition_t>();
    auto header = CVhdxHeader::Format(file, guid::guid_t(), kMiB);
    CVhdxLogPartition log(file, header);
    file->calls.clear();
    log.Relocate(4 * kMiB);
    EXPECT_EQ(4 * kMiB, header->GetLogOffset());
    EXPECT_EQ(4 * kMiB, log.GetOffset());
    // Only the end of the list matters: the flush that makes the log durable, then the two header
    // copies at 64 KiB and 128 KiB, each with its own flush. A header written before that first
    // flush could point at a log that is not there yet.
    const std::vector<std::string> tail(file->calls.end() - 5, file->calls.end());
    EXPECT_EQ((std::vector<std::string>{"F", "W 65536 4096", "F", "W 131072 4096", "F"}), tail);
    file->size = 8 * kMiB;
    // Loads the header afresh from the file, showing that the new offset was stored and not merely
    // changed in memory.
    EXPECT_EQ(4 * kMiB, CVhdxHeader::Load(file, true)->GetLogOffset());
}

}  // namespace
}  // namespace disklib::vhdx::region
