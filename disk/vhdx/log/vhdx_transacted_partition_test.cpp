// The log writer and the transacted partition over a file in memory: where entries go, what they
// carry, and what reaches the file when.

#include "disk/vhdx/log/vhdx_transacted_partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "disk/vhdx/region/vhdx_region.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "tests/support/failure_of.h"

namespace disklib::vhdx::log {
namespace {

using testing::kMiB;

class fixed_holder_t : public region::IVhdxLastFileOffsetHolder {
public:
    uint64_t GetLastFileOffset() const override { return value; }
    uint64_t value = 4 * kMiB;
};

// A 4 MiB file with its headers, a log area at 1 MiB, the writer and the transacted partition.
struct writer_rig_t {
    boost::shared_ptr<testing::memory_file_t> file = boost::make_shared<testing::memory_file_t>();
    boost::shared_ptr<base::CVhdxFilePartition> partition;
    boost::shared_ptr<region::CVhdxHeader> header;
    boost::shared_ptr<region::CVhdxLogPartition> logArea;
    boost::shared_ptr<base::CRingBufferPartition> ring;
    boost::shared_ptr<CVhdxCurrentLogWriter> writer;
    boost::shared_ptr<CVhdxTransactedPartition> transacted;
    boost::shared_ptr<fixed_holder_t> holder = boost::make_shared<fixed_holder_t>();

    explicit writer_rig_t(uint32_t logLength = kMiB, bool initialize = true) {
        file->data.assign(4 * kMiB, 0);
        partition = boost::make_shared<base::CVhdxFilePartition>(file);
        header = region::CVhdxHeader::Format(partition, guid::guid_t(), kMiB);
        header->SetLogLength(logLength);
        logArea = boost::make_shared<region::CVhdxLogPartition>(partition, header);
        ring = boost::make_shared<base::CRingBufferPartition>(partition, kMiB, logLength);
        writer = boost::make_shared<CVhdxCurrentLogWriter>(partition, logArea, header);
        transacted = boost::make_shared<CVhdxTransactedPartition>(partition, writer);
        if (initialize) writer->Initialize(holder);
        file->calls.clear();
    }

