#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "plugin/mongo/backup/chunk_stats.h"
#include "plugin/mongo/backup/oplog_backup_settings.h"
#include "plugin/mongo/backup/oplog_document_source.h"
#include "plugin/mongo/backup/oplog_rings.h"
#include "plugin/mongo/backup/oplog_timestamp.h"
#include "plugin/mongo/backup/oplog_warning.h"
#include "plugin/mongo/backup/producer_handoff.h"
#include "threads/events/manual_reset_event.h"

namespace synch {
class completion_port_t;
class thread_t;
}  // namespace synch

namespace mongo {
class CMongoDatabaseConnection;
}  // namespace mongo

namespace mongo::backup {

// One oplog backup queue: a producer thread ("Mongo oplog backup") reads the oplog entries from the
// start to the end timestamp out of a document source and cuts them into chunks of at least the
// minimum chunk size in two rings; one consumer takes the chunk records (PopChunk) and each chunk's
// bytes (ReadChunkData) in order.
//
// Threads: the producer thread is the only user of the source and the only writer of the rings,
// until a stop takes the rings' producer side over while the producer waits in a read (see
// producer_handoff_t). One consumer thread at a time calls PopChunk and ReadChunkData. Stop,
// IsRunning and RethrowIfProducerFailed may come from any thread, several at once; the stop port,
// the handoff, the end event and the producer thread synchronise themselves. Construction and
// destruction belong to the owner's thread.
class CMongoOplogBackup {
public:
    using SWarning = ::mongo::backup::SOplogWarning;
    using SMissingStartTmWarning = ::mongo::backup::SMissingStartTmWarning;
    using warnings_t = std::vector<std::shared_ptr<SWarning>>;
    // Opens the source on the entries from start to end, both included, standing on the first one.
    using source_opener_t = std::function<std::unique_ptr<IOplogDocumentSource>(
        oplog_ts_t start, oplog_ts_t end, int32_t awaitMs)>;

    // A failure with a result code of its own for "CreateOplogQueue".
    class CSpecificExc : public exc::runtime_exc_t {
    public:
        CSpecificExc(int32_t code, const std::string& message) : exc::runtime_exc_t(message, code) {}
        ZU_EXC_CLONEABLE(CSpecificExc)
    };

    // Reads the server's "oplog.rs" through the connection: a tailable cursor that waits up to
    // settings.cursorAwaitMs (1000 ms) for new entries and ends when a wait brings none, or at once
    // after the entry at `end`. Otherwise as below.
    CMongoOplogBackup(const boost::shared_ptr<CMongoDatabaseConnection>& connection, oplog_ts_t start,
                      oplog_ts_t end, uint64_t bufferSize, uint64_t chunkSize,
                      SOplogBackupSettings settings = {});
    // Sizes the rings (bufferSize bytes, chunks of at least chunkSize bytes), opens the source, warns
    // when its first entry is not `start`, and starts the producer. Fails without starting a thread;
    // everything after the rings fails with "Failed to start Mongo oplog backup." added.
    CMongoOplogBackup(const source_opener_t& openSource, oplog_ts_t start, oplog_ts_t end,
                      uint64_t bufferSize, uint64_t chunkSize, SOplogBackupSettings settings = {});
    // Stops the producer and waits for its thread to end before anything it uses goes: after a stop
    // that found it inside a read, until that read ends (the server's answer, or the socket timeout
    // of a server that stays silent). What is left in the rings is dropped.
    ~CMongoOplogBackup();
    CMongoOplogBackup(const CMongoOplogBackup&) = delete;
    CMongoOplogBackup& operator=(const CMongoOplogBackup&) = delete;

    // Tells the producer to stop and returns once the open chunk is published, with every entry
    // copied into the rings so far. The producer publishes it itself as it ends; when it is inside a read of
    // the source (where the server may keep it up to the socket timeout), the stop publishes it in its place
    // without waiting for the read, and the producer ends once the read returns. Every call waits for that,
    // also one that comes while another stop is under way or after it. Records and bytes already published
    // stay.
    void Stop();
    // Waits for the producer thread to end and joins it: after a stop that found it inside a read,
    // until that read ends (see the destructor), which then waits no more. One caller at a time,
    // on any thread but the producer's, never beside the destructor.
    void JoinProducer();
    bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }

