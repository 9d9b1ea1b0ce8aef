/*
 * Checks the map's bookkeeping and the allocator's placement decisions with exact offsets, using a
 * file held in memory. Each allocator case builds a rig with chosen used units, constructs an
 * allocator over it, and then compares returned offsets, the free list and the last file offset.
 * The memory file's call log also shows when the allocator writes and when it does not. Failure
 * cases compare complete message texts, so rewording an exception in the storage code breaks them.
 */
#include "disk/vhdx/region/vhdx_storage.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "disk/vhdx/testing/vhdx_fakes.h"
#include "tests/support/failure_lines.h"

namespace disklib::vhdx::region {
namespace {

using testing::kMiB;
using testing::memory_file_t;
using testsupport::FailureLines;
using area_t = CVhdxStorageMap::area_t;

// The map must be complete before an allocator is built from the rig, so the constructor marks the
// used units itself. The rig must outlive neither call order nor reuse: each block makes its own.
struct allocator_rig_t {
    boost::shared_ptr<memory_file_t> file = boost::make_shared<memory_file_t>();
    boost::shared_ptr<base::CVhdxFilePartition> partition;
    CVhdxStorageMap map;
    explicit allocator_rig_t(uint64_t total, const std::vector<uint64_t>& usedUnits) : map(total) {
        // A non-zero fill, so that a zero read back later proves the allocator cleared the space.
        file->data.assign(total, 0xEE);
        partition = boost::make_shared<base::CVhdxFilePartition>(file);
        for (uint64_t unit : usedUnits)
            map.SetAsUsed(unit * kMiB, kMiB);
    }
};

TEST(VhdxStorage, MapFindsFreeAreasAndTheLastUsedEnd) {
    CVhdxStorageMap map(5 * kMiB);
    for (uint64_t unit : {0, 1, 3})
        map.SetAsUsed(unit * kMiB, kMiB);
    uint64_t lastUsedEnd = 0;
    // Units 2 and 4 are not adjacent, so they come back as two runs; the last used unit is 3,
    // which puts the end at 4 MiB.
    EXPECT_EQ((std::vector<area_t>{{2 * kMiB, kMiB}, {4 * kMiB, kMiB}}), map.GetFreeAreas(lastUsedEnd));
    EXPECT_EQ(4 * kMiB, lastUsedEnd);
    EXPECT_TRUE(map.IsFree(4 * kMiB, 4 * kMiB));  // only the units inside count
    EXPECT_TRUE(map.IsFree(9 * kMiB, kMiB));
    // Unit 2 is free but unit 3 is used, and one used unit is enough to refuse the range.
    EXPECT_FALSE(map.IsFree(2 * kMiB, 2 * kMiB));

    // The last case uses an offset of 2^64 - 1 MiB, which is aligned and whose sum with the length
    // wraps to zero. It would pass a check written as offset + length > total.
    const std::vector<std::pair<std::function<void()>, std::string>> failures = {
        {[] { CVhdxStorageMap(kMiB + 1); },
         "VHDx:CVhdxStorageMap.CVhdxStorageMap: Total storage length must be a multiple of 1 Mb"},
        {[&] { map.SetAsUsed(0, 3 * kMiB / 2); },
         "VHDx:CVhdxStorageMap.SetAsUsed: Length must be a multiple of 1 Mb"},
        {[&] { map.SetAsUsed(1, kMiB); },
         "VHDx:CVhdxStorageMap.SetAsUsed: Offset must be a multiple of 1 Mb"},
        {[&] { map.IsFree(1, kMiB); }, "VHDx:CVhdxStorageMap.IsFree: Offset must be a multiple of 1 Mb"},
        {[&] { map.SetAsUsed(4 * kMiB, 2 * kMiB); },
         "VHDx:CVhdxStorageMap.SetAsUsed: Area at offset [4194304] with length [2097152] lies beyond the end "
         "of the "
         "file ([5242880] bytes)."},
        {[&] { map.SetAsUsed(UINT64_MAX - kMiB + 1, kMiB); },
         "VHDx:CVhdxStorageMap.SetAsUsed: Area at offset [18446744073708503040] with length [1048576] lies "
         "beyond "
         "the end of the file ([5242880] bytes)."},
    };
    for (const auto& [action, text] : failures)
        EXPECT_EQ(text, FailureLines(action, "-"));
    // The comma expression runs GetFreeAreas for its output argument, then yields the refreshed
    // lastUsedEnd.
    EXPECT_EQ(4 * kMiB, (map.GetFreeAreas(lastUsedEnd), lastUsedEnd));  // nothing marked by the failures
}

TEST(VhdxStorage, AllocatorReusesTheBestHoleThenGrowsTheFile) {
    allocator_rig_t rig(5 * kMiB, {0, 1, 3});
    CVhdxStorageAllocator allocator(rig.map, rig.partition);
    // Only unit 2 is listed: unit 4 lies past the last used unit, so it is not a hole.
    EXPECT_EQ(1u, allocator.GetFreeList().size());
    EXPECT_EQ(2 * kMiB, allocator.Allocate(kMiB));
    // The reused hole is zeroed by a single write covering exactly the allocated range.
    EXPECT_EQ((std::vector<std::string>{"W 2097152 1048576"}), rig.file->calls);
    EXPECT_EQ(0, rig.file->data[2 * kMiB]);
    // Unit 4 is free but holds bytes no structure names (a crashed run's block): new space starts
    // at the file's end, so no block is ever made over them.
    EXPECT_EQ(5 * kMiB, allocator.Allocate(kMiB));
    EXPECT_EQ(6 * kMiB, allocator.GetLastFileOffsetHolder()->GetLastFileOffset());
    // Not an equality, because the partition may grow further than the space asked for.
    EXPECT_LE(6 * kMiB, rig.partition->GetSize());
    EXPECT_EQ(1u, rig.file->calls.size());  // appended space is not written here

    // One and a half MiB is 1572864 bytes. The inner reason comes first and the traced context
    // second.
    EXPECT_EQ("Incorrect area size.\nFailed to allocate area of size [1572864] in VHDX file.",
              FailureLines([&] { allocator.Allocate(3 * kMiB / 2); }, "Failed"));
}

TEST(VhdxStorage, AllocatorSplitsHolesAndKeepsOneHolePerSize) {
    {
        // Used: 0, then a 40 MiB hole, then unit 41.
        allocator_rig_t rig(42 * kMiB, {0, 41});
        CVhdxStorageAllocator allocator(rig.map, rig.partition);
        EXPECT_EQ(kMiB, allocator.Allocate(32 * kMiB));
        // 40 MiB less 32 MiB leaves 8 MiB, listed again under its new size.
        ASSERT_EQ(1u, allocator.GetFreeList().count(8));
        EXPECT_EQ((area_t{33 * kMiB, 8 * kMiB}), allocator.GetFreeList().at(8));
    }
    {
        // Holes of 2 MiB (1-2) and 8 MiB (4-11): 1 MiB comes from the 2 MiB hole.
        allocator_rig_t rig(13 * kMiB, {0, 3, 12});
        CVhdxStorageAllocator allocator(rig.map, rig.partition);
        EXPECT_EQ(kMiB, allocator.Allocate(kMiB));
        // The remainder moves from key 2 to key 1, while the 8 MiB hole, a looser fit, is
        // untouched.
        EXPECT_EQ((area_t{2 * kMiB, kMiB}), allocator.GetFreeList().at(1));
        EXPECT_EQ((area_t{4 * kMiB, 8 * kMiB}), allocator.GetFreeList().at(8));
    }
    {
        // Two 1 MiB holes: only the lower is listed. AllocateAt drops a touched hole whole.
        allocator_rig_t rig(8 * kMiB, {0, 2, 4, 5, 6, 7});
        CVhdxStorageAllocator allocator(rig.map, rig.partition);
        EXPECT_EQ((area_t{kMiB, kMiB}), allocator.GetFreeList().at(1));
        allocator.AllocateAt(kMiB, kMiB);
        EXPECT_TRUE(allocator.GetFreeList().empty());
        // This range ends at 3 MiB, below the current 8 MiB, so the last offset must stay put. The
        // next call ends at 12 MiB and raises it.
        allocator.AllocateAt(2 * kMiB, kMiB);
        EXPECT_EQ(8 * kMiB, allocator.GetLastFileOffsetHolder()->GetLastFileOffset());
        allocator.AllocateAt(10 * kMiB, 2 * kMiB);
        EXPECT_EQ(12 * kMiB, allocator.GetLastFileOffsetHolder()->GetLastFileOffset());
    }
    {
        // A file whose end is off the 1 MiB grid: new space starts at the next whole MiB.
        allocator_rig_t rig(3 * kMiB, {0, 1});
        rig.file->data.resize(3 * kMiB - 4096);
        // The partition is rebuilt after the file is shortened, so that it is created over the new
        // size.
        rig.partition = boost::make_shared<base::CVhdxFilePartition>(rig.file);
        CVhdxStorageAllocator allocator(rig.map, rig.partition);
        EXPECT_EQ(3 * kMiB, allocator.Allocate(kMiB));
    }
    {
        // With no used unit the map reports an end of 0, which the constructor refuses.
        allocator_rig_t rig(2 * kMiB, {});
        EXPECT_EQ("Last file offset must not be 0.",
                  FailureLines([&] { CVhdxStorageAllocator(rig.map, rig.partition); }, "-"));
    }
}

// The second area has an odd size of 10 bytes, and the next offset follows it directly with no
// rounding.
TEST(VhdxStorage, OffsetAllocatorLaysAreasOneAfterAnother) {
    utils::COffsetAllocator offsets;
    EXPECT_EQ(0u, offsets.Allocate(kMiB));
    EXPECT_EQ(kMiB, offsets.Allocate(10));
    EXPECT_EQ(kMiB + 10, offsets.GetOffset());
}

}  // namespace
}  // namespace disklib::vhdx::region
