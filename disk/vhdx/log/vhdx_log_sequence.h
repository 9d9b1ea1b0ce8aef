#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/detail/vhdx_guid.h"
#include "disk/vhdx/log/vhdx_log_entry.h"

namespace disklib::vhdx::log {

// A run of loaded entries, oldest first, with one log GUID and consecutive sequence numbers.
// Immutable once read, so a replay partition may lay it over reads on several threads.
class CVhdxLogEntrySequence {
public:
    using entries_t = std::vector<boost::shared_ptr<CVhdxReloadedLogEntry>>;

    CVhdxLogEntrySequence() = default;
    explicit CVhdxLogEntrySequence(entries_t entries) : m_entries(std::move(entries)) {}

    bool IsValid() const { return !m_entries.empty(); }
    // The entries' lengths together; a run never takes more than one turn of the log.
    uint32_t GetLength() const;
    // Of the newest entry; an empty sequence throws.
    uint64_t GetSequenceNumber() const;
    uint64_t GetFlushedFileOffset() const;
    uint64_t GetLastFileOffset() const;
    const entries_t& GetEntries() const { return m_entries; }

    void CommitIntoFile(base::IVhdxPartition& partition) const;
    void CommitInMemory(void* buffer, uint64_t offset, uint32_t length) const;

private:
    const CVhdxReloadedLogEntry& Newest() const;

    entries_t m_entries;
};

using log_sequence_ptr_t = boost::shared_ptr<CVhdxLogEntrySequence>;

// The run that starts at offset of the ring over the log area: entries that load, carry logGuid and
// follow each other's sequence numbers, at most one turn of the log long. Possibly empty.
log_sequence_ptr_t ReadLogEntrySequence(base::IVhdxPartition& partition, uint64_t offset,
                                        const vhdx_guid_t& logGuid, uint32_t logLength);

// The active sequence: of the runs found at every sector of one turn of the log, the one ending in
// the highest sequence number, then the longest, then the first found. Possibly empty. A log whose
// entries would have the scan read more than eight times its length is refused.
log_sequence_ptr_t ScanLog(base::IVhdxPartition& ring, const vhdx_guid_t& logGuid, uint32_t logLength);

}  // namespace disklib::vhdx::log
