// Finding the active sequence in a log area, and a loop of damaged logs through the loader.

#include "disk/vhdx/log/vhdx_log_sequence.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/util/little_endian.h"
#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/detail/crc32c.h"
#include "io/devices/mem_dev.h"

namespace disklib::vhdx::log {
namespace {

constexpr uint32_t kScanLogLength = 65536;  // 16 slots of one sector
const vhdx_guid_t kScanGuid("{0a0b0c0d-0102-0304-0506-0708090a0b0c}");
const vhdx_guid_t kOtherScanGuid("{ffeeddcc-0102-0304-0506-0708090a0b0c}");

struct placed_entry_t {
    uint32_t slot;
    uint64_t sequence;
    bool otherGuid = false;
};

// Empty entries at their slots of a ring over memory; each records its slot as its flushed file
// offset, so a sequence tells where it starts.
struct scan_rig_t {
    boost::shared_ptr<base::CMemCachedPartition> memory = boost::make_shared<base::CMemCachedPartition>();
    base::CRingBufferPartition ring{memory, 0, kScanLogLength};

    void Place(const placed_entry_t& placed) {
        CVhdxCommitLogEntry entry(placed.sequence, kScanLogLength);
        SVhdxLogEntryInfo info;
        info.logGuid = placed.otherGuid ? kOtherScanGuid : kScanGuid;
        info.flushedFileOffset = placed.slot;
        io::mem_dev_tt<cnt::array_t<uint8_t>> device;
        entry.Serialize(device, info);
        ring.Write(uint64_t{placed.slot} * kLogSectorSize, device.GetBuffer()->data(), kLogSectorSize);
    }
};

TEST(VhdxLogScan, TheActiveSequenceEndsHighestThenRunsLongestThenComesFirst) {
    struct expected_t {
        uint64_t sequence;
        uint32_t length;
        uint32_t startSlot;
    };
    const struct {
        const char* name;
        std::vector<placed_entry_t> entries;
        expected_t expected;
    } cases[] = {
        {"a higher last number beats a longer run", {{0, 10}, {1, 11}, {2, 12}, {8, 20}}, {20, 4096, 8}},
        {"of equal last numbers the longer wins", {{0, 5}, {4, 4}, {5, 5}}, {5, 8192, 4}},
        {"of equal runs the lower offset stays", {{2, 5}, {9, 5}}, {5, 4096, 2}},
        {"a gap splits runs", {{0, 1}, {1, 2}, {2, 4}}, {4, 4096, 2}},
        {"another log GUID splits runs", {{0, 1}, {1, 2}, {2, 3, true}}, {2, 8192, 0}},
        {"a run wraps round the end", {{14, 7}, {15, 8}, {0, 9}}, {9, 12288, 14}},
        {"sixteen entries fill the log once",
         {{0, 1},
          {1, 2},
          {2, 3},
          {3, 4},
          {4, 5},
          {5, 6},
          {6, 7},
          {7, 8},
          {8, 9},
          {9, 10},
          {10, 11},
          {11, 12},
          {12, 13},
          {13, 14},
          {14, 15},
          {15, 16}},
         {16, 65536, 0}},
    };
    for (const auto& c : cases) {
        scan_rig_t rig;
        for (const auto& placed : c.entries)
            rig.Place(placed);
        const auto best = ScanLog(rig.ring, kScanGuid, kScanLogLength);
        ASSERT_TRUE(best->IsValid()) << c.name;
        EXPECT_EQ(c.expected.sequence, best->GetSequenceNumber()) << c.name;
        EXPECT_EQ(c.expected.length, best->GetLength()) << c.name;
        EXPECT_EQ(c.expected.startSlot, best->GetEntries().front()->GetFlushedFileOffset()) << c.name;
    }

    scan_rig_t empty;
    const auto none = ScanLog(empty.ring, kScanGuid, kScanLogLength);
    EXPECT_FALSE(none->IsValid());
    for (const auto& accessor :
         {&CVhdxLogEntrySequence::GetSequenceNumber, &CVhdxLogEntrySequence::GetFlushedFileOffset,
          &CVhdxLogEntrySequence::GetLastFileOffset}) {
        try {
            ((*none).*accessor)();
            ADD_FAILURE() << "an empty sequence answered";
        } catch (const std::exception& e) {
            EXPECT_STREQ("VHDx log entry sequence is not valid.", e.what());
        }
    }
}

// A partition that takes writes without keeping them and fails the test for any that reaches past
// the bound. A damaged zero run may be terabytes long and still inside the bound: after 64 MiB the
// sink refuses, as a full disk would.
class bounded_sink_t : public base::IVhdxPartition {
public:
    explicit bounded_sink_t(uint64_t bound) : m_bound(bound) {}
    void Read(uint64_t, void*, uint32_t) override {}
    void Write(uint64_t offset, const void*, uint32_t length) override {
        if (offset + length > m_bound) ADD_FAILURE() << "write at " << offset << " past " << m_bound;
        ++writes;
        bytes += length;
        if (bytes > 64 * 1048576) throw std::runtime_error("sink full");
    }
    void ReadAsync(uint64_t, void*, uint32_t, const base::async_request_ptr_t&) override {}
    void Flush() override {}
    uint64_t GetSize() override { return m_bound; }
    uint64_t writes = 0;
    uint64_t bytes = 0;

private:
    uint64_t m_bound;
};

// Counts what is read through it.
class counting_reader_t : public base::IVhdxPartition {
public:
    explicit counting_reader_t(base::IVhdxPartition& inner) : m_inner(inner) {}
    void Read(uint64_t offset, void* buffer, uint32_t length) override {
        bytes += length;
        m_inner.Read(offset, buffer, length);
    }
    void Write(uint64_t, const void*, uint32_t) override { throw std::logic_error("no writes"); }
    void ReadAsync(uint64_t, void*, uint32_t, const base::async_request_ptr_t&) override {
        throw std::logic_error("no asynchronous reads");
    }
    void Flush() override {}
    uint64_t GetSize() override { return m_inner.GetSize(); }
    uint64_t bytes = 0;

private:
    base::IVhdxPartition& m_inner;
};

// Every sector of a crafted log starts an entry as long as the log, each with a wrong checksum:
// read whole at every sector, they would cost the log's length squared over 4096. The scan stops
// once they have cost a few turns of the log, and says so.
TEST(VhdxLogScan, ALogOfLongBrokenEntriesIsReadAFewTurnsAtMost) {
    scan_rig_t rig;
    for (uint32_t slot = 0; slot < kScanLogLength / kLogSectorSize; ++slot) {
        uint8_t header[64] = {'l', 'o', 'g', 'e'};
        util::WriteLittleEndian32(header + 8, kScanLogLength);
        util::WriteLittleEndian64(header + 16, 1 + slot);
        kScanGuid.CopyTo(header + 32);
        rig.ring.Write(uint64_t{slot} * kLogSectorSize, header, sizeof(header));
    }
    counting_reader_t counted(rig.ring);
    std::string failure;
    try {
        ScanLog(counted, kScanGuid, kScanLogLength);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_NE(std::string::npos,
              failure.find("VHDX log entries claim more than [8] times the log's length of "
                           "[65536] bytes; the log is not scanned further."))
        << failure;
    EXPECT_LE(counted.bytes, 8u * kScanLogLength);
}

TEST(VhdxLogScan, DamagedLogsNeverLeadOutsideTheirEntriesBounds) {
    // A log of real entries: sequences of data and zero sectors, some crossing the end.
    scan_rig_t source;
    uint32_t at = 0;
    const uint64_t lastFileOffset = 8 * 1048576;
    for (uint64_t sequence = 1; sequence <= 6; ++sequence) {
        CVhdxCommitLogEntry entry(sequence, kScanLogLength);
        for (uint32_t i = 0; i < sequence % 4 + 1; ++i) {
            CVhdxLogSector sector(1048576 + (sequence * 8 + i) * kLogSectorSize);
            if (i % 2 == 0) sector.GetData()[i] = static_cast<uint8_t>(sequence);
            entry.AddSector(sector);
        }
        SVhdxLogEntryInfo info;
        info.logGuid = kScanGuid;
        info.lastFileOffset = lastFileOffset;
        io::mem_dev_tt<cnt::array_t<uint8_t>> device;
        entry.Serialize(device, info);
        const auto& bytes = *device.GetBuffer();
        source.ring.Write(at, bytes.data(), static_cast<uint32_t>(bytes.size()));
        at = static_cast<uint32_t>((at + bytes.size()) % kScanLogLength);
    }
    std::vector<uint8_t> pristine(kScanLogLength);
    source.ring.Read(0, pristine.data(), kScanLogLength);
    ASSERT_EQ(6u, ScanLog(source.ring, kScanGuid, kScanLogLength)->GetSequenceNumber());

    std::mt19937 random(20261218);
    uint64_t replayed = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> damaged = pristine;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const uint32_t where = random() % kScanLogLength;
            const uint32_t field = where / kLogSectorSize * kLogSectorSize + random() % 128;
            // Mostly the header and descriptors, where lengths, counts and offsets live.
            damaged[random() % 2 ? field : where] = static_cast<uint8_t>(random());
        }
        // Half the damaged entries get a checksum to match, as a crafted log would.
        if (round % 2 == 0) {
            for (uint32_t slot = 0; slot < kScanLogLength; slot += kLogSectorSize) {
                if (util::ReadLittleEndian32(damaged.data() + slot) != 0x65676f6c) continue;
                const uint32_t length = util::ReadLittleEndian32(damaged.data() + slot + 8);
                if (length == 0 || length % kLogSectorSize != 0 || length > kScanLogLength) continue;
                std::vector<uint8_t> entry(length);
                for (uint32_t i = 0; i < length; ++i)
                    entry[i] = damaged[(slot + i) % kScanLogLength];
                util::WriteLittleEndian32(entry.data() + 4, 0);
                const uint32_t crc = detail::Crc32c(entry.data(), length);
                util::WriteLittleEndian32(damaged.data() + slot + 4, crc);
            }
        }
        scan_rig_t rig;
        rig.ring.Write(0, damaged.data(), kScanLogLength);
        const auto best = ScanLog(rig.ring, kScanGuid, kScanLogLength);
        if (!best->IsValid()) continue;
        EXPECT_LE(best->GetLength(), kScanLogLength);
        for (const auto& entry : best->GetEntries()) {
            bounded_sink_t sink(std::min(entry->GetLastFileOffset(), kMaxLogFileOffset));
            try {
                entry->CommitIntoFile(sink);
            } catch (const std::exception&) {
            }
            replayed += sink.writes;
        }
        std::vector<uint8_t> view(65536);
        best->CommitInMemory(view.data(), 1048576, 65536);
    }
    EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace disklib::vhdx::log
