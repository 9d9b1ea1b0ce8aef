#include "plugin/filesys/oplog/oplog_file_enum.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "plugin/filesys/oplog/mongo_fs_path.h"
#include "plugin/mongo/host_log.h"
#include "threads/synch/completion_port.h"

namespace mongo {
namespace {

std::unique_ptr<backup::CMongoOplogBackup> RequireQueue(std::unique_ptr<backup::CMongoOplogBackup> queue) {
    if (!queue)
        throw exc::runtime_exc_t("COplogFileEnum: Failed to create the enumerator: there is no queue.");
    return queue;
}

}  // namespace

COplogFileEnum::COplogFileEnum(const guid::guid_t& queueId, std::unique_ptr<backup::CMongoOplogBackup> queue,
                               std::string filePrefix)
    : m_queueId(queueId),
      m_queue(RequireQueue(std::move(queue))),
      m_filePrefix(std::move(filePrefix)),
      m_stream(boost::make_shared<COplogFileStream>(m_queue.get())),
      m_fsOperations(boost::make_shared<COplogFsOperations>(m_stream)),
      m_stopPort(boost::make_shared<synch::completion_port_t>()),
      // A wait of at least 1 ms, so that a zero setting never spins.
      m_waitMs(std::max<int32_t>(1, m_queue->GetSettings().consumerWaitMs)) {}

COplogFileEnum::~COplogFileEnum() {
    try {
        Stop();
    } catch (const std::exception& e) {
        HostLogFmt(kHostLogError, "COplogFileEnum: failed to stop. %1", e.what());
    }
    // A FindNextPath still inside (the stop above may have failed before it waited) ends first.
    { std::lock_guard lock(m_mutex); }
    // Open file handles may keep the stream: from now on it refuses to read the freed rings.
    m_stream->DetachQueue();
    m_queue.reset();
}

std::string COplogFileEnum::FindNextPath() {
    std::lock_guard lock(m_mutex);
    try {
        return FindNextPathLocked();
    } catch (const std::exception& e) {
        // Logged once, by the export that turns it into the host's error record.
        throw exc::runtime_exc_t(std::string("COplogFileEnum: failed to get next path. ") + e.what());
    }
}

std::string COplogFileEnum::FindNextPathLocked() {
    if (m_stopPort->IsCompleted() || IsWithdrawn()) return LastLookLocked();
    // The chunk ring is not touched: once the rest is read, the next call hands out the next chunk.
    if (!m_stream->IsChunkConsumed()) throw exc::runtime_exc_t("Previous chunk was not yet consumed fully.");
    for (;;) {
        // A withdrawal publishes the queue's last chunk as it stops it; the look after the pop
        // keeps that chunk, or any other, from being named once its file can no longer be opened.
        auto chunk = m_queue->PopChunk();
        if (IsWithdrawn()) return {};
        if (chunk) return HandOut(*chunk);
        if (const auto& foundNone = m_queue->GetSettings().consumerFoundNone) foundNone();
        if (m_stopPort->IsCompleted()) return LastLookLocked();
        if (!m_queue->IsRunning()) {
            // A chunk published just before the producer ended is still handed out.
            auto last = m_queue->PopChunk();
            if (IsWithdrawn()) return {};
            if (last) return HandOut(*last);
            // A failed producer must not look like a finished one.
            m_queue->RethrowIfProducerFailed();
            return {};
        }
        Wait();
    }
}

std::string COplogFileEnum::LastLookLocked() {
    // A stop publishes the queue's last chunk before it completes the port, so a look for a chunk
    // just before the port was seen completed may have missed it: one more look hands it out. Not
    // once a stop has taken its list (which must name every file handed out), nor when the files
    // can no longer be opened, nor when the enumeration was only cancelled (nothing was published
    // for it), nor while the current chunk is unread (the stop is no failure of the call).
    if (m_stopSettled || IsWithdrawn() || !m_queue->IsStopped() || !m_stream->IsChunkConsumed()) return {};
    if (auto chunk = m_queue->PopChunk()) return HandOut(*chunk);
    return {};
}

void COplogFileEnum::Wait() const {
    const auto& sleep = m_queue->GetSettings().consumerSleep;
    if (sleep)
        sleep(m_waitMs);
    else
        // Ends early once the producer publishes a chunk or finishes, or the enumeration is cancelled.
        m_queue->WaitForChunk(m_waitMs);
}

std::string COplogFileEnum::HandOut(const backup::SChunkStats& chunk) {
    std::string fileName = MakeChunkFileName(m_filePrefix, chunk.Index);
    std::string path = MakeMongoFsPath(EOperationsType::oplog, m_queueId, fileName);
    // The stream first: when it refuses the chunk, neither the list nor the last timestamp names it.
    m_stream->SetNextChunk(chunk.Size, fileName);
    m_files.push_back(SResultFileInfo{std::move(fileName), chunk});
    m_lastTimestamp.exchange(chunk.EndTimestamp, std::memory_order_acq_rel);
    return path;
}

void COplogFileEnum::CancelWaits() noexcept {
    try {
        m_stopPort->Fail("Stopped by API request.");
        m_queue->ReleaseConsumerWaits();
    } catch (const std::exception& e) {
        HostLogFmt(kHostLogError, "COplogFileEnum: failed to stop. %1", e.what());
    }
}

bool COplogFileEnum::IsStopped() const {
    return m_stopPort->IsCompleted();
}

void COplogFileEnum::Withdraw() noexcept {
    // Marked first: a FindNextPath that sees the completed port hands out nothing more.
    m_withdrawn.store(true, std::memory_order_release);
    try {
        m_queue->Stop();
    } catch (const std::exception& e) {
        HostLogFmt(kHostLogError, "COplogFileEnum: failed to stop. %1", e.what());
    }
    CancelWaits();
}

void COplogFileEnum::EndQueue() noexcept {
    Withdraw();
    try {
        m_queue->JoinProducer();
    } catch (const std::exception& e) {
        HostLogFmt(kHostLogError, "COplogFileEnum: failed to wait for the queue's end. %1", e.what());
    }
}

std::vector<SResultFileInfo> COplogFileEnum::Stop() {
    // The enumeration stops even when stopping the producer fails.
    std::exception_ptr queueFailure;
    try {
        m_queue->Stop();
    } catch (...) {
        queueFailure = std::current_exception();
    }
    CancelWaits();
    // Waits for a FindNextPath in progress: it sees the completed port within one wait step, and
    // hands out the chunk the stop published if it had not found it yet. The list is copied while
    // the lock is held: another Stop or a late call may still touch it; from now on no call adds
    // to it, so every stop lists the same files.
    std::vector<SResultFileInfo> files;
    {
        std::lock_guard lock(m_mutex);
        m_stopSettled = true;
        files = m_files;
    }
    if (queueFailure) std::rethrow_exception(queueFailure);
    return files;
}

}  // namespace mongo
