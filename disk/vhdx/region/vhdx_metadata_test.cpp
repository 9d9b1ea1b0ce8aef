/*
 * Exercises the metadata table against an in-memory partition: the layout of a new table, the
 * refusal of bad entries, property paths, and random input. MetadataRegion builds a region image
 * byte by byte, so entries can be given that Store would not write. The tests then load it through
 * CVhdxMetadata and compare either the exact failure text or the items and values found. Store and
 * Load are also run in turn over one region, which ties the written layout to what the reader
 * accepts.
 */
#include "disk/vhdx/region/vhdx_metadata.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <random>
#include <sstream>

#include "core/util/little_endian.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "tests/support/failure_lines.h"

namespace disklib::vhdx::region {
namespace {

using testing::kMiB;
using testing::recording_partition_t;
using testsupport::FailureLines;

struct item_entry_t {
    const char* guid;
    uint32_t offset;
    uint32_t length;
    // Bits as the reader takes them: 1 user, 2 virtual disk, 4 required, so 6 is a required
    // virtual disk item.
    uint32_t flags;
};

// A metadata region of 1 MiB with the given entries; item data bytes are 0x5A.
boost::shared_ptr<recording_partition_t> MetadataRegion(const std::vector<item_entry_t>& entries,
                                                        uint32_t count = UINT32_MAX) {
    auto region = boost::make_shared<recording_partition_t>();
    std::vector<uint8_t> image(kMiB, 0x5A);
    // The first 64 KiB hold header and entries and start as zeros; the 0x5A filler remains only in
    // the data area.
    std::memset(image.data(), 0, 65536);
    std::memcpy(image.data(), "metadata", 8);
    util::WriteLittleEndian16(image.data() + 10,
                              static_cast<uint16_t>(count == UINT32_MAX ? entries.size() : count));
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = image.data() + 32 + 32 * i;
        vhdx_guid_t(entries[i].guid).CopyTo(e);
        util::WriteLittleEndian32(e + 16, entries[i].offset);
        util::WriteLittleEndian32(e + 20, entries[i].length);
        util::WriteLittleEndian32(e + 24, entries[i].flags);
    }
    region->memory.Write(0, image.data(), static_cast<uint32_t>(image.size()));
    // Drops what has been recorded so far, so that a test starts with an empty call list.
    region->calls.clear();
    return region;
}

const char* const kOtherGuid = "{01010101-0202-0303-0404-050505050505}";

// Stores the default items and loads them into a second table, so the values checked come from the
// stored bytes and not from the first table's memory.
TEST(VhdxMetadata, NewFileTableLaysItemsOutFrom64KiB) {
    auto region = boost::make_shared<recording_partition_t>();
    CVhdxMetadata table(region);
    table.CreateDefaultItems();
    table.SetUint32Property("FileParameters.BlockSize", 32 * kMiB);
    table.SetUint64Property("VirtualDiskSize.VirtualDiskSize", 1024 * kMiB);
    table.SetUint32Property("LogicalSectorSize.LogicalSectorSize", 512);
    table.Store();
    // Store walks the items with the shared cursor and leaves it at the end, so there is no next
    // object without a reset.
    EXPECT_FALSE(table.GetNextObject());

    // Load refuses items that end past the size of the region; the last one here ends at 65568 + 8
    // = 65576.
    region->size = kMiB;
    CVhdxMetadata loaded(region);
    loaded.Load();
    // Name order is both the layout order and the enumeration order. Each offset is the one before
    // plus its length, for example 65548 + 16 = 65564 after Page83.
    const std::vector<std::string> names = {"FileParameters", "LogicalSectorSize", "Page83",
                                            "PhysicalSectorSize", "VirtualDiskSize"};
    const std::vector<uint32_t> offsets = {65536, 65544, 65548, 65564, 65568};
    const std::vector<uint32_t> lengths = {8, 4, 16, 4, 8};
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(offsets[i], loaded.Uint32Property(names[i] + ".Offset"));
        EXPECT_EQ(lengths[i], loaded.Uint32Property(names[i] + ".Length"));
        EXPECT_TRUE(loaded.BoolProperty(names[i] + ".IsRequired"));
    }
    EXPECT_FALSE(loaded.BoolProperty("FileParameters.IsVirtualDisk"));
    EXPECT_EQ(32 * kMiB, loaded.Uint32Property("FileParameters.BlockSize"));
    EXPECT_EQ(1024 * kMiB, loaded.Uint64Property("VirtualDiskSize.VirtualDiskSize"));
    EXPECT_EQ(vhdx_guid_t(metadata::Page83ItemGuid), loaded.GuidProperty("Page83.Guid"));
    loaded.ResetEnumeration();
    for (const std::string& name : names)
        EXPECT_EQ(name, loaded.GetNextObject()->GetName());
    EXPECT_FALSE(loaded.GetNextObject());
}

