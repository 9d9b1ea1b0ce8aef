/*
 * Feeds damaged input to the two readers that take on-disk bytes, the block map parser and the
 * volume header probe. The first half overwrites or cuts a valid map file and checks that whatever
 * still parses has runs whose end fits in 64 bits. The second half puts random sectors where a
 * header is looked for and compares the answer with the magic bytes present.
 */
#include <gtest/gtest.h>

#include <random>

#include "disk/core/testing/disk_fakes.h"
#include "disk/vddk/vmfs_san/testing/vmfs_test_util.h"
#include "disk/vddk/vmfs_san/vmfs_block_map.h"
#include "disk/vddk/vmfs_san/vmfs_discovery.h"

namespace {

using namespace disklib::vmfs_san;

// Mutated block maps and volume headers: a map or a failure, a header or none, never a read past
// a buffer (the sanitizer build checks that).
TEST(VmfsFuzz, MutatedBlockMapsAndHeadersNeverBreakTheReaders) {
    testsupport::TempDir dir("vmfsfuzz");
    const std::string path = dir / "map.bin";
    vmfstest::Make({"blockmap", path, "1048576", "4096",
                    "00112233445566778899aabbccddeeff:2,0,4096;3,8192,65536",
                    "ffeeddccbbaa99887766554433221100:1,65536,0"});
    const std::string original = disktest::ReadImage(path);
    // A fixed seed gives the same 3000 inputs on every run, so a failure can be reproduced.
    std::mt19937 random(1218);
    size_t parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = original;
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            bytes[random() % bytes.size()] = static_cast<char>(random());
        // The new size is 0 to size - 1, so this cuts at least one byte and may leave nothing.
        if (random() % 8 == 0) bytes.resize(random() % bytes.size());
        try {
            const auto info = DiskBlockInfo::Parse(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            for (const DiskBlockExtent& extent : info->extents) {
                for (const DiskBlockRun& run : extent.runs) {
                    const uint64_t length = uint64_t{run.blockCount} * info->blockSize;
                    const uint64_t diskOffset = run.diskOffset;
                    // CVmfsSanDisk adds the same two numbers to find a run's end; a wrapped sum
                    // would break its walk over the runs.
                    EXPECT_LE(length, UINT64_MAX - diskOffset);
                }
            }
            ++parsed;
        } catch (const std::exception&) {
        }
    }
    // Without this the test would pass even if no map parsed at all.
    EXPECT_GT(parsed, 0u);

    const auto disk = boost::make_shared<disktest::FakeDisk>(3 << 20);
    const std::string magic("\x0d\xd0\x01\xc0", 4);
    for (unsigned round = 0; round < 2000; ++round) {
        std::string header = disktest::RandomBytes(512, round);
        if (round % 2 == 0) header.replace(0, 4, magic);
        disk->bytes.replace(1 << 20, 512, header);
        guid::guid_t lvid;
        EXPECT_EQ(TryReadVmfsVolumeInfo(*disk, 0, lvid),
                  header.compare(0, 4, magic) == 0 || disk->bytes.compare(2 << 20, 4, magic) == 0);
        disk->calls.clear();
    }
}

}  // namespace
