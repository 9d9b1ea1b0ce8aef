// Loading the log of a file in memory: when it is scanned, what a writable open commits and in which
// order, and what a read-only open shows without writing.

#include "disk/vhdx/region/vhdx_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <vector>

#include "disk/vhdx/log/vhdx_replay_partition.h"
#include "disk/vhdx/log/vhdx_transacted_partition.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "io/devices/mem_dev.h"
#include "tests/support/failure_of.h"

namespace disklib::vhdx::region {
namespace {

using testing::kMiB;

// The log GUID the rig puts in its headers and, by default, in its entries; a scan accepts an
// entry only when the two agree.
const vhdx_guid_t kLoadGuid("{5e5e5e5e-0102-0304-0506-0708090a0b0c}");

// One 4096-byte sector for PutEntry; the offset is a place in the file, not in the log.
struct logged_sector_t {
    uint64_t offset;
    uint8_t fill;  // 0: a zero sector
};

// A 4 MiB file with a 1 MiB log at 1 MiB whose header names kLoadGuid unless told otherwise.
struct load_rig_t {
    // The raw bytes and the recorded calls live here and outlast a reopening, while Load replaces
    // the partition and the header.
    boost::shared_ptr<testing::memory_file_t> file = boost::make_shared<testing::memory_file_t>();
    boost::shared_ptr<base::CVhdxFilePartition> partition;
    boost::shared_ptr<CVhdxHeader> header;

    explicit load_rig_t(bool withGuid = true) {
        file->data.assign(4 * kMiB, 0);
        partition = boost::make_shared<base::CVhdxFilePartition>(file);
        // Writes real header copies into the zeroed file, so that Load can read them back. Without
        // the GUID set below, the log counts as not initialized.
        header = CVhdxHeader::Format(partition, guid::guid_t(), kMiB);
        if (withGuid) header->SetLogGuid(kLoadGuid);
    }