TEST(VhdxMetadata, ReadingEntries) {
    struct read_case_t {
        std::vector<item_entry_t> entries;
        uint32_t count;
        std::string failure;
        std::vector<std::string> names;
    };
    // Each row gives the entries, the count, the expected failure and, for a table that loads, the
    // names in map order. "$3" is the unknown item at index 3 and comes first because '$' sorts
    // before letters. The same GUID with flag 4 refuses the table. A zero length passes the range
    // checks and is refused by the raw item itself. Offset 4096 lies inside the 64 KiB kept for
    // the table, and 1048570 leaves only 6 bytes before the end of the region.
    const std::vector<read_case_t> cases = {
        {{}, UINT32_MAX, testsupport::kNoFailure, {}},
        {{},
         2048,
         "VHDx:CVhdxMetadata.read: Too many entries (entry count: 2048, maximum entry count: 2047)",
         {}},
        {{{metadata::FileParametersItemGuid, 65536, 12, 4}},
         UINT32_MAX,
         "VHDx:FileParametersMeta.read: Failed to read data, incorrect length (requested length: 12, needed "
         "length: 8)",
         {}},
        {{{metadata::FileParametersItemGuid, 65536, 8, 4},
          {metadata::VirtualDiskSizeItemGuid, 65544, 8, 6},
          {metadata::Page83ItemGuid, 65552, 16, 6},
          {kOtherGuid, 65568, 3, 0}},
         UINT32_MAX,
         testsupport::kNoFailure,
         {"$3", "FileParameters", "Page83", "VirtualDiskSize"}},
        {{{kOtherGuid, 65568, 3, 4}},
         UINT32_MAX,
         "VHDx:CVhdxMetadata.read: Failed to recognize required metadata item "
         "{01010101-0202-0303-0404-050505050505}.",
         {}},
        {{{kOtherGuid, 65568, 0, 0}},
         UINT32_MAX,
         "VHDx:RawMeta.read: Failed to read zero length metadata block",
         {}},
        {{{metadata::FileParametersItemGuid, 4096, 8, 4}},
         UINT32_MAX,
         "VHDx:CVhdxMetadata.read: Metadata item {caa16737-fa36-4d43-b3b6-33f0aa44e76b} at offset [4096] "
         "with length "
         "[8] lies outside the data area of the metadata region.",
         {}},
        {{{kOtherGuid, 1048570, 0xFFFFFFF0u, 0}},
         UINT32_MAX,
         "VHDx:CVhdxMetadata.read: Metadata item {01010101-0202-0303-0404-050505050505} at offset [1048570] "
         "with "
         "length [4294967280] lies outside the data area of the metadata region.",
         {}},
        // Two items over one stretch of 600000 bytes: each fits, together they take more than the
        // 983040 bytes of the data area.
        {{{kOtherGuid, 65536, 600000, 0}, {kOtherGuid, 65536, 600000, 0}},
         UINT32_MAX,
         "VHDx:CVhdxMetadata.read: Metadata items take more than the [983040] bytes of the data area of the "
         "metadata region.",
         {}},
    };
    for (const read_case_t& c : cases) {
        CVhdxMetadata table(MetadataRegion(c.entries, c.count));
        EXPECT_EQ(c.failure, FailureLines([&] { table.Load(); }, "-")) << c.failure;
        if (c.failure != testsupport::kNoFailure) continue;
        std::vector<std::string> names;
        table.ResetEnumeration();
        while (auto item = table.GetNextObject())
            names.push_back(item->GetName());
        EXPECT_EQ(c.names, names);
    }
    // The largest table allowed: its last entry ends at 32 + 2047 * 32 = 65536, right before the
    // data. All items share one byte, which adds up to 2047 bytes and stays within the data area.
    std::vector<item_entry_t> many(2047, {kOtherGuid, 65536, 1, 0});
    CVhdxMetadata full(MetadataRegion(many));
    full.Load();
    // Builds two FileParameters entries by hand, with block size 1 at offset 65536 and block size
    // 2 at 70000. Both items have the same name, so the second takes the first one's place in the
    // map.
    auto region = MetadataRegion({{metadata::FileParametersItemGuid, 65536, 8, 4}});
    const uint32_t first[2] = {1, 0};
    region->memory.Write(65536, first, 8);
    std::vector<uint8_t> second = {2, 0, 0, 0, 0, 0, 0, 0};
    region->memory.Write(70000, second.data(), 8);
    std::vector<uint8_t> entry(32, 0);
    vhdx_guid_t(metadata::FileParametersItemGuid).CopyTo(entry.data());
    util::WriteLittleEndian32(entry.data() + 16, 70000);
    util::WriteLittleEndian32(entry.data() + 20, 8);
    // Byte 64 is the second slot, 32 + 32 * 1; the count at byte 10 must then rise to 2 or the
    // reader would stop after the first entry.
    region->memory.Write(64, entry.data(), 32);
    const uint16_t two = 2;
    region->memory.Write(10, &two, 2);
    CVhdxMetadata duplicate(region);
    duplicate.Load();
    EXPECT_EQ(2u, duplicate.Uint32Property("FileParameters.BlockSize"));  // the later entry
}

