#pragma once

#include <string>

#include "fs/ops/fs_operations.h"
#include "fs/path/fs_operations_params.h"

namespace fslib::memfs {

// The file system of "MemFs://" paths: whole files kept in the process's memory slots. No
// directories, no metadata, no disks. Holds only its logging flag: any thread, as many at once as
// the slots and the files allow.
class memfs_operations_t : public fs_operations_t {
public:
    explicit memfs_operations_t(const SFsOperationsParams& params);
    explicit memfs_operations_t(bool logOperations) : m_log(logOperations) {}

    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) override;
    file_wstream_ptr_t CreateNewFile(const std::string& path, stream_size_t initialSize,
                                     bool overwrite) override;
    void CreateDir(const std::string& path) override;
    bool IsObjectExist(const std::string& path) override;
    void DeleteFile(const std::string& path) override;
    bool IsRenameSupported() override { return true; }
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    backup_media_ptr_t GetBackupMedia() override;
    util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) override;
    void SetFileMetadata(const util::CFileInfo& info, const std::string& path) override;
    bool TryGetSymLinkInfo(const std::string&, CSymlinkData&) override { return false; }
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;
    util::file_info_list_t EnumerateDirectoryContent(const std::string& path) override;
    file_item_ptr_t CreateNewFileItem(const std::string& path) override;
    void CreateEmptyFileItem(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

private:
    const bool m_log;
};

}  // namespace fslib::memfs
