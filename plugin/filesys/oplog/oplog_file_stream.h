#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "fs/ops/file_rstream.h"

namespace mongo {

namespace backup {
class CMongoOplogBackup;
}

// The read stream over an oplog queue's current chunk: the one file of the queue that can be
// opened. Its bytes are taken straight from the queue's byte ring into the reader's buffer, so
// reads are strictly sequential and every chunk is read once. The stream moves to the next chunk
// only through the queue's enumerator (SetNextChunk), and only once the current one is read to its
// end.
//
// The stream is shared by the queue's enumerator and its file-system operations and may outlive
// the queue through the host's open file handles: the enumerator detaches it before the queue
// goes, and a detached stream refuses to read.
//
// Threads: the host's threads (reads, and the enumerator on the thread that asks for the next
// path); m_mutex guards every member, and is held across a read so that detaching waits for it.
class COplogFileStream : public fslib::file_rstream_t {
public:
    explicit COplogFileStream(backup::CMongoOplogBackup* queue);
    COplogFileStream(const COplogFileStream&) = delete;
    COplogFileStream& operator=(const COplogFileStream&) = delete;

    // The current chunk's file name.
    std::string GetPath() override;
    // The current chunk's size.
    fslib::stream_size_t GetFileSize() override;
    // Not supported: "Method SeekTo is not implemented.".
    void SeekTo(fslib::stream_size_t offset) override;
    // Up to `count` bytes of the rest of the current chunk; 0 at its end.
    size_t Read(void* buffer, size_t count) override;
    void FinishRead() override {}

    // Describes the next chunk. Fails with "Previous chunk was not yet consumed fully." (and changes
    // nothing) while bytes of the current one are unread.
    void SetNextChunk(uint64_t size, const std::string& fileName);
    // True when every byte of the current chunk was read (also before the first chunk).
    bool IsChunkConsumed() const;
    // True when a chunk was handed out and its file name is `fileName`, byte for byte.
    bool IsCurrentFile(std::string_view fileName) const;
    // The queue is going: later reads fail instead of touching its rings. Waits for a read in
    // progress.
    void DetachQueue();

private:
    mutable std::mutex m_mutex;
    backup::CMongoOplogBackup* m_queue;  // null once detached
    std::string m_fileName;
    uint64_t m_size = 0;
    uint64_t m_bytesRead = 0;
    bool m_hasChunk = false;
};

}  // namespace mongo
