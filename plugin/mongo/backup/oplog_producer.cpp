#include "plugin/mongo/backup/oplog_producer.h"

#include <algorithm>
#include <chrono>

#include "core/exc/internal_error.h"
#include "core/exc/runtime_exc.h"

namespace mongo::backup {

namespace {

// The ring is sized so that it always has room for the open chunk's record; if it had none, a
// stopped consumer would never make room.
[[noreturn]] void ThrowChunkRingFull(const SOplogRings& rings, const open_chunk_t& open) {
    throw exc::COrselInternalError("The chunk ring of [%1] records is full; chunk [%2] is lost.",
                                   rings.chunks.Capacity(), open.index);
}

}  // namespace

COplogProducer::COplogProducer(IOplogDocumentSource& source, SOplogRings& rings, producer_handoff_t& handoff,
                               uint64_t chunkSize, oplog_ts_t end, const SOplogBackupSettings& settings,
                               const std::atomic<bool>& stopped, std::atomic<uint64_t>& waitedUs)
    : m_source(source),
      m_rings(rings),
      m_handoff(handoff),
      m_open(handoff.open),
      m_chunkSize(chunkSize),
      m_end(end),
      m_settings(settings),
      m_stopped(stopped),
      m_waitedUs(waitedUs) {}

bool COplogProducer::Run() {
    while (m_source.HasDocument() && !IsStopped()) {
        const std::span<const uint8_t> document = m_source.Document();
        const oplog_ts_t ts = ReadOplogTimestamp(document);
        if (!PushDocument(document, ts)) break;
        // Counted only now that its bytes are in the ring, so a record never names missing bytes.
        if (m_open.bytes == 0) m_open.begin = ts;
        m_open.last = ts;
        m_open.bytes += document.size();
        if (m_open.bytes >= m_chunkSize) Publish();
        // Oplog timestamps are unique and only grow: after the entry at the range's end nothing
        // more can come, so the range is complete without waiting out the server's await period.
        if (ts >= m_end) break;
        // The read may wait for the server; a stop meanwhile publishes the open chunk for us.
        const bool mayRead = m_handoff.BeginRead(m_stopped);
        if (mayRead) m_source.Advance();
        if (!m_handoff.EndRead()) return false;
        if (!mayRead) break;
    }
    if (m_open.bytes != 0) Publish();
    return true;
}

void COplogProducer::Pause(const std::function<bool()>& hasRoom) const {
    const auto began = std::chrono::steady_clock::now();
    if (m_settings.sleep)
        m_settings.sleep(m_settings.producerWaitMs);
    else
        m_rings.room.WaitFor(std::chrono::milliseconds(std::max<int32_t>(0, m_settings.producerWaitMs)),
                             [&] { return IsStopped() || hasRoom(); });
    const auto waited = std::chrono::steady_clock::now() - began;
    m_waitedUs.fetch_add(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(waited).count()),
        std::memory_order_relaxed);
}

bool COplogProducer::PushDocument(std::span<const uint8_t> document, oplog_ts_t ts) {
    const uint64_t capacity = m_rings.bytes.Capacity();
    for (;;) {
        if (m_rings.bytes.TryPush(document.data(), document.size())) return true;
        if (document.size() > capacity - m_open.bytes) {
            // Room for it would only come from the open chunk, which the consumer cannot see yet.
            if (m_open.bytes == 0)
                throw exc::runtime_exc_t(
                    "The oplog entry at [%1] of [%2] bytes is larger than the processing buffer of [%3] "
                    "bytes.",
                    TimestampToString(ts), document.size(), capacity);
            Publish();
            continue;
        }
        if (IsStopped()) return false;
        Pause([&] { return m_rings.bytes.FreeForProducer() >= document.size(); });
        if (IsStopped()) return false;
    }
}

bool COplogProducer::TryPublish(SOplogRings& rings, open_chunk_t& open) {
    if (!rings.chunks.TryPush(SChunkStats{open.index, open.bytes, open.begin, open.last})) return false;
    rings.published.Notify();
    ++open.index;
    open.bytes = 0;
    return true;
}

void COplogProducer::Publish() {
    while (!TryPublish(m_rings, m_open)) {
        if (IsStopped()) ThrowChunkRingFull(m_rings, m_open);
        Pause([&] { return m_rings.chunks.FreeForProducer() != 0; });
    }
}

void COplogProducer::PublishTakenOver(SOplogRings& rings, open_chunk_t& open) {
    if (open.bytes != 0 && !TryPublish(rings, open)) ThrowChunkRingFull(rings, open);
}

}  // namespace mongo::backup
