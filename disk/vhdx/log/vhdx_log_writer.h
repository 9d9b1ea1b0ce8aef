#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/log/vhdx_log_entry.h"
#include "disk/vhdx/region/vhdx_header.h"
#include "disk/vhdx/region/vhdx_storage.h"

namespace disklib::vhdx::log {

// Writes entries into the circular log area: keeps the ring positions, the sequence numbers and the
// values every entry records. Positions and numbers start afresh at every open, so the first entry
// always goes to offset 0. Used only inside the transacted partition's Flush and the log's
// initialisation, under the disk object's lock; no lock of its own.
class CVhdxCurrentLogWriter {
public:
    CVhdxCurrentLogWriter(boost::shared_ptr<base::CVhdxFilePartition> file,
                          base::partition_ptr_t logPartition, boost::shared_ptr<region::CVhdxHeader> header);

    // Stores the holder and writes the first, empty entry (sequence number 1, null log GUID).
    void Initialize(boost::shared_ptr<region::IVhdxLastFileOffsetHolder> holder);
    // An entry with the next sequence number, as large as the free log space allows.
    boost::shared_ptr<CVhdxCommitLogEntry> StartNextEntry();
    // Writes the entry; when the header has no log GUID, under a new one that the header is given
    // once the entry is durable.
    void FlushEntry(const CVhdxCommitLogEntry& entry);
    // Writes the entry at the head of the ring under the header's log GUID and flushes the file.
    void WriteEntry(const CVhdxCommitLogEntry& entry);
    // Draws a new log GUID and stores it in the header.
    void SetNewLogGuid();
    // Bytes the next entry may take: everything but the two newest entries.
    uint32_t GetFreeSpace() const;

    uint32_t GetHead() const { return m_head; }
    uint32_t GetTail() const { return m_tail; }

private:
    void WriteEntryAs(const CVhdxCommitLogEntry& entry, const vhdx_guid_t& logGuid);
    void StoreLogGuid(const vhdx_guid_t& guid);

    boost::shared_ptr<region::CVhdxHeader> m_header;
    // The log GUID drawn for the entries of this open while the header does not name it yet.
    vhdx_guid_t m_newLogGuid;
    uint64_t m_nextSequenceNumber = 1;
    uint32_t m_tail = 0;
    uint32_t m_olderTail = 0;
    uint32_t m_head = 0;
    // Lengths of the entries at the tail and the older tail: with them a log filled to the older
    // tail does not read as empty when the head comes round to it.
    uint32_t m_tailLength = 0;
    uint32_t m_olderTailLength = 0;
    uint64_t m_flushedFileOffset;
    boost::shared_ptr<region::IVhdxLastFileOffsetHolder> m_holder;
    boost::shared_ptr<base::CRingBufferPartition> m_ring;
    boost::shared_ptr<base::CVhdxFilePartition> m_file;
};

}  // namespace disklib::vhdx::log
