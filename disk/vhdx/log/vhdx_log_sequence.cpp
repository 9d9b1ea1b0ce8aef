#include "disk/vhdx/log/vhdx_log_sequence.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"

namespace disklib::vhdx::log {

const CVhdxReloadedLogEntry& CVhdxLogEntrySequence::Newest() const {
    if (m_entries.empty()) throw exc::runtime_exc_t("VHDx log entry sequence is not valid.");
    return *m_entries.back();
}

uint32_t CVhdxLogEntrySequence::GetLength() const {
    uint64_t length = 0;
    for (const auto& entry : m_entries)
        length += entry->GetEntryLength();
    return static_cast<uint32_t>(length);  // bounded by the log's length when read
}

uint64_t CVhdxLogEntrySequence::GetSequenceNumber() const {
    return Newest().GetSequenceNumber();
}
uint64_t CVhdxLogEntrySequence::GetFlushedFileOffset() const {
    return Newest().GetFlushedFileOffset();
}
uint64_t CVhdxLogEntrySequence::GetLastFileOffset() const {
    return Newest().GetLastFileOffset();
}

void CVhdxLogEntrySequence::CommitIntoFile(base::IVhdxPartition& partition) const {
    for (const auto& entry : m_entries)
        entry->CommitIntoFile(partition);
}

void CVhdxLogEntrySequence::CommitInMemory(void* buffer, uint64_t offset, uint32_t length) const {
    for (const auto& entry : m_entries)
        entry->CommitInMemory(buffer, offset, length);
}

log_sequence_ptr_t ReadLogEntrySequence(base::IVhdxPartition& partition, uint64_t offset,
                                        const vhdx_guid_t& logGuid, uint32_t logLength) {
    CVhdxLogEntrySequence::entries_t entries;
    uint64_t at = offset;
    uint64_t length = 0;
    for (;;) {
        auto entry = TryLoadLogEntry(partition, at, logLength);
        if (!entry || entry->GetLogGuid() != logGuid) break;
        if (!entries.empty() && entries.back()->GetSequenceNumber() + 1 != entry->GetSequenceNumber()) break;
        // The log holds one turn: a run longer than that reads its own entries again.
        if (length + entry->GetEntryLength() > logLength) break;
        length += entry->GetEntryLength();
        entries.push_back(entry);
        at += entry->GetEntryLength();
    }
    return boost::make_shared<CVhdxLogEntrySequence>(std::move(entries));
}

namespace {

// The ring as the scan reads it, up to a number of bytes. An entry is read and checksummed whole at
// every sector that starts one, so a crafted log whose every sector starts an entry as long as the
// log, each with a wrong checksum, would cost the log's length squared over 4096; a real one costs
// a few times its length (stale entries, a run met again past the wrap).
class CScanBudgetPartition : public base::IVhdxPartition {
public:
    CScanBudgetPartition(base::IVhdxPartition& inner, uint64_t budget) : m_inner(inner), m_left(budget) {}

    void Read(uint64_t offset, void* buffer, uint32_t length) override {
        if (length > m_left) {
            m_exhausted = true;
            throw exc::runtime_exc_t("VHDX log scan budget is spent.");
        }
        m_left -= length;
        m_inner.Read(offset, buffer, length);
    }
    void Write(uint64_t, const void*, uint32_t) override {
        throw exc::runtime_exc_t("The VHDX log scan does not write.");
    }
    void ReadAsync(uint64_t, void*, uint32_t, const base::async_request_ptr_t&) override {
        throw exc::runtime_exc_t("The VHDX log scan does not read asynchronously.");
    }
    void Flush() override {}
    uint64_t GetSize() override { return m_inner.GetSize(); }
    bool IsExhausted() const { return m_exhausted; }

private:
    base::IVhdxPartition& m_inner;
    uint64_t m_left;
    bool m_exhausted = false;
};

log_sequence_ptr_t ScanWithin(CScanBudgetPartition& ring, const vhdx_guid_t& logGuid, uint32_t logLength) {
    auto best = boost::make_shared<CVhdxLogEntrySequence>();
    uint64_t i = 0;
    for (;;) {
        // Once the budget is spent every further read fails: stepping on to the end would only
        // throw and catch once per sector.
        if (ring.IsExhausted()) return best;
        const auto candidate = ReadLogEntrySequence(ring, i, logGuid, logLength);
        uint64_t next = i + kLogSectorSize;
        if (candidate->IsValid()) {
            if (!best->IsValid() || candidate->GetSequenceNumber() > best->GetSequenceNumber())
                best = candidate;
            if (candidate->GetSequenceNumber() == best->GetSequenceNumber() &&
                candidate->GetLength() > best->GetLength())
                best = candidate;
            next = i + candidate->GetLength();
        }
        while (next >= logLength)
            next -= logLength;
        if (next <= i) return best;
        i = next;
    }
}

constexpr uint64_t kScanBudgetTurns = 8;

}  // namespace

log_sequence_ptr_t ScanLog(base::IVhdxPartition& ring, const vhdx_guid_t& logGuid, uint32_t logLength) {
    CScanBudgetPartition budgeted(ring, kScanBudgetTurns * uint64_t{logLength});
    auto best = ScanWithin(budgeted, logGuid, logLength);
    if (budgeted.IsExhausted())
        throw exc::runtime_exc_t(
            "VHDX log entries claim more than [%1] times the log's length of [%2] bytes; the log is not "
            "scanned further.",
            kScanBudgetTurns, logLength);
    return best;
}

}  // namespace disklib::vhdx::log
