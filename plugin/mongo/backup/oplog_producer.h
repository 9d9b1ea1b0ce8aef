#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "plugin/mongo/backup/oplog_backup_settings.h"
#include "plugin/mongo/backup/oplog_document_source.h"
#include "plugin/mongo/backup/oplog_rings.h"
#include "plugin/mongo/backup/producer_handoff.h"

namespace mongo::backup {

// The producer loop of an oplog backup queue: copies every document of the source into the byte
// ring and publishes a chunk record whenever at least the minimum chunk size has been collected.
// It ends at the end of the source, after the entry at the range's end or on stop, publishing the
// open chunk, and throws on a failure of the source or of a document, leaving the open chunk
// unpublished.
//
// It waits for room in pauses of the producer's wait that end as soon as the consumer frees room
// (or the queue stops), and never for room that cannot come: a document that would not fit even
// after the consumer has read every published chunk closes the open chunk early (smaller than the
// minimum), and a document larger than the whole byte ring fails the loop.
//
// Each read of the source (where the server may keep it waiting) is announced through the handoff,
// so that a stop meanwhile may publish the open chunk in the producer's place (see
// producer_handoff_t); the loop then ends as soon as the read returns, without touching the rings.
//
// Threads: Run is called once, on the producer thread; `stopped` may be set by any thread and
// `waitedUs` (the microseconds spent pausing for room, summed) read by any thread. The handoff
// says who holds the rings' producer side.
class COplogProducer {
public:
    // `end` is the range's last timestamp: the source yields nothing after it. `stopped` is set
    // (sequentially consistent) before a stopper calls the handoff's TakeOver.
    COplogProducer(IOplogDocumentSource& source, SOplogRings& rings, producer_handoff_t& handoff,
                   uint64_t chunkSize, oplog_ts_t end, const SOplogBackupSettings& settings,
                   const std::atomic<bool>& stopped, std::atomic<uint64_t>& waitedUs);

    // True when the loop ended holding the producer's side (the open chunk published); false when
    // a stop took the side over during a read.
    bool Run();

    // Publishes the open chunk of a producer whose side a stop took over, on the stopper's thread.
    // It never waits: the chunk ring always has room for the last record.
    static void PublishTakenOver(SOplogRings& rings, open_chunk_t& open);

private:
    // Pushes the open chunk's record and starts the next chunk; false when the chunk ring is full.
    static bool TryPublish(SOplogRings& rings, open_chunk_t& open);

    bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }
    // One pause for room: up to the producer's wait, ended early once `hasRoom` holds (the
    // consumer has freed room) or the queue stops.
    void Pause(const std::function<bool()>& hasRoom) const;
    // Copies the document into the byte ring, waiting for room; false when stopped first.
    bool PushDocument(std::span<const uint8_t> document, oplog_ts_t ts);
    void Publish();

    IOplogDocumentSource& m_source;
    SOplogRings& m_rings;
    producer_handoff_t& m_handoff;
    open_chunk_t& m_open;  // the handoff's
    const uint64_t m_chunkSize;
    const oplog_ts_t m_end;
    const SOplogBackupSettings& m_settings;
    const std::atomic<bool>& m_stopped;
    std::atomic<uint64_t>& m_waitedUs;
};

}  // namespace mongo::backup
