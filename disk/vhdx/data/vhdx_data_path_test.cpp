// The payload path over a file in memory: the sector bitmap cache, the block allocator and the
// readers and writers of base and differencing disks, with a parent disk in memory.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/data/vhdx_block_allocator.h"
#include "disk/vhdx/data/vhdx_data_reader.h"
#include "disk/vhdx/data/vhdx_data_writer.h"
#include "disk/vhdx/region/vhdx_sector_bitmap_cache.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "tests/support/failure_of.h"

namespace disklib::vhdx::data {
namespace {

using testing::kMiB;
constexpr uint32_t kPathBlock = 1048576;
constexpr uint32_t kPathSector = 512;
constexpr uint64_t kPathRatio = (1ull << 23) * kPathSector / kPathBlock;  // 4096 blocks a chunk

// A parent disk in memory that records its reads as "offset length".
class memory_parent_t : public IVhdxParentDisk {
public:
    explicit memory_parent_t(uint64_t size) : bytes(size) {
        for (uint64_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    uint64_t DiskSize() override { return bytes.size(); }
    void DiskRead(uint64_t offset, void* buffer, uint64_t length) override {
        reads.push_back(std::to_string(offset) + " " + std::to_string(length));
        if (offset + length > bytes.size())
            throw exc::runtime_exc_t(
                "VHDx:CVhdxDisk.DiskRead: Failed to read data (too much data requested)");
        std::memcpy(buffer, bytes.data() + offset, length);
    }
    void DiskReadAsync(uint64_t offset, void* buffer, uint64_t length,
                       const base::async_request_ptr_t&) override {
        DiskRead(offset, buffer, length);
    }
    std::vector<uint8_t> bytes;
    std::vector<std::string> reads;
};

// A file of `used` MiB (all in use) with a BAT in memory for `chunks` chunks of 1 MiB blocks and
// 512-byte sectors; space is handed out from the end of the file.
struct path_rig_t {
    boost::shared_ptr<testing::memory_file_t> file = boost::make_shared<testing::memory_file_t>();
    boost::shared_ptr<base::CVhdxFilePartition> payload;
    boost::shared_ptr<region::CVhdxBat> bat;
    boost::shared_ptr<region::CVhdxStorageAllocator> storage;
    boost::shared_ptr<region::CVhdxSectorBitmapCache> cache;
    boost::shared_ptr<memory_parent_t> parent;
    boost::shared_ptr<CVhdxBlockAllocator> allocator;

    explicit path_rig_t(uint64_t dataBlocks = 16, uint64_t parentSize = 0, uint64_t used = 4) {
        file->data.assign(used * kMiB, 0);
        payload = boost::make_shared<base::CVhdxFilePartition>(file);
        const uint64_t chunks = (dataBlocks + kPathRatio - 1) / kPathRatio;
        auto batMemory = boost::make_shared<base::CMemCachedPartition>();
        auto region = boost::make_shared<base::CVhdxBufferPartition>(batMemory, 0, 4 * kMiB);
        bat = boost::make_shared<region::CVhdxBat>(region, kPathRatio, dataBlocks, chunks, parentSize == 0);
        bat->Read();
        region::CVhdxStorageMap map(used * kMiB);
        map.SetAsUsed(0, used * kMiB);
        storage = boost::make_shared<region::CVhdxStorageAllocator>(map, payload);
        cache = boost::make_shared<region::CVhdxSectorBitmapCache>(bat, payload, false);
        if (parentSize != 0) parent = boost::make_shared<memory_parent_t>(parentSize);
        allocator = boost::make_shared<CVhdxBlockAllocator>(payload, kPathBlock, kPathRatio, bat, storage,
                                                            parent, parentSize ? cache : nullptr);
    }
    std::vector<uint8_t> Read(IVhdxDataReader& reader, uint64_t offset, uint64_t length) {
        std::vector<uint8_t> out(length, 0xee);
        SVhdxDataRequest request(kPathBlock, offset, out.data(), length);
        reader.Read(request);
        return out;
    }
    void Write(IVhdxDataWriter& writer, uint64_t offset, std::vector<uint8_t> data) {
        SVhdxDataRequest request(kPathBlock, offset, data.data(), data.size());
        writer.Write(request);
    }
    std::vector<std::string> Calls(char kind) const {
        std::vector<std::string> out;
        for (const auto& c : file->calls)
            if (c[0] == kind) out.push_back(c);
        return out;
    }
};

std::vector<uint8_t> Filled(size_t n, uint8_t value) {
    return std::vector<uint8_t>(n, value);
}

TEST(VhdxSectorBitmapCache, BitsFollowTheFormatAndReachTheFileAtAFlush) {
    path_rig_t rig(2 * kPathRatio, 8 * kMiB);
    rig.bat->GetBitmapEntry(0).Set(6, kMiB);
    rig.bat->GetBitmapEntry(1).Set(6, 2 * kMiB);
    rig.file->data[kMiB + 1] = 0x20;  // sector 13
    rig.file->data[2 * kMiB] = 0x01;  // sector 2^23
    EXPECT_TRUE(rig.cache->IsSectorPresent(13));
    EXPECT_FALSE(rig.cache->IsSectorPresent(12));
    EXPECT_TRUE(rig.cache->IsSectorPresent(1ull << 23));
    EXPECT_FALSE(rig.cache->IsSectorPresent((1ull << 23) + 1));

    rig.file->calls.clear();
    rig.cache->FlushCache();  // nothing dirty
    EXPECT_TRUE(rig.file->calls.empty());
    rig.cache->SetSectorPresent(12);
    EXPECT_TRUE(rig.cache->IsSectorPresent(12));
    EXPECT_EQ(0x20, rig.file->data[kMiB + 1]);
    rig.cache->FlushCache();
    EXPECT_EQ(0x30, rig.file->data[kMiB + 1]);
    EXPECT_EQ(std::vector<std::string>{"W 1048576 1048576"}, rig.Calls('W'));

    // A cached copy loses the slice of a block made partially present again.
    rig.cache->ClearCachedSlice(0, 0, 256);
    EXPECT_FALSE(rig.cache->IsSectorPresent(13));

    const std::string missing = testsupport::FailureOf([&] {
        path_rig_t other(kPathRatio, 8 * kMiB);
        other.cache->IsSectorPresent(0);
    });
    EXPECT_NE(std::string::npos, missing.find("Bitmap block for partially present payload block not present"))
        << missing;
}

TEST(VhdxSectorBitmapCache, TheNinthBlockReplacesTheLeastUsedAfterWritingItBack) {
    path_rig_t rig(9 * kPathRatio, 64 * kMiB, 16);
    for (uint64_t chunk = 0; chunk < 9; ++chunk)
        rig.bat->GetBitmapEntry(chunk).Set(6, (4 + chunk) * kMiB);
    for (uint64_t chunk = 0; chunk < 8; ++chunk)
        for (uint64_t hit = 0; hit < (chunk == 3 ? 1 : 2); ++hit)
            rig.cache->IsSectorPresent(chunk << 23);
    rig.cache->SetSectorPresent((3ull << 23) + 8);  // dirty, fewest hits
    rig.file->calls.clear();
    rig.cache->IsSectorPresent(8ull << 23);
    EXPECT_EQ(8u, rig.cache->GetCachedCount());
    EXPECT_EQ(std::vector<std::string>{"W 7340032 1048576"}, rig.Calls('W'));
    EXPECT_EQ(1, rig.file->data[7 * kMiB + 1]);

    auto readOnly = boost::make_shared<region::CVhdxSectorBitmapCache>(rig.bat, rig.payload, true);
    readOnly->SetSectorPresent(0);
    const std::string failure = testsupport::FailureOf([&] { readOnly->FlushCache(); });
    EXPECT_NE(std::string::npos, failure.find("Failed to flush bitmap block, file is read-only")) << failure;
}

TEST(VhdxBaseDataPath, PiecesFollowTheirBlocksStates) {
    path_rig_t rig;
    CBaseVhdxDataReader reader(kPathBlock, rig.payload, rig.bat);
    CBaseVhdxDataWriter writer(kPathBlock, rig.payload, rig.allocator, rig.bat);
    std::memset(rig.file->data.data() + 2 * kMiB, 0x66, kMiB);
    rig.bat->GetDataEntry(1).Set(6, 2 * kMiB);
    rig.bat->GetDataEntry(2).Set(3, 3 * kMiB);  // unmapped: zeros whatever the offset
    const auto across = rig.Read(reader, 2 * kMiB - 4096, 8192);
    EXPECT_EQ(Filled(4096, 0x66), std::vector<uint8_t>(across.begin(), across.begin() + 4096));
    EXPECT_EQ(Filled(4096, 0), std::vector<uint8_t>(across.begin() + 4096, across.end()));

    // Zeros into a block without space: no space, state 2; data: a new block at the file's end.
    rig.file->calls.clear();
    rig.Write(writer, 5 * kMiB, Filled(4096, 0));
    EXPECT_EQ(2u, rig.bat->GetDataEntry(5).GetState());
    EXPECT_TRUE(rig.Calls('W').empty());
    rig.Write(writer, 6 * kMiB + 100, Filled(4096, 0x77));
    EXPECT_EQ(6u, rig.bat->GetDataEntry(6).GetState());
    EXPECT_EQ(4 * kMiB, rig.bat->GetDataEntry(6).GetFileOffset());
    EXPECT_EQ(Filled(4096, 0x77), rig.Read(reader, 6 * kMiB + 100, 4096));
    EXPECT_EQ(0x77, rig.file->data[4 * kMiB + 100]);
    rig.Write(writer, kMiB + 8, Filled(8, 0));  // zeros into a present block are written
    EXPECT_EQ(0, rig.file->data[2 * kMiB + 8]);
    EXPECT_EQ(0x66, rig.file->data[2 * kMiB + 16]);

    rig.bat->GetDataEntry(7).Set(7, 3 * kMiB);
    const std::string readFailure = testsupport::FailureOf([&] { rig.Read(reader, 7 * kMiB, 512); });
    EXPECT_NE(std::string::npos, readFailure.find("Invalid payload block type. Data block: [7]. Type: [7]."))
        << readFailure;
    const std::string writeFailure =
        testsupport::FailureOf([&] { rig.Write(writer, 7 * kMiB, Filled(512, 1)); });
    EXPECT_NE(std::string::npos,
              writeFailure.find("Incorrect VHDX payload block type. Data block number: [7]. Type: 7."))
        << writeFailure;
    // A request of 4 GiB or more keeps its whole length in the cursor.
    SVhdxDataRequest big(kPathBlock, 0, nullptr, 5ull << 30);
    EXPECT_EQ(5ull << 30, big.remaining);
}

TEST(VhdxDiffDataPath, PresentAndAbsentSectorsComeFromTheFileAndTheParent) {
    path_rig_t rig(16, 8 * kMiB + 4096);
    CDiffVhdxDataReader reader(rig.payload, kPathBlock, kPathSector, rig.bat, rig.cache, rig.parent);
    rig.bat->GetBitmapEntry(0).Set(6, kMiB);
    rig.bat->GetDataEntry(1).Set(7, 2 * kMiB);
    rig.file->data[kMiB + 256] = 0xff;  // block 1's first 8 sectors are present
    std::memset(rig.file->data.data() + 2 * kMiB, 0x99, 8 * kPathSector);
    rig.file->calls.clear();
    const auto mixed = rig.Read(reader, kMiB, 16 * kPathSector);
    EXPECT_EQ(Filled(8 * kPathSector, 0x99),
              std::vector<uint8_t>(mixed.begin(), mixed.begin() + 8 * kPathSector));
    EXPECT_EQ(0, std::memcmp(mixed.data() + 8 * kPathSector,
                             rig.parent->bytes.data() + kMiB + 8 * kPathSector, 8 * kPathSector));
    EXPECT_EQ(std::vector<std::string>{std::to_string(kMiB + 8 * kPathSector) + " 4096"}, rig.parent->reads);

    // Past the parent's end zeros; across it the parent's bytes, then zeros.
    rig.parent->reads.clear();
    const auto straddle = rig.Read(reader, 8 * kMiB, 8192);
    EXPECT_EQ(0, std::memcmp(straddle.data(), rig.parent->bytes.data() + 8 * kMiB, 4096));
    EXPECT_EQ(Filled(4096, 0), std::vector<uint8_t>(straddle.begin() + 4096, straddle.end()));
    EXPECT_EQ(Filled(4096, 0), rig.Read(reader, 10 * kMiB, 4096));
}

TEST(VhdxDiffDataPath, UnalignedWritesCompleteTheirSectorsAndMarkExactlyThem) {
    path_rig_t rig(16, 8 * kMiB);
    CDiffVhdxDataReader reader(rig.payload, kPathBlock, kPathSector, rig.bat, rig.cache, rig.parent);
    CDiffVhdxDataWriter writer(kPathBlock, kPathSector, rig.payload, rig.parent, rig.allocator, rig.bat,
                               rig.cache);

    // 10 bytes inside one sector of a block that was not present: partially present, one sector marked.
    rig.Write(writer, 3 * kMiB + 1024 + 5, Filled(10, 0xa1));
    EXPECT_EQ(7u, rig.bat->GetDataEntry(3).GetState());
    EXPECT_EQ(6u, rig.bat->GetBitmapEntry(0).GetState());
    const uint64_t firstSector = (3 * kMiB + 1024) / kPathSector;
    EXPECT_TRUE(rig.cache->IsSectorPresent(firstSector));
    EXPECT_FALSE(rig.cache->IsSectorPresent(firstSector - 1));
    EXPECT_FALSE(rig.cache->IsSectorPresent(firstSector + 1));
    std::vector<uint8_t> expected(rig.parent->bytes.begin() + 3 * kMiB,
                                  rig.parent->bytes.begin() + 3 * kMiB + 4096);
    std::fill(expected.begin() + 1024 + 5, expected.begin() + 1024 + 15, 0xa1);
    EXPECT_EQ(expected, rig.Read(reader, 3 * kMiB, 4096));

    // 1000 bytes from 100 bytes into a sector: head, one whole sector and tail, three marked.
    const uint64_t at = 3 * kMiB + 8192 + 100;
    rig.Write(writer, at, Filled(1000, 0xb2));
    for (uint64_t s = (at - 100) / kPathSector; s < (at - 100) / kPathSector + 3; ++s)
        EXPECT_TRUE(rig.cache->IsSectorPresent(s)) << s;
    EXPECT_FALSE(rig.cache->IsSectorPresent((at - 100) / kPathSector + 3));
    std::vector<uint8_t> expected2(rig.parent->bytes.begin() + at - 100,
                                   rig.parent->bytes.begin() + at - 100 + 1536);
    std::fill(expected2.begin() + 100, expected2.begin() + 1100, 0xb2);
    EXPECT_EQ(expected2, rig.Read(reader, at - 100, 1536));

    // A zero block becomes fully present without the bitmap; a write past the parent's end takes
    // the block fully present with the parent's bytes below that end.
    rig.bat->GetDataEntry(4).Set(2, 0);
    rig.Write(writer, 4 * kMiB, Filled(512, 0xc3));
    EXPECT_EQ(6u, rig.bat->GetDataEntry(4).GetState());
    EXPECT_EQ(Filled(512, 0), rig.Read(reader, 4 * kMiB + 512, 512));
}

TEST(VhdxDiffDataPath, BlocksAtAndPastTheParentsEnd) {
    // The parent ends 2 KiB into block 1.
    path_rig_t rig(16, kMiB + 2048);
    CDiffVhdxDataReader reader(rig.payload, kPathBlock, kPathSector, rig.bat, rig.cache, rig.parent);
    CDiffVhdxDataWriter writer(kPathBlock, kPathSector, rig.payload, rig.parent, rig.allocator, rig.bat,
                               rig.cache);
    rig.Write(writer, kMiB + 100, Filled(10, 0xd4));  // ends inside the parent: partially present
    EXPECT_EQ(7u, rig.bat->GetDataEntry(1).GetState());
    // A sub-sector write past the parent's end completes its sector with zeros.
    rig.Write(writer, kMiB + 4096 + 7, Filled(3, 0xd5));
    std::vector<uint8_t> tail(512, 0);
    std::fill(tail.begin() + 7, tail.begin() + 10, 0xd5);
    EXPECT_EQ(tail, rig.Read(reader, kMiB + 4096, 512));

    // A first write that ends past the parent's end: fully present, the parent's bytes copied.
    path_rig_t copy(16, kMiB + 2048);
    CDiffVhdxDataReader copyReader(copy.payload, kPathBlock, kPathSector, copy.bat, copy.cache, copy.parent);
    CDiffVhdxDataWriter copyWriter(kPathBlock, kPathSector, copy.payload, copy.parent, copy.allocator,
                                   copy.bat, copy.cache);
    copy.Write(copyWriter, kMiB + 1024, Filled(2048, 0xe6));
    EXPECT_EQ(6u, copy.bat->GetDataEntry(1).GetState());
    const auto back = copy.Read(copyReader, kMiB, 4096);
    EXPECT_EQ(0, std::memcmp(back.data(), copy.parent->bytes.data() + kMiB, 1024));
    EXPECT_EQ(Filled(2048, 0xe6), std::vector<uint8_t>(back.begin() + 1024, back.begin() + 3072));
    EXPECT_EQ(Filled(1024, 0), std::vector<uint8_t>(back.begin() + 3072, back.end()));
    // Wholly past the parent: no parent read.
    copy.parent->reads.clear();
    copy.Write(copyWriter, 5 * kMiB, Filled(100, 0xe7));
    EXPECT_TRUE(copy.parent->reads.empty());
    EXPECT_EQ(6u, copy.bat->GetDataEntry(5).GetState());
}

TEST(VhdxBlockAllocator, ASecondBlockOfAChunkClearsOnlyItsSliceAlsoInTheCache) {
    path_rig_t rig(16, 8 * kMiB);
    rig.allocator->AllocatePartiallyPresentBlock(2 * kMiB, 512, rig.bat->GetDataEntry(2));
    const uint64_t bitmapAt = rig.bat->GetBitmapEntry(0).GetFileOffset();
    EXPECT_EQ(4 * kMiB, rig.bat->GetDataEntry(2).GetFileOffset());  // the block first, then its bitmap
    EXPECT_EQ(5 * kMiB, bitmapAt);
    // Stale bits of block 3 in the file and in a cached copy.
    rig.payload->Flush();  // the new space becomes real zeros in the file
    ASSERT_GE(rig.file->data.size(), 6 * kMiB);
    std::memset(rig.file->data.data() + bitmapAt + 3 * 256, 0xff, 256);
    EXPECT_TRUE(rig.cache->IsSectorPresent(3 * kMiB / kPathSector));
    rig.file->calls.clear();
    rig.allocator->AllocatePartiallyPresentBlock(3 * kMiB, 512, rig.bat->GetDataEntry(3));
    EXPECT_EQ(std::vector<std::string>{"W " + std::to_string(bitmapAt + 3 * 256) + " 256"}, rig.Calls('W'));
    EXPECT_FALSE(rig.cache->IsSectorPresent(3 * kMiB / kPathSector));
    EXPECT_EQ(0, rig.file->data[bitmapAt + 3 * 256]);
}

}  // namespace
}  // namespace disklib::vhdx::data
