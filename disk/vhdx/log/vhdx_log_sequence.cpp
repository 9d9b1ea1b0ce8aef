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

log_sequence_ptr_t ScanLog(base::IVhdxPartition& ring, const vhdx_guid_t& logGuid, uint32_t logLength) {
    auto best = boost::make_shared<CVhdxLogEntrySequence>();
    uint64_t i = 0;
    for (;;) {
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

}  // namespace disklib::vhdx::log