    // Consumer: the oldest chunk record, or empty when none is ready.
    std::optional<SChunkStats> PopChunk();
    // Consumer: one pause of up to `waitMs` between two looks for a chunk, ended early once a chunk
    // record is ready, the producer has finished (IsRunning is false on return then) or
    // ReleaseConsumerWaits was called.
    void WaitForChunk(int32_t waitMs);
    // Ends the consumer's pause in progress and every later one at once (an enumeration that is
    // cancelled). Any thread.
    void ReleaseConsumerWaits();
    // Consumer: copies up to `count` bytes, the oldest first, of the chunks whose records were
    // popped; returns how many it copied (fewer when fewer are in the ring).
    uint64_t ReadChunkData(void* destination, uint64_t count);

    // True while the producer thread has not finished.
    bool IsRunning() const;
    // After the producer has finished: throws its failure (a cursor or server error, a lost
    // connection, an entry that cannot fit), with "MongoOplogBackup: Producer thread failed." added;
    // returns when it ended normally or is still running. The consumer calls it once it has taken
    // the last published chunk, so that a failed queue never looks finished.
    void RethrowIfProducerFailed() const;

    // How long the producer has paused so far for room in the rings (the consumer being behind).
    std::chrono::microseconds GetProducerWaitTime() const {
        return std::chrono::microseconds(m_producerWaitedUs.load(std::memory_order_relaxed));
    }

    const warnings_t& GetWarnings() const { return m_warnings; }
    const SOplogBackupSettings& GetSettings() const { return m_settings; }
    oplog_ts_t GetStartTimestamp() const { return m_start; }
    oplog_ts_t GetEndTimestamp() const { return m_end; }
    uint64_t GetChunkSize() const { return m_chunkSize; }
    // The rings, for checks of their sizes and layout.
    const SOplogRings& GetRings() const { return *m_rings; }

private:
    void CheckFirstEntry();
    void RunProducer();
    void WaitForProducer() const;
    // Marks the rings' producer side done: the producer has ended or a stop published in its place.
    void AnnounceProducerSideDone() noexcept;

    const SOplogBackupSettings m_settings;
    boost::shared_ptr<synch::completion_port_t> m_stopPort;
    // Mirrors the stop port for the producer's per-document look, which must not take a lock. Set
    // sequentially consistent, before the handoff is asked (see producer_handoff_t).
    std::atomic<bool> m_stopped{false};
    // Who holds the rings' producer side, and the open chunk.
    producer_handoff_t m_handoff;
    // Set once nothing more will be published: the producer has ended (every way out), or a stop
    // published the open chunk in its place. Every stop waits for it.
    posix::posix_manual_reset_event_t m_producerSideDone;
    // Written by the producer only.
    std::atomic<uint64_t> m_producerWaitedUs{0};
    // Set by the producer thread as its last act, before its thread ends.
    std::atomic<bool> m_producerFinished{false};
    std::atomic<bool> m_consumerReleased{false};
    // The producer's failure, kept by the queue itself (it is logged once, by the producer, and the
    // thread class sees a normal end). The mark is set first and cannot fail to be set, so a
    // failure whose copy could not be kept still makes the queue fail. The copy is guarded by
    // m_failureMutex; written by the producer before it announces its end.
    std::atomic<bool> m_producerFailed{false};
    mutable std::mutex m_failureMutex;
    boost::shared_ptr<exc::exc_base_t> m_producerFailure;
    const oplog_ts_t m_start;
    const oplog_ts_t m_end;
    const uint64_t m_chunkSize;
    warnings_t m_warnings;
    std::unique_ptr<SOplogRings> m_rings;
    std::unique_ptr<IOplogDocumentSource> m_source;
    std::unique_ptr<synch::thread_t> m_thread;
};

}  // namespace mongo::backup