TEST(VhdxMetadata, PropertyPathsAndItems) {
    CVhdxMetadata table(boost::make_shared<recording_partition_t>());
    table.CreateDefaultItems();
    // In turn: a path without a dot, an object the default items lack, a property asked for with
    // the wrong width, a name in the wrong case, and names the item does not have under that type.
    // The first two fail in CVhdxMetadata and the others in the item, as the message prefixes
    // show.
    const std::vector<std::pair<std::function<void()>, std::string>> failures = {
        {[&] { table.Uint32Property("FileParameters"); },
         "VHDx: Incorrect property path 'FileParameters' (examples: 'ObjectName.PropertyName', "
         "'ObjectName.PropertyName[3]')"},
        {[&] { table.StringProperty("ParentLocator.KeyValue.parent_linkage"); },
         "VHDx:CVhdxMetadata: Failed to get metaobject with name 'ParentLocator'"},
        {[&] { table.Uint64Property("FileParameters.BlockSize"); },
         "VHDx:FileParameters: No {uint64} property with name 'BlockSize'"},
        {[&] { table.Uint32Property("FileParameters.blocksize"); },
         "VHDx:FileParameters: No {uint32} property with name 'blocksize'"},
        {[&] { table.SetGuidProperty("VirtualDiskSize.DataGuid", vhdx_guid_t()); },
         "VHDx:VirtualDiskSize: No {guid} property with name 'DataGuid'"},
        {[&] { table.SetStringProperty("Page83.DataGuid", "x"); },
         "VHDx:Page83: No {string} property with name 'DataGuid'"},
    };
    for (const auto& [action, text] : failures)
        EXPECT_EQ(text, FailureLines(action, "-"));

    // Reserved flag bits survive; HasParent and LeaveBlocksAllocated touch only their bits.
    auto region = MetadataRegion({{metadata::FileParametersItemGuid, 65536, 8, 4}});
    // 0xF0000003 sets bit 0 (LeaveBlocksAllocated), bit 1 (HasParent) and the four top bits.
    // Clearing HasParent must take away 2 and nothing else, which leaves 0xF0000001.
    const uint32_t params[2] = {4096, 0xF0000003u};
    region->memory.Write(65536, params, 8);
    CVhdxMetadata read(region);
    read.Load();
    read.SetBoolProperty("FileParameters.HasParent", false);
    EXPECT_TRUE(read.BoolProperty("FileParameters.LeaveBlocksAllocated"));
    read.Store();
    uint32_t stored[2];
    // The only item is packed at the start of the data area, so Store puts it back at 65536.
    region->memory.Read(65536, stored, 8);
    EXPECT_EQ(0xF0000001u, stored[1]);

    // Pins the dump text of a newly created item, whose offset and value are 0 while its length is
    // already 4.
    std::ostringstream dump;
    metadata::LogicalSectorSizeMeta::Create()->dump(dump);
    EXPECT_EQ(
        " Metaobject.Guid          : {8141bf1d-a96f-4709-ba47-f233a8faab5f}\n Metaobject.Offset        : 0\n"
        " Metaobject.Length        : 4\n Metaobject.IsUser        : false\n Metaobject.IsVirtualDisk : true\n"
        " Metaobject.IsRequired    : true\n Metaobject.Type          : {VirtualDiskLogicalSectorSize}\n"
        " {*}.LogicalSectorSize    : 0\n",
        dump.str());
}

// The fixed seed repeats the same 300 images on each run. A table may load or throw an exc_base_t;
// an exception of another type escapes the catch and fails the test.
TEST(VhdxMetadata, RandomTablesFailCleanlyOrLoad) {
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        auto region = boost::make_shared<recording_partition_t>();
        std::vector<uint8_t> image(65536 + 4096);
        for (uint8_t& b : image)
            b = static_cast<uint8_t>(random());
        std::memcpy(image.data(), "metadata", 8);
        util::WriteLittleEndian16(image.data() + 10, static_cast<uint16_t>(random() % 8));
        // GUID, offset and length are each overwritten with plausible values about half the time,
        // so some entries get past the early checks while others keep random fields. An offset
        // near the end plus a length of up to 19 can still run past the image.
        const char* guids[] = {metadata::FileParametersItemGuid, metadata::Page83ItemGuid,
                               metadata::VirtualDiskSizeItemGuid, kOtherGuid};
        for (int i = 0; i < 8; ++i) {
            uint8_t* e = image.data() + 32 + 32 * i;
            if (random() % 2) vhdx_guid_t(guids[random() % 4]).CopyTo(e);
            if (random() % 2) util::WriteLittleEndian32(e + 16, 65536 + random() % 4096);
            if (random() % 2) util::WriteLittleEndian32(e + 20, random() % 20);
        }
        region->memory.Write(0, image.data(), static_cast<uint32_t>(image.size()));
        CVhdxMetadata table(region);
        try {
            table.Load();
            // Reached only when Load succeeded, so a table read from random bytes must also be
            // writable or fail with an exc_base_t.
            table.Store();
        } catch (const exc::exc_base_t&) {
        }
    }
}

}  // namespace
}  // namespace disklib::vhdx::region