    boost::shared_ptr<CVhdxReloadedLogEntry> EntryAt(uint64_t offset) {
        return TryLoadLogEntry(*ring, offset, header->GetLogLength());
    }
    void WriteSector(uint64_t offset, uint8_t fill) {
        const std::vector<uint8_t> bytes(4096, fill);
        transacted->Write(offset, bytes.data(), 4096);
    }
};

TEST(VhdxLogWriter, TheFirstEntryIsEmptyAtTheStartOfTheLog) {
    writer_rig_t rig;
    const auto first = rig.EntryAt(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(1u, first->GetSequenceNumber());
    EXPECT_EQ(4096u, first->GetEntryLength());
    EXPECT_EQ(0u, first->GetTail());
    EXPECT_TRUE(first->GetLogGuid().IsNull());
    EXPECT_TRUE(first->GetDescriptors().empty());
    EXPECT_EQ(4096u, rig.writer->GetHead());
    EXPECT_TRUE(rig.header->IsLogGuidNull());

    writer_rig_t uninitialised(kMiB, false);
    const std::string failure = testsupport::FailureOf([&] { uninitialised.writer->StartNextEntry(); });
    EXPECT_NE(std::string::npos, failure.find("Log writer was not initialized.")) << failure;
    uninitialised.WriteSector(2 * kMiB, 1);
    EXPECT_NE(testsupport::kNoFailure, testsupport::FailureOf([&] { uninitialised.transacted->Flush(); }));
}

TEST(VhdxLogWriter, TheFirstDataFlushSetsALogGuidAndLogsBeforeApplying) {
    writer_rig_t rig;
    rig.transacted->Flush();  // nothing pending: nothing is written
    EXPECT_TRUE(rig.file->calls.empty());
    EXPECT_TRUE(rig.header->IsLogGuidNull());

    rig.WriteSector(2 * kMiB, 0x5a);
    EXPECT_EQ(0, rig.file->data[2 * kMiB]);  // pending only
    bool checked = false;
    rig.transacted->SetEntryLoggedHook([&](const CVhdxCommitLogEntry& entry) {
        EXPECT_EQ(2u, entry.GetSequenceNumber());
        EXPECT_EQ(0, rig.file->data[2 * kMiB]);  // in the log, not yet in its place
        checked = true;
    });
    rig.transacted->Flush();
    rig.transacted->SetEntryLoggedHook({});
    EXPECT_TRUE(checked);
    EXPECT_FALSE(rig.header->IsLogGuidNull());
    const auto entry = rig.EntryAt(4096);
    ASSERT_TRUE(entry);
    EXPECT_EQ(2u, entry->GetSequenceNumber());
    EXPECT_EQ(0u, entry->GetTail());
    EXPECT_EQ(rig.header->GetLogGuid(), entry->GetLogGuid());
    EXPECT_EQ(4 * kMiB, entry->GetLastFileOffset());
    EXPECT_EQ(4 * kMiB, entry->GetFlushedFileOffset());
    EXPECT_EQ(0x5a, rig.file->data[2 * kMiB]);
    EXPECT_FALSE(rig.transacted->HasPendingSectors());

    // Later entries keep the log GUID the first one got.
    const vhdx_guid_t guid = rig.header->GetLogGuid();
    rig.WriteSector(2 * kMiB + 4096, 0x5b);
    rig.transacted->Flush();
    EXPECT_EQ(guid, rig.header->GetLogGuid());
    const auto next = rig.EntryAt(4096 + entry->GetEntryLength());
    ASSERT_TRUE(next);
    EXPECT_EQ(4096u, next->GetTail());
}

// The order a crash must find: what the file was given is durable before the entry; the entry is
// durable before the headers name its log GUID; the headers are durable before the entry's sectors
// go to their places. A crash at any point then leaves either no log GUID (and nothing applied) or
// one that a complete entry carries.
TEST(VhdxLogWriter, TheFirstDataFlushOrdersFileEntryHeadersAndPlaces) {
    writer_rig_t rig;
    const std::vector<uint8_t> payload(4096, 0x3c);
    rig.partition->Write(3 * kMiB, payload.data(), 4096);  // a block's data, straight to the file
    rig.WriteSector(2 * kMiB, 0x5a);
    rig.file->calls.clear();
    rig.transacted->Flush();
    const auto& calls = rig.file->calls;
    const auto find = [&](const std::string& prefix, size_t from = 0) {
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) return i;
        return calls.size();
    };
    const size_t firstSync = find("F");
    const size_t entry = find("W " + std::to_string(kMiB + 4096) + " ");
    const size_t entrySync = find("F", entry);
    const size_t header1 = find("W 65536 ");
    const size_t header2 = find("W 131072 ");
    const size_t placed = find("W 2097152 4096");
    ASSERT_LT(placed, calls.size()) << ::testing::PrintToString(calls);
    EXPECT_LT(firstSync, entry) << ::testing::PrintToString(calls);
    EXPECT_LT(entrySync, std::min(header1, header2)) << ::testing::PrintToString(calls);
    EXPECT_LT(std::max(header1, header2), placed) << ::testing::PrintToString(calls);
    EXPECT_LT(find("F", std::max(header1, header2)), placed) << ::testing::PrintToString(calls);
    EXPECT_EQ(rig.header->GetLogGuid(), rig.EntryAt(4096)->GetLogGuid());

    // A later flush keeps the headers as they are.
    rig.WriteSector(2 * kMiB, 0x5b);
    rig.file->calls.clear();
    rig.transacted->Flush();
    EXPECT_EQ(calls.size(), find("W 65536 "));
    EXPECT_EQ(calls.size(), find("W 131072 "));
}

// Headers that cannot be stored after the first entry leave the log GUID to the next flush, which
// writes its entries under the same GUID: the entries stay one run the headers come to name.
TEST(VhdxLogWriter, AFailedHeaderStoreKeepsTheNewLogGuidForTheNextFlush) {
    writer_rig_t rig;
    rig.WriteSector(2 * kMiB, 0x5a);
    rig.file->failWritesAt = {65536, 131072};
    EXPECT_NE(testsupport::kNoFailure, testsupport::FailureOf([&] { rig.transacted->Flush(); }));
    EXPECT_TRUE(rig.header->IsLogGuidNull());
    EXPECT_EQ(0, rig.file->data[2 * kMiB]);  // not applied without headers that name the entry
    const auto first = rig.EntryAt(4096);
    ASSERT_TRUE(first);
    rig.file->failWritesAt.clear();
    rig.transacted->Flush();
    EXPECT_EQ(first->GetLogGuid(), rig.header->GetLogGuid());
    const auto second = rig.EntryAt(4096 + first->GetEntryLength());
    ASSERT_TRUE(second);
    EXPECT_EQ(first->GetLogGuid(), second->GetLogGuid());
    EXPECT_EQ(first->GetSequenceNumber() + 1, second->GetSequenceNumber());
    EXPECT_EQ(0x5a, rig.file->data[2 * kMiB]);
}

TEST(VhdxLogWriter, ManySectorsMakeSeveralAscendingEntriesThatWrapAndSpareTheTwoNewest) {
    writer_rig_t rig(65536);
    struct logged_t {
        uint32_t at;
        uint64_t sequence;
        uint32_t length;
    };
    std::vector<logged_t> logged;
    std::vector<uint64_t> order;
    bool wrapped = false;
    rig.transacted->SetEntryLoggedHook([&](const CVhdxCommitLogEntry& entry) {
        const auto loaded = rig.EntryAt(rig.writer->GetTail());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(entry.GetSequenceNumber(), loaded->GetSequenceNumber());
        if (rig.writer->GetTail() + loaded->GetEntryLength() > 65536) wrapped = true;
        // The entry before this one is still whole.
        if (!logged.empty()) {
            const auto previous = rig.EntryAt(logged.back().at);
            ASSERT_TRUE(previous);
            EXPECT_EQ(logged.back().sequence, previous->GetSequenceNumber());
        }
        logged.push_back({rig.writer->GetTail(), entry.GetSequenceNumber(), loaded->GetEntryLength()});
        for (const auto& d : entry.GetDescriptors())
            order.push_back(d->GetFileOffset());
    });
    // Flushes of different sizes, so that entries come to straddle the end of the log.
    const uint32_t counts[] = {20, 7, 11, 5, 20};
    uint8_t fill = 0;
    for (uint32_t count : counts) {
        const uint8_t first = fill;
        for (uint32_t i = 0; i < count; ++i)
            rig.WriteSector(2 * kMiB + (count - 1 - i) * 4096ull, ++fill);
        rig.transacted->Flush();
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(first + i + 1, rig.file->data[2 * kMiB + (count - 1 - i) * 4096ull])
                << count << " " << i;
    }
    EXPECT_TRUE(wrapped);
    // Each flush offers its sectors in ascending order, across entries.
    size_t next = 0;
    for (uint32_t count : counts) {
        for (size_t i = next + 1; i < next + count; ++i)
            EXPECT_LT(order[i - 1], order[i]) << i;
        next += count;
    }
    EXPECT_EQ(next, order.size());
    // A 64 KiB log takes at most 13 sectors per entry; no more than two empty entries in a row.
    int emptyRun = 0;
    for (const auto& entry : logged) {
        EXPECT_LE(entry.length, 57344u);
        emptyRun = entry.length == 4096 ? emptyRun + 1 : 0;
        EXPECT_LE(emptyRun, 2);
    }
    for (size_t i = 1; i < logged.size(); ++i)
        EXPECT_EQ(logged[i - 1].sequence + 1, logged[i].sequence);
}

TEST(VhdxTransactedPartition, WritesStayPendingAndShowInReads) {
    writer_rig_t rig;
    rig.file->data[4096 * 3 + 5] = 0x77;
    const uint8_t one = 0x11;
    rig.transacted->Write(4095, &one, 1);
    rig.transacted->Write(4096 * 3, &one, 1);
    // Each touched sector was read in full from the file first: the byte beside stays.
    uint8_t sector[4096];
    rig.transacted->Read(4096 * 3, sector, 4096);
    EXPECT_EQ(0x11, sector[0]);
    EXPECT_EQ(0x77, sector[5]);
    EXPECT_EQ(0, rig.file->data[4096 * 3]);
    EXPECT_TRUE(rig.file->calls.empty());

    // Past the end of the file: the size grows at once, the rest reads as zeros.
    const uint64_t end = rig.partition->GetSize();
    rig.transacted->Write(end + 10, &one, 1);
    EXPECT_EQ(end + 4096, rig.transacted->GetSize());
    rig.transacted->Read(end, sector, 4096);
    EXPECT_EQ(0x11, sector[10]);
    EXPECT_EQ(0, sector[9]);

    rig.transacted->Flush();
    EXPECT_EQ(0x11, rig.file->data[4095]);
    EXPECT_EQ(0x77, rig.file->data[4096 * 3 + 5]);
    EXPECT_EQ(end + 4096, rig.file->data.size());
    EXPECT_EQ(0x11, rig.file->data[end + 10]);
}

TEST(VhdxTransactedPartition, AsynchronousReadsSeePendingSectorsInsideAndPastTheFile) {
    writer_rig_t rig;
    const uint64_t end = rig.partition->GetSize();
    const uint8_t mark = 0x42;
    rig.transacted->Write(8192, &mark, 1);
    rig.transacted->Write(end + 4096, &mark, 1);
    rig.file->holdAsync = true;
    struct read_case_t {
        uint64_t offset;
        uint32_t at;  // where the mark lands in the buffer
        bool held;    // the file read ends later
    } cases[] = {{8192 - 100, 100, true}, {end + 4096, 0, false}};
    for (const auto& c : cases) {
        auto parent = boost::make_shared<testing::counting_parent_t>();
        std::vector<uint8_t> buffer(4096, 0xff);
        auto request = boost::make_shared<base::CVhdxDiskAsyncIoTask>(c.offset, 4096, buffer.data(), parent);
        rig.transacted->ReadAsync(c.offset, buffer.data(), 4096, request);
        request->AllSubTasksAdded();
        EXPECT_EQ(c.held ? 0 : 1, parent->completed) << c.offset;
        if (c.held) {
            ASSERT_EQ(1u, rig.file->held.size());
            auto held = rig.file->held.back();
            rig.file->held.clear();
            held.task->Complete(rig.file->DoRead(held.offset, held.buffer, held.length));
        }
        EXPECT_EQ(1, parent->completed) << c.offset;
        EXPECT_EQ(mark, buffer[c.at]) << c.offset;
    }
}

TEST(VhdxTransactedPartition, AFailedFlushKeepsEverySectorPendingForTheNextOne) {
    writer_rig_t rig;
    rig.WriteSector(2 * kMiB, 1);
    rig.WriteSector(3 * kMiB, 2);
    rig.transacted->SetEntryLoggedHook([](const CVhdxCommitLogEntry&) { throw exc::runtime_exc_t("crash"); });
    const std::string failure = testsupport::FailureOf([&] { rig.transacted->Flush(); });
    EXPECT_NE(std::string::npos, failure.find("Failed to flush VHDX log transaction.")) << failure;
    EXPECT_TRUE(rig.transacted->HasPendingSectors());
    EXPECT_EQ(0, rig.file->data[2 * kMiB]);
    rig.transacted->SetEntryLoggedHook({});
    rig.transacted->Flush();
    EXPECT_EQ(1, rig.file->data[2 * kMiB]);
    EXPECT_EQ(2, rig.file->data[3 * kMiB]);
}

}  // namespace
}  // namespace disklib::vhdx::log