    // The position is relative to the start of the log, so 0 means file offset 1 MiB. An entry
    // takes one 4096-byte sector for its header and descriptors plus one for each sector with
    // data: with two data sectors it is 12288 bytes long, and the next entry belongs at 12288. The
    // default offsets equal the file's size, so by default nothing looks truncated and nothing
    // needs extending.
    void PutEntry(uint64_t at, uint64_t sequence, const std::vector<logged_sector_t>& sectors,
                  uint64_t flushed = 4 * kMiB, uint64_t last = 4 * kMiB,
                  const vhdx_guid_t& guid = kLoadGuid) {
        log::CVhdxCommitLogEntry entry(sequence, kMiB);
        for (const auto& s : sectors) {
            log::CVhdxLogSector sector(s.offset);
            // A sector filled with zeros stands for a zeroed range, which the tests use to check
            // that a newer entry can erase an older one's data.
            std::memset(sector.GetData(), s.fill, 4096);
            EXPECT_TRUE(entry.AddSector(sector));
        }
        Put(at, entry, flushed, last, guid);
    }
    // One zero descriptor of any length.
    void PutZeros(uint64_t at, uint64_t sequence, uint64_t offset, uint64_t length, uint64_t last) {
        log::CVhdxCommitLogEntry entry(sequence, kMiB);
        // Goes in as a descriptor because the range may be far larger than the log itself, such as
        // 61 MiB in a 1 MiB log.
        EXPECT_TRUE(
            entry.AddDescriptor(boost::make_shared<log::CVhdxLogEntryZeroRegion>(offset, length, sequence)));
        Put(at, entry, 4 * kMiB, last, kLoadGuid);
    }
    // Serializes the entry in memory first, then copies it into the log through the same kind of
    // ring that the loader scans.
    void Put(uint64_t at, const log::CVhdxCommitLogEntry& entry, uint64_t flushed, uint64_t last,
             const vhdx_guid_t& guid) {
        log::SVhdxLogEntryInfo info;
        info.logGuid = guid;
        info.flushedFileOffset = flushed;
        info.lastFileOffset = last;
        io::mem_dev_tt<cnt::array_t<uint8_t>> device;
        entry.Serialize(device, info);
        const auto& bytes = *device.GetBuffer();
        // The ring covers the 1 MiB log at file offset 1 MiB.
        base::CRingBufferPartition ring(partition, kMiB, kMiB);
        ring.Write(at, bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Forgets the setup's own writes, so that the recorded calls are those of the code under
        // test.
        file->calls.clear();
    }
    // Reopened as an open would see it: the header loaded from the file.
    boost::shared_ptr<CVhdxLog> Load(bool readOnly) {
        partition = boost::make_shared<base::CVhdxFilePartition>(file);
        // A new header object is needed, as the one from the constructor would show its memory
        // rather than what the file holds.
        header = CVhdxHeader::Load(partition, true);
        // Cleared again after the header's reads: what tests find in the list was done by LoadLog
        // or by later use of the log.
        file->calls.clear();
        return CVhdxLog::LoadLog(partition, header, readOnly);
    }
};

TEST(VhdxLogLoad, ANullLogGuidIsNeverScanned) {
    for (bool readOnly : {true, false}) {
        load_rig_t rig(false);
        // The entry carries a null GUID too, so it would match the header if a scan took place.
        // Its fill of 7 would then show up at 2 MiB.
        rig.PutEntry(0, 3, {{2 * kMiB, 7}}, 4 * kMiB, 4 * kMiB, vhdx_guid_t());
        const auto log = rig.Load(readOnly);
        EXPECT_EQ(0, rig.file->data[2 * kMiB]);
        // No call of any kind, not even a read, and this holds for the writable open as well.
        EXPECT_TRUE(rig.file->calls.empty());
        EXPECT_EQ(base::partition_ptr_t(rig.partition), log->GetReadPartition());
        // A read-only log uses one partition for both roles; a writable one puts the transacted
        // partition in front of the file.
        EXPECT_EQ(readOnly, log->GetWritePartition() == log->GetReadPartition());
        EXPECT_EQ(!readOnly, bool(log->GetWriter()));
    }
}

// Headers that name a log GUID no complete entry carries are what a crash leaves between a first
// entry and the headers that name it, or a torn first entry: nothing of the log reached its place, so
// the log is empty. A read-only open writes nothing; a writable one forgets the GUID.
TEST(VhdxLogLoad, ALogGuidThatNoEntryCarriesIsAnEmptyLog) {
    const vhdx_guid_t other("{0badcafe-0102-0304-0506-0708090a0b0c}");
    const struct {
        const char* name;
        std::function<void(load_rig_t&)> put;
    } cases[] = {
        {"no entry at all", [](load_rig_t&) {}},
        {"entries of another log GUID",
         [&](load_rig_t& rig) {
             rig.PutEntry(0, 5, {{2 * kMiB, 1}}, 4 * kMiB, 4 * kMiB, other);
             // 8192 is the first free position after an entry with a single data sector, so the
             // two form a proper run, only under the wrong GUID.
             rig.PutEntry(8192, 6, {{2 * kMiB, 2}}, 4 * kMiB, 4 * kMiB, other);
         }},
        {"a torn entry of its log GUID",
         [](load_rig_t& rig) {
             rig.PutEntry(0, 5, {{2 * kMiB, 1}});
             // The log starts at 1 MiB and the entry's first sector is its header, so the data
             // begins 4096 bytes in. One flipped byte there is enough.
             rig.file->data[kMiB + 4096 + 100] ^= 0xff;  // its data sector: the checksum fails
         }},
    };
    // Each case runs on a new rig for each mode, because a writable open changes the headers.
    for (const auto& c : cases) {
        for (const bool readOnly : {true, false}) {
            load_rig_t rig;
            c.put(rig);
            // Taken after the entries are in place, for comparison with the file after a read-only
            // open.
            const std::vector<uint8_t> before = rig.file->data;
            boost::shared_ptr<CVhdxLog> log;
            EXPECT_EQ(testsupport::kNoFailure, testsupport::FailureOf([&] { log = rig.Load(readOnly); }))
                << c.name << " " << readOnly;
            if (!log) continue;
            EXPECT_EQ(0, rig.file->data[2 * kMiB]) << c.name;  // nothing was applied
            EXPECT_EQ(base::partition_ptr_t(rig.partition), log->GetReadPartition()) << c.name;
            if (readOnly) {
                EXPECT_EQ(before, rig.file->data) << c.name;
                EXPECT_EQ(log->GetReadPartition(), log->GetWritePartition()) << c.name;
                // The GUID must survive a read-only open, since forgetting it would mean writing
                // to the file.
                EXPECT_EQ(kLoadGuid, rig.header->GetLogGuid()) << c.name;
                continue;
            }
            EXPECT_TRUE(boost::dynamic_pointer_cast<log::CVhdxTransactedPartition>(log->GetWritePartition()))
                << c.name;
            // Both copies are checked in the file's bytes, with the log GUID 48 bytes into each.
            // One left behind could bring the old log back at a later open.
            for (uint64_t copy : {CVhdxHeader::kCopy1Offset, CVhdxHeader::kCopy2Offset})
                EXPECT_TRUE(vhdx_guid_t::FromBytes(rig.file->data.data() + copy + 48).IsNull())
                    << c.name << " " << copy;
        }
    }
}

TEST(VhdxLogLoad, TheFileMustHoldWhatItsSequenceFlushed) {
    const struct {
        const char* name;
        uint64_t flushed;
        const char* failure;
    } cases[] = {
        {"flushed one byte past the end", 4 * kMiB + 1,
         "VHDX file was truncated. Current file size: [4194304]. Flushed file size: [4194305]."},
        {"flushed exactly the size", 4 * kMiB, nullptr},
    };
    for (const auto& c : cases) {
        load_rig_t rig;
        rig.PutEntry(0, 5, {{2 * kMiB, 1}}, c.flushed);
        // Opened read-only, which shows that the size check is not limited to opens that commit.
        const std::string failure = testsupport::FailureOf([&] { rig.Load(true); });
        if (!c.failure) {
            EXPECT_EQ(testsupport::kNoFailure, failure) << c.name;
            continue;
        }
        EXPECT_NE(std::string::npos, failure.find(c.failure)) << c.name << ": " << failure;
        // The outer message must be there along with the cause, as the rethrow adds to it and does
        // not replace it.
        EXPECT_NE(std::string::npos, failure.find("Failed to replay VHDX log.")) << c.name << ": " << failure;
    }
}

TEST(VhdxLogLoad, AWritableOpenAppliesTheSequenceFlushesThenForgetsTheLog) {
    load_rig_t rig;
    // Two data sectors make this entry 12288 bytes long, which is where the next one starts.
    rig.PutEntry(0, 5, {{2 * kMiB, 0x31}, {2 * kMiB + 4096, 0x32}}, 4 * kMiB, 4 * kMiB);
    // The second entry overrides a sector of the first and adds one at 4 MiB + 8192, past the end
    // of the 4 MiB file. Its last file offset of 5 MiB makes room for that sector.
    rig.PutEntry(12288, 6, {{2 * kMiB + 4096, 0}, {4 * kMiB + 8192, 0x33}}, 4 * kMiB, 5 * kMiB);
    const auto log = rig.Load(false);

    EXPECT_EQ(0x31, rig.file->data[2 * kMiB]);
    EXPECT_EQ(0, rig.file->data[2 * kMiB + 4096]);  // the newer entry zeroed it
    // The sector at 4 MiB + 8192 alone would need only 12288 more bytes, so the 5 MiB must come
    // from the entry's last file offset.
    EXPECT_EQ(5 * kMiB, rig.file->data.size());     // extended to the last file offset
    EXPECT_EQ(0x33, rig.file->data[4 * kMiB + 8192]);
    for (uint64_t copy : {CVhdxHeader::kCopy1Offset, CVhdxHeader::kCopy2Offset})
        EXPECT_TRUE(vhdx_guid_t::FromBytes(rig.file->data.data() + copy + 48).IsNull()) << copy;
    EXPECT_TRUE(rig.header->IsLogGuidNull());

    EXPECT_TRUE(boost::dynamic_pointer_cast<log::CVhdxTransactedPartition>(log->GetWritePartition()));
    EXPECT_EQ(base::partition_ptr_t(rig.partition), log->GetReadPartition());
}

// Zeros a log asks for past the file's end are there once the file reaches its last file offset:
// they are not written one piece at a time, which for a crafted log could be terabytes.
TEST(VhdxLogLoad, ZerosPastTheFilesEndComeFromExtendingIt) {
    load_rig_t rig;
    rig.file->resizable = true;
    // The zeros run from 3 MiB to 64 MiB: 1 MiB of them lies inside the 4 MiB file, and 60 MiB
    // lies past its end.
    rig.PutZeros(0, 5, 3 * kMiB, 61 * kMiB, 64 * kMiB);
    // A stray byte in the part that exists: there the zeros must really be written, since
    // extending the file would not remove it.
    rig.file->data[3 * kMiB + 17] = 0x77;
    rig.Load(false);
    EXPECT_EQ(64 * kMiB, rig.file->data.size());
    EXPECT_TRUE(std::all_of(rig.file->data.begin() + 3 * kMiB, rig.file->data.end(),
                            [](uint8_t b) { return b == 0; }));
    for (const auto& call : rig.file->calls) {
        if (call[0] != 'W') continue;
        // A recorded write reads "W offset length", so the number parsed is the offset. Every
        // write must start below the old end at 4 MiB.
        EXPECT_GT(4 * kMiB, std::stoull(call.substr(2))) << call;
    }
}

TEST(VhdxLogLoad, AppliedSectorsAreFlushedBeforeTheHeaderForgetsTheLog) {
    // No extension here, which would flush on its own.
    load_rig_t rig;
    // The last file offset equals the size, so Commit skips its extension and the flush seen below
    // is its own.
    rig.PutEntry(0, 5, {{2 * kMiB, 0x31}}, 4 * kMiB, 4 * kMiB);
    rig.Load(false);
    // Every applied sector is flushed before the first header copy is written.
    const auto& calls = rig.file->calls;
    const auto firstHeader = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        // The header copies are at 64 KiB and 128 KiB. The trailing space keeps an offset that
        // merely begins with these digits from matching.
        return c.rfind("W 65536 ", 0) == 0 || c.rfind("W 131072 ", 0) == 0;
    });
    ASSERT_NE(calls.end(), firstHeader);
    // 2097152 is 2 MiB, the logged sector's place. The search runs backwards to find the last such
    // write.
    const auto lastApplied = std::find(calls.rbegin(), calls.rend(), "W 2097152 4096");
    ASSERT_NE(calls.rend(), lastApplied);
    // The base of a reverse iterator is the position just after the element found, so this says
    // that at least one call lies between the sector's write and the header's.
    EXPECT_LT(lastApplied.base(), firstHeader);
    // At least one of the calls in between must be a flush; the right order of the writes alone
    // would not make the sector durable first.
    EXPECT_NE(firstHeader, std::find(lastApplied.base(), firstHeader, std::string("F")));
}

TEST(VhdxLogLoad, AReadOnlyOpenShowsTheSequenceAndWritesNothing) {
    load_rig_t rig;
    rig.PutEntry(0, 5, {{2 * kMiB, 0x41}, {3 * kMiB, 0x42}}, 4 * kMiB, 4 * kMiB);
    // Starts after the first entry's 12288 bytes. It zeroes the sector that entry filled at 3 MiB,
    // and adds one beyond the file's end.
    rig.PutEntry(8192 + 4096, 6, {{3 * kMiB, 0}, {4 * kMiB + 4096, 0x43}}, 4 * kMiB, 5 * kMiB);
    // Byte 5000 falls in the second sector after 3 MiB, which no entry covers, so the file's own
    // byte must show through.
    rig.file->data[3 * kMiB + 5000] = 0x99;  // beside the logged sectors
    const std::vector<uint8_t> before = rig.file->data;
    const auto log = rig.Load(true);
    ASSERT_TRUE(boost::dynamic_pointer_cast<log::CVhdxReplayPartition>(log->GetReadPartition()));
    EXPECT_EQ(log->GetReadPartition(), log->GetWritePartition());
    const auto view = log->GetReadPartition();
    // The view is as long as the replayed file would be, although the real file stays at 4 MiB.
    EXPECT_EQ(5 * kMiB, view->GetSize());

    // Filled with 0xee so that an expected zero can only come from the read and not from an
    // untouched buffer.
    std::vector<uint8_t> buffer(8192, 0xee);
    view->Read(2 * kMiB, buffer.data(), 4096);
    EXPECT_EQ(0x41, buffer[0]);
    // One read over two sectors: the first is replaced from the log, the second comes from the
    // file.
    view->Read(3 * kMiB, buffer.data(), 8192);
    EXPECT_EQ(0, buffer[0]);  // the newer zero descriptor wins
    EXPECT_EQ(0x99, buffer[5000]);
    // Ending at the file's end, and wholly past it.
    view->Read(4 * kMiB - 4096, buffer.data(), 4096);
    EXPECT_EQ(std::vector<uint8_t>(4096, 0), std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4096));
    std::fill(buffer.begin(), buffer.end(), 0xee);
    view->Read(4 * kMiB, buffer.data(), 8192);
    // This sector is neither in the file nor in the log, yet it lies inside the view, so it reads
    // as zeros.
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(0x43, buffer[4096]);
    // Straddling the end: the file's bytes, then zeros and the log.
    std::fill(buffer.begin(), buffer.end(), 0xee);
    view->Read(4 * kMiB - 4096, buffer.data(), 8192);
    EXPECT_EQ(0, buffer[4095]);
    EXPECT_EQ(0, buffer[4096]);

