#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "fs/ops/fs_operations.h"
#include "plugin/filesys/oplog/oplog_file_stream.h"

namespace mongo {

// The file-system operations of one oplog queue: the only file is the queue's current chunk,
// opened read-only through the queue's one stream; every other operation is refused with
// exc::CNotImplExc (or answers false, or an empty pointer, where the interface asks a question).
//
// Threads: the host's threads; the object has no state of its own beyond the shared stream, which
// locks itself.
class COplogFsOperations : public fslib::fs_operations_t {
public:
    explicit COplogFsOperations(boost::shared_ptr<COplogFileStream> stream);

    // The shared stream when `path` is the current chunk's file name, byte for byte; otherwise
    // "File not found on path: [<path>]". Two opens share one read position.
    fslib::file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    fslib::file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    fslib::file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    fslib::file_wstream_ptr_t OpenFile4Write(const std::string& path, fslib::stream_size_t length) override;
    fslib::file_async_read_handle_ptr_t OpenFile4ReadAsync(
        const std::string& path, const fslib::async_read_ctx_ptr_t& context) override;
    fslib::file_async_read_handle_ptr_t OpenFile4ReadAsyncWithoutWriteShare(
        const std::string& path, const fslib::async_read_ctx_ptr_t& context) override;
    fslib::file_wstream_ptr_t CreateNewFile(const std::string& path, fslib::stream_size_t initialSize,
                                            bool overwrite) override;
    bool IsAsyncIoSupported() override { return false; }
    bool IsFileAsyncReadSupported(const std::string&) override { return false; }
    void CreateDir(const std::string& path) override;
    void RemoveDirRecursive(const std::string& path) override;
    void DeleteDir(const std::string& path, bool recursive) override;
    bool IsObjectExist(const std::string& path) override;
    void DeleteFile(const std::string& path) override;
    bool IsRenameSupported() override { return false; }
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    fslib::backup_media_ptr_t GetBackupMedia() override { return {}; }
    util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) override;
    void SetFileMetadata(const util::CFileInfo& info, const std::string& path) override;
    // No links: false, the record untouched.
    bool TryGetSymLinkInfo(const std::string&, fslib::CSymlinkData&) override { return false; }
    void CreateSymLink(const std::string& path, const fslib::CSymlinkData& link) override;
    util::file_info_list_t EnumerateDirectoryContent(const std::string& path) override;
    std::string MergePath(const std::string& basePath, const std::string& subPath) override;
    fslib::file_item_ptr_t CreateNewFileItem(const std::string& path) override;
    void CreateEmptyFileItem(const std::string& path) override;
    fslib::file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
    fslib::file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

    // The location text of the refusals that name this file system's source file.
    static std::string SourceLocation();

private:
    boost::shared_ptr<COplogFileStream> m_stream;
};

}  // namespace mongo
