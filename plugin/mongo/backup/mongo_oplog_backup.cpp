#include "plugin/mongo/backup/mongo_oplog_backup.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/exc/exception_info.h"
#include "core/exc/rethrow.h"
#include "plugin/mongo/backup/oplog_cursor_source.h"
#include "plugin/mongo/backup/oplog_producer.h"
#include "plugin/mongo/mongo_lib_section.h"
#include "threads/synch/completion_port.h"
#include "threads/synch/worker_thread.h"

namespace mongo::backup {
namespace {

constexpr const char* kClass = "MongoOplogBackup";
constexpr const char* kThreadName = "Mongo oplog backup";
// The waits for the producer have no bound of their own: a stop waits only for the producer to
// notice it between two reads (microseconds, or one pause for room), and the destructor for a read
// in progress to end, which the socket timeout bounds; nothing the producer uses may go before it
// has ended.
constexpr int32_t kProducerJoinMs = 1814400000;  // 21 days

}  // namespace

CMongoOplogBackup::CMongoOplogBackup(const boost::shared_ptr<CMongoDatabaseConnection>& connection,
                                     oplog_ts_t start, oplog_ts_t end, uint64_t bufferSize,
                                     uint64_t chunkSize, SOplogBackupSettings settings)
    : CMongoOplogBackup(
          [connection, socketTimeoutMs = settings.socketTimeoutMs](oplog_ts_t from, oplog_ts_t to,
                                                                   int32_t awaitMs) {
              return COplogCursorSource::Open(connection, from, to, awaitMs, socketTimeoutMs);
          },
          start, end, bufferSize, chunkSize, std::move(settings)) {}

CMongoOplogBackup::CMongoOplogBackup(const source_opener_t& openSource, oplog_ts_t start, oplog_ts_t end,
                                     uint64_t bufferSize, uint64_t chunkSize, SOplogBackupSettings settings)
    : m_settings(std::move(settings)),
      m_stopPort(boost::make_shared<synch::completion_port_t>()),
      m_start(start),
      m_end(end),
      m_chunkSize(chunkSize),
      m_rings(std::make_unique<SOplogRings>(bufferSize, chunkSize)) {
    try {
        m_source = openSource(start, end, m_settings.cursorAwaitMs);
        if (!m_source) throw exc::runtime_exc_t("No oplog cursor was opened.");
        CheckFirstEntry();
        m_thread = std::make_unique<synch::thread_t>([this] { RunProducer(); }, kThreadName);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to start Mongo oplog backup.", e);
    }
}

CMongoOplogBackup::~CMongoOplogBackup() {
    try {
        Stop();
        WaitForProducer();
    } catch (const std::exception& e) {
        mongo_lib_section.Error(FormatMessage("Failed to destroy %1.", kClass), e);
    }
    // The producer may still run only if a wait above failed; joining it here keeps the rings and
    // the source alive until it has ended.
    m_thread.reset();
    m_rings->chunks.DiscardAll();
    m_rings->bytes.DiscardAll();
}

void CMongoOplogBackup::CheckFirstEntry() {
    if (!m_source->HasDocument())
        throw exc::runtime_exc_t("The oplog holds no entry from [%1] to [%2].", TimestampToString(m_start),
                                 TimestampToString(m_end));
    const oplog_ts_t first = ReadOplogTimestamp(m_source->Document());
    if (first == m_start) return;
    auto warning = std::make_shared<SMissingStartTmWarning>(m_start, first);
    mongo_lib_section.Warning(warning->Message);
    m_warnings.push_back(std::move(warning));
}

void CMongoOplogBackup::RunProducer() {
    // A consumer pausing for the next chunk looks again at once, and a stop waiting for the
    // producer's side returns, whichever way the producer ends.
    struct finish_notice_t {
        CMongoOplogBackup& queue;
        ~finish_notice_t() {
            queue.m_producerFinished.store(true, std::memory_order_release);
            queue.m_rings->published.Notify();
            queue.AnnounceProducerSideDone();
        }
    } notice{*this};
    try {
        const bool heldItsSide = COplogProducer(*m_source, *m_rings, m_handoff, m_chunkSize, m_end,
                                                m_settings, m_stopped, m_producerWaitedUs)
                                     .Run();
        if (heldItsSide)
            mongo_lib_section.Info(
                FormatMessage("%1: The producer finished; it waited [%2] ms for room in the rings.", kClass,
                              GetProducerWaitTime().count() / 1000));
        else
            mongo_lib_section.Info(FormatMessage(
                "%1: The producer finished after its read, during which a stop had published the open chunk.",
                kClass));
    } catch (const std::exception& e) {
        // A read during which a stop published the open chunk may end in a failure (the socket
        // timeout of a silent server): everything collected before it is handed out, so the queue
        // has not failed.
        if (!m_handoff.EndRead()) {
            mongo_lib_section.Info(FormatMessage(
                "%1: The read during which a stop had published the open chunk ended in a failure: %2",
                kClass, e.what()));
            return;
        }
        m_producerFailed.store(true, std::memory_order_release);
        try {
            const std::string text = FormatMessage("%1: Producer thread failed.", kClass);
            mongo_lib_section.Error(text, e);
            // Kept for the consumer (RethrowIfProducerFailed).
            boost::shared_ptr<exc::exc_base_t> failure = exc::ToExcBase(e);
            failure->AddTrace(text);
            const std::lock_guard lock(m_failureMutex);
            m_producerFailure = std::move(failure);
        } catch (const std::exception&) {
            // Out of memory: the mark alone makes the queue fail.
        }
    }
}

void CMongoOplogBackup::AnnounceProducerSideDone() noexcept {
    try {
        m_producerSideDone.Set();
    } catch (...) {
        // Only a failing system mutex gets here; there is nobody to tell.
    }
}

void CMongoOplogBackup::Stop() {
    try {
        // Every stop, the first as much as one beside it or after it, returns only once the open
        // chunk is published: what the first one promised holds whichever returns first.
        if (!m_stopPort->IsCompleted()) m_stopPort->Fail("Stopped by API request.");
        m_stopped.store(true, std::memory_order_seq_cst);
        m_rings->room.Notify();
        if (m_handoff.TakeOver()) {
            // The producer waits in a read of the server and will not touch the rings again.
            struct done_t {
                CMongoOplogBackup& queue;
                ~done_t() { queue.AnnounceProducerSideDone(); }
            } done{*this};
            COplogProducer::PublishTakenOver(*m_rings, m_handoff.open);
        }
        // Otherwise the producer sees the stop before it starts another read, publishes and ends.
        m_producerSideDone.Wait(kProducerJoinMs);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to stop.", kClass, e);
    }
}

void CMongoOplogBackup::WaitForProducer() const {
    if (m_thread) m_thread->WaitForFinish(kProducerJoinMs);
}

void CMongoOplogBackup::JoinProducer() {
    try {
        WaitForProducer();
        // Its end event comes just before the thread itself ends: the join makes it gone.
        if (m_thread) m_thread->Join();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to wait for the producer to end.", kClass, e);
    }
}

std::optional<SChunkStats> CMongoOplogBackup::PopChunk() {
    std::optional<SChunkStats> chunk = m_rings->chunks.TryPop();
    if (chunk) m_rings->room.Notify();
    return chunk;
}

void CMongoOplogBackup::WaitForChunk(int32_t waitMs) {
    const int32_t bound = std::max<int32_t>(0, waitMs);
    m_rings->published.WaitFor(std::chrono::milliseconds(bound), [this] {
        return m_rings->chunks.SizeApprox() != 0 || m_producerFinished.load(std::memory_order_acquire) ||
               m_consumerReleased.load(std::memory_order_acquire);
    });
    // The producer flags its end just before its thread ends; waiting for that (microseconds) keeps
    // IsRunning from lagging behind and the consumer from looking again in a busy loop.
    if (m_producerFinished.load(std::memory_order_acquire) && m_thread) m_thread->WaitForFinish(bound);
}

void CMongoOplogBackup::ReleaseConsumerWaits() {
    m_consumerReleased.store(true, std::memory_order_release);
    m_rings->published.Notify();
}

uint64_t CMongoOplogBackup::ReadChunkData(void* destination, uint64_t count) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(count, m_rings->bytes.Capacity()));
    const uint64_t copied = m_rings->bytes.Pop(static_cast<uint8_t*>(destination), wanted);
    if (copied != 0) m_rings->room.Notify();
    return copied;
}

bool CMongoOplogBackup::IsRunning() const {
    return m_thread && m_thread->IsRunning();
}

void CMongoOplogBackup::RethrowIfProducerFailed() const {
    if (!m_thread || m_thread->IsRunning()) return;
    if (m_producerFailed.load(std::memory_order_acquire)) {
        {
            const std::lock_guard lock(m_failureMutex);
            if (m_producerFailure) m_producerFailure->Clone()->Throw();
        }
        throw exc::runtime_exc_t("%1: Producer thread failed.", kClass);
    }
    // What escaped the producer's own handler (not a std::exception) is the thread's.
    m_thread->RethrowIfFailed();
}

}  // namespace mongo::backup