    // Past the last file offset there is nothing to show: reads fail as the file's would.
    for (const uint64_t offset : {uint64_t{5 * kMiB - 4095}, uint64_t{~0ull - 4095}}) {
        EXPECT_NE(std::string::npos, testsupport::FailureOf([&] {
                                         view->Read(offset, buffer.data(), 4096);
                                     }).find("Attempted to read beyond the end of the log replay partition."))
            << offset;
        auto parent = boost::make_shared<testing::counting_parent_t>();
        auto task = boost::make_shared<base::CVhdxDiskAsyncIoTask>(offset, 4096, buffer.data(), parent);
        EXPECT_NE(std::string::npos, testsupport::FailureOf([&] {
                                         view->ReadAsync(offset, buffer.data(), 4096, task);
                                     }).find("Attempted to read beyond the end of the log replay partition."))
            << offset;
        task->Abandon();
    }

    // Even a write of no bytes is refused, so the failure depends on the mode and not on the
    // range.
    for (const auto& action : std::vector<std::function<void()>>{[&] { view->Write(0, buffer.data(), 0); },
                                                                 [&] { view->Flush(); }}) {
        EXPECT_NE(std::string::npos,
                  testsupport::FailureOf(action).find("Log replay partition is read-only."));
    }
    EXPECT_NE(std::string::npos,
              testsupport::FailureOf([&] {
                  // The holder is never asked for an offset: the missing writer is noticed first.
                  log->InitializeNewLog(boost::make_shared<CVhdxStorageAllocator::CLastFileOffsetHolder>());
              }).find("Log was loaded in read-only mode."));
    // After all the reads and refused calls the file must be byte for byte the same, and the loop
    // below shows that not even an identical write was made.
    EXPECT_EQ(before, rig.file->data);
    for (const auto& call : rig.file->calls)
        EXPECT_NE('W', call[0]) << call;
}

