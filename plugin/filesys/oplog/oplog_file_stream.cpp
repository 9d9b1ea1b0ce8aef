/*
 * Serves the chunks of an oplog queue one after another through a single reusable read stream.
 * SetNextChunk describes the current chunk, Read then drains its bytes from the queue, and the
 * next chunk is accepted only once that count is complete. One mutex guards name, size, position
 * and queue pointer.
 */
#include "plugin/filesys/oplog/oplog_file_stream.h"

#include <algorithm>

#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"
#include "plugin/mongo/backup/mongo_oplog_backup.h"

namespace mongo {

COplogFileStream::COplogFileStream(backup::CMongoOplogBackup* queue) : m_queue(queue) {}

std::string COplogFileStream::GetPath() {
    std::lock_guard lock(m_mutex);
    return m_fileName;
}

fslib::stream_size_t COplogFileStream::GetFileSize() {
    std::lock_guard lock(m_mutex);
    return m_size;
}

void COplogFileStream::SeekTo(fslib::stream_size_t) {
    throw exc::CNotImplExc("SeekTo");
}

size_t COplogFileStream::Read(void* buffer, size_t count) {
    std::lock_guard lock(m_mutex);
    // With 100 of 120 bytes read, a request for 100 is cut to 20, so a read never takes the next
    // chunk's bytes.
    const uint64_t wanted = std::min<uint64_t>(count, m_size - m_bytesRead);
    // Tested before the queue pointer: a finished chunk still reports its end after DetachQueue.
    if (wanted == 0) return 0;
    if (m_queue == nullptr)
        throw exc::runtime_exc_t(
            "COplogFileStream: Failed to read [%1]: its oplog backup queue was released.", m_fileName);
    const uint64_t copied = m_queue->ReadChunkData(buffer, wanted);
    // A popped chunk's bytes are all in the ring; none there would end the file early and
    // silently lose the rest of it.
    if (copied == 0)
        throw exc::runtime_exc_t("COplogFileStream: Failed to read [%1]: %2 bytes of the chunk are missing.",
                                 m_fileName, m_size - m_bytesRead);
    m_bytesRead += copied;
    return static_cast<size_t>(copied);
}

void COplogFileStream::SetNextChunk(uint64_t size, const std::string& fileName) {
    std::lock_guard lock(m_mutex);
    // Thrown before anything changes, so the caller can read the rest and retry.
    if (m_bytesRead < m_size) throw exc::runtime_exc_t("Previous chunk was not yet consumed fully.");
    m_fileName = fileName;
    m_size = size;
    m_bytesRead = 0;
    m_hasChunk = true;
}

bool COplogFileStream::IsChunkConsumed() const {
    std::lock_guard lock(m_mutex);
    return m_bytesRead >= m_size;
}

bool COplogFileStream::IsCurrentFile(std::string_view fileName) const {
    std::lock_guard lock(m_mutex);
    // Without the flag, an empty name could match before the first chunk.
    return m_hasChunk && fileName == m_fileName;
}

void COplogFileStream::DetachQueue() {
    // The lock waits out a Read still using the queue.
    std::lock_guard lock(m_mutex);
    m_queue = nullptr;
}

}  // namespace mongo
