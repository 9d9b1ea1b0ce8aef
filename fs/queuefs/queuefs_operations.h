#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "fs/ops/fs_operations.h"
#include "io/buffers/buffer_queue_dev.h"

namespace fslib::queuefs {

// The writing end of a queue file: every Write queues one copy of its bytes, waiting while the
// queue is full. One thread at a time.
class CFileWStream : public file_wstream_t {
public:
    // Makes the queue file of the name; fails when the name is taken.
    explicit CFileWStream(const std::string& name);

    void SeekTo(stream_size_t offset) override;
    size_t Write(const void* data, size_t count) override;
    stream_size_t WriteZeroes(size_t count) override;
    std::string GetPath() override;
    // Waits until the reader has taken every queued buffer.
    void Flush() override;
    void Close() override {}

private:
    std::string m_name;
    boost::shared_ptr<buffers::CBufferQueueDev> m_device;
};

// The reading end of a queue file: bytes in the order they were written, waiting while the queue is
// empty. One thread at a time.
class CFileRStream : public file_rstream_t {
public:
    // An empty device is looked up in the registry by name.
    CFileRStream(const std::string& name, const boost::shared_ptr<buffers::CBufferQueueDev>& device,
                 uint64_t size);

    std::string GetPath() override;
    stream_size_t GetFileSize() override { return m_size; }
    // Passes over the next offset bytes (forward only).
    void SeekTo(stream_size_t offset) override;
    size_t Read(void* buffer, size_t count) override;
    void FinishRead() override {}

private:
    std::string m_name;
    boost::shared_ptr<buffers::CBufferQueueDev> m_device;
    uint64_t m_size;
};

// The file system of "QueueFS://" paths: bytes handed from a writer to a reader of the process
// through a bounded queue under a name. Holds only its logging flag; every object reaches every
// queue file of the process. Any thread.
class COperations : public fs_operations_t {
public:
    explicit COperations(bool logOperations) : m_log(logOperations) {}

    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) override;
    // The size is logged only: read streams report 0.
    file_wstream_ptr_t CreateNewFile(const std::string& path, stream_size_t initialSize,
                                     bool overwrite) override;
    void CreateDir(const std::string& path) override;
    bool IsObjectExist(const std::string& path) override;
    void DeleteFile(const std::string& path) override;
    bool IsRenameSupported() override { return false; }
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    backup_media_ptr_t GetBackupMedia() override;
    util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) override;
    void SetFileMetadata(const util::CFileInfo& info, const std::string& path) override;
    bool TryGetSymLinkInfo(const std::string&, CSymlinkData&) override { return false; }
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;

private:
    const bool m_log;
};

}  // namespace fslib::queuefs