TEST(VhdxLogLoad, AnAsynchronousReplayedReadCompletesOnlyAfterTheOverlay) {
    load_rig_t rig;
    rig.PutEntry(0, 5, {{2 * kMiB, 0x51}, {4 * kMiB, 0x52}}, 4 * kMiB, 5 * kMiB);
    const auto log = rig.Load(true);
    // Set only after loading, so that it affects just the reads below: the file now keeps
    // asynchronous requests until the test completes them.
    rig.file->holdAsync = true;
    const struct {
        uint64_t offset;
        uint8_t expected;
        bool held;
    } cases[] = {{2 * kMiB, 0x51, true}, {4 * kMiB, 0x52, false}};
    // The sector at 2 MiB exists in the file, so its read waits there. The one at 4 MiB starts at
    // the file's end, so nothing is held and the request completes from the log alone.
    for (const auto& c : cases) {
        auto parent = boost::make_shared<testing::counting_parent_t>();
        std::vector<uint8_t> buffer(4096, 0xee);
        auto request = boost::make_shared<base::CVhdxDiskAsyncIoTask>(c.offset, 4096, buffer.data(), parent);
        log->GetReadPartition()->ReadAsync(c.offset, buffer.data(), 4096, request);
        // Tells the request that no more parts will follow; its outcome is checked only after
        // this.
        request->AllSubTasksAdded();
        if (c.held) {
            // While the file's part is pending the parent must hear nothing, as the buffer does
            // not hold the logged data yet.
            EXPECT_EQ(0, parent->Outcomes());
            ASSERT_EQ(1u, rig.file->held.size());
            auto held = rig.file->held.back();
            rig.file->held.clear();
            // The late read puts the file's zeros into the buffer. Only an overlay applied after
            // it can leave 0x51 there, and one applied when the request was issued would be lost.
            held.task->Complete(rig.file->DoRead(held.offset, held.buffer, held.length));
        }
        // Exactly one completion in both cases, whether or not the file took part.
        EXPECT_EQ(1, parent->completed) << c.offset;
        EXPECT_EQ(c.expected, buffer[0]) << c.offset;
    }
}

}  // namespace
}  // namespace disklib::vhdx::region
