/*
 * Checks the byte-to-block adapter and the boot record piece without a real disk. The adapter runs
 * over an in-memory device that logs its calls, so the tests can compare both the bytes that
 * result and the exact block requests that produced them. The boot record is called directly, with
 * block addresses. Refusals are compared by message text, which makes the wording of those
 * failures part of what is tested.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>

#include "disk/emulation/boot_record.h"
#include "disk/emulation/lba_device_to_disk.h"
#include "tests/support/failure_of.h"

namespace {

using namespace disklib::emulation::disk;
using disklib::emulation::adapters::CLbaDeviceToDisk;

// Blocks in memory; records every call as "Read(block,count)" or "Write(block,count)".
class RecordingLbaDevice : public ILbaDevice {
public:
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so data
    // taken from a few bytes too early or too late differs from what is expected. A shift by whole
    // blocks shows in the recorded calls instead.
    RecordingLbaDevice(uint64_t blocks, uint32_t blockSize) : bytes(blocks * blockSize, '\0') {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
    }
    void Read(CLba addr, void* buffer, uint32_t blocks) override {
        calls.push_back("Read(" + std::to_string(addr.Value()) + "," + std::to_string(blocks) + ")");
        std::memcpy(buffer, bytes.data() + addr.ToBytes(), blocks * addr.GetBlockSize());
    }
    void Write(CLba addr, const void* buffer, uint32_t blocks) override {
        calls.push_back("Write(" + std::to_string(addr.Value()) + "," + std::to_string(blocks) + ")");
        std::memcpy(bytes.data() + addr.ToBytes(), buffer, blocks * addr.GetBlockSize());
    }
    // Counts in 512-byte blocks, the size both adapter tests build the device with.
    uint64_t GetSizeLba() override { return bytes.size() / 512; }
    std::string bytes;
    std::vector<std::string> calls;
};

TEST(LbaDeviceToDisk, UnalignedRequestsGoThroughWholeBlocks) {
    struct Case {
        const char* name;
        bool write;
        uint64_t offset;
        size_t size;
        std::vector<std::string> calls;
    };
    // The expected calls follow from the blocks touched: bytes 500 to 523 cross the border at 512,
    // so blocks 0 and 1 are read in one call. Offset 1024 with size 1024 is aligned and becomes
    // block 2, count 2. A whole-block write needs no read before it, and an empty request makes no
    // call.
    const std::vector<Case> cases = {
        {"16 bytes of the entries", false, 446, 16, {"Read(0,1)"}},
        {"the boot signature", true, 510, 2, {"Read(0,1)", "Write(0,1)"}},
        {"across two blocks", false, 500, 24, {"Read(0,2)"}},
        {"whole blocks", false, 1024, 1024, {"Read(2,2)"}},
        {"whole blocks written", true, 512, 512, {"Write(1,1)"}},
        {"nothing", false, 100, 0, {}},
    };
    for (const Case& c : cases) {
        const auto device = boost::make_shared<RecordingLbaDevice>(34, 512);
        const std::string before = device->bytes;
        CLbaDeviceToDisk disk(device, 512);
        std::string data(c.size, 'w');
        if (c.write) {
            disk.Write(c.offset, c.size, data.data());
            // The whole device is compared, not just the range written, so a write that disturbs
            // neighbouring bytes of the same block fails the test.
            std::string expected = before;
            expected.replace(c.offset, c.size, data);
            EXPECT_EQ(device->bytes, expected) << c.name;
        } else {
            disk.Read(c.offset, c.size, data.data());
            EXPECT_EQ(data, before.substr(c.offset, c.size)) << c.name;
        }
        EXPECT_EQ(device->calls, c.calls) << c.name;
    }
}

TEST(LbaDeviceToDisk, SizesRefusalsAndUnimplementedCalls) {
    const auto device = boost::make_shared<RecordingLbaDevice>(34, 512);
    CLbaDeviceToDisk disk(device, 512);
    EXPECT_EQ(disk.GetDiskSize(), 17408u);
    EXPECT_EQ(disk.GetLogicalSectorSize(), 512u);
    EXPECT_EQ(disk.GetPath4Log(), "LBA device to disk adapter");
    EXPECT_FALSE(disk.TryCreateDefinedBlockMask(512));
    char byte = 0;
    // The first byte past the end, 34 * 512 = 17408, is the smallest offset at which a one-byte
    // read must fail.
    EXPECT_EQ(testsupport::FailureOf([&] { disk.Read(17408, 1, &byte); }),
              "LBA device to disk adapter: the request lies beyond the device. Offset: [17408]. Size: [1]. "
              "Device size: [17408].");
    // Offset plus size would wrap to 1 here, so a bounds check that added them would let the
    // request through.
    EXPECT_NE(testsupport::FailureOf([&] { disk.Write(UINT64_MAX, 2, &byte); }), testsupport::kNoFailure);
    // Both refusals have to happen before the device is asked.
    EXPECT_TRUE(device->calls.empty());
    const std::string prefix = "Method virtual ";
    EXPECT_EQ(
        testsupport::FailureOf([&] { disk.Resize(1); }),
        prefix +
            "void disklib::emulation::adapters::CLbaDeviceToDisk::Resize(stream_size_t) is not implemented.");
    EXPECT_EQ(
        testsupport::FailureOf([&] { disk.OnUpdateFailed({}); }),
        prefix +
            "void "
            "disklib::emulation::adapters::CLbaDeviceToDisk::OnUpdateFailed(synch::completion_port_ptr_t) "
            "is not implemented.");
    EXPECT_EQ(testsupport::FailureOf([&] { disk.IsManualExpandRequired(); }),
              prefix +
                  "bool disklib::emulation::adapters::CLbaDeviceToDisk::IsManualExpandRequired() is not "
                  "implemented.");
}

TEST(BootRecord, RefusesOtherBlockSizesAndBlocksBeyondItself) {
    mbr::CBootRecord record(mbr::entries_t{}, 512, 1);
    std::string buffer(8192, '\0');
    struct Case {
        CLba addr;
        uint32_t blocks;
        std::string readFailure, writeFailure;
    };
    // The record holds one block of 512 bytes, so block 0 with count 1 is the only non-empty
    // request that fits. The last case wraps to 0 when address and count are added, and must be
    // refused all the same.
    const Case cases[] = {
        {CLba(4096, 0), 1, "Failed to read boot record: addr.GetBlockSize(): [4096] != m_blockSize: [512]",
         "Failed to write boot record: addr.GetBlockSize(): [4096] != m_blockSize: [512]"},
        {CLba(512, 0), 2,
         "Failed to read boot record: addr.Value(): [0] + blocksToRead: [2] > GetSizeLba(): 1",
         "Failed to write boot record: addr.Value(): [0] + blocksToWrite: [2] > GetSizeLba(): 1"},
        {CLba(512, UINT64_MAX), 1,
         "Failed to read boot record: addr.Value(): [18446744073709551615] + blocksToRead: [1] > "
         "GetSizeLba(): 1",
         "Failed to write boot record: addr.Value(): [18446744073709551615] + blocksToWrite: [1] > "
         "GetSizeLba(): 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testsupport::FailureOf([&] { record.Read(c.addr, buffer.data(), c.blocks); }),
                  c.readFailure);
        EXPECT_EQ(testsupport::FailureOf([&] { record.Write(c.addr, buffer.data(), c.blocks); }),
                  c.writeFailure);
    }
    // A count of 0 does nothing, even with a foreign block size and a block number outside the
    // record.
    EXPECT_EQ(testsupport::FailureOf([&] { record.Read(CLba(4096, 9), buffer.data(), 0); }),
              testsupport::kNoFailure);

    // Block size 0 has a message of its own and does not reach the one about the 512-byte minimum.
    EXPECT_EQ(testsupport::FailureOf([] { mbr::CBootRecord(mbr::entries_t{}, 0, 1); }), "Buffer is empty.");
    EXPECT_EQ(testsupport::FailureOf([] { mbr::CBootRecord(mbr::entries_t{}, 256, 1); }),
              "A boot record needs blocks of at least 512 bytes, not 256.");
    // 2^32 is the first block size that no longer fits in 32 bits. Only the start of the cast's
    // message is compared.
    EXPECT_NE(testsupport::FailureOf([] {
                  mbr::CBootRecord(mbr::entries_t{}, 1ull << 32, 1);
              }).find("Unable to cast value from"),
              std::string::npos);
}

TEST(BootRecord, LargerBlocksAreZeroAfterTheRecordAndWritesStayInMemory) {
    mbr::entries_t entries{};
    // Byte 4 of the first partition entry is its type. The entries begin at offset 446 of the
    // record, so it must turn up at 450.
    entries[4] = 0x83;
    mbr::CBootRecord record(entries, 4096, 0xDEADBEEF);
    // Filled with a non-zero byte, so the zeros expected below can only come from Read.
    std::string block(4096, 'x');
    record.Read(CLba(4096, 0), block.data(), 1);
    EXPECT_EQ(block.substr(446 + 4, 1), "\x83");
    // The disk signature is stored little-endian, lowest byte first.
    EXPECT_EQ(block.substr(440, 4), "\xEF\xBE\xAD\xDE");
    EXPECT_EQ(block.substr(444, 2), std::string(2, '\0'));
    EXPECT_EQ(block.substr(510, 2), "\x55\xAA");
    // The record takes the first 512 bytes of the block, leaving 4096 - 512 = 3584 to be zero.
    EXPECT_EQ(block.substr(512), std::string(3584, '\0'));
    // The new content has no boot signature at 510, yet it must be kept and read back byte for
    // byte.
    std::string changed(4096, 'c');
    record.Write(CLba(4096, 0), changed.data(), 1);
    record.Read(CLba(4096, 0), block.data(), 1);
    EXPECT_EQ(block, changed);
}

}  // namespace
