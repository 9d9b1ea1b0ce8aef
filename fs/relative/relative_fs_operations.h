#pragma once

#include <string>

#include "fs/ops/fs_operations.h"

namespace fslib::relative {

// Lets paths mapped through the process context's registered prefixes be used with every operation:
// each path is mapped again by the context at the time of the call and handed to the wrapped object,
// which serves the mapped location. Keeps no state of its own: any thread, as far as the wrapped
// object and the context allow.
class relative_fs_operations : public fs_operations_t {
public:
    explicit relative_fs_operations(const fs_operations_ptr_t& inner) : m_inner(inner) {}

    // The object that serves the mapped locations.
    const fs_operations_ptr_t& Inner() const { return m_inner; }

    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    // Handed on unmapped.
    file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) override;
    file_wstream_ptr_t CreateNewFile(const std::string& path, stream_size_t initialSize,
                                     bool overwrite) override;
    void CreateDir(const std::string& path) override;
    void RemoveDirRecursive(const std::string& path) override;
    void DeleteDir(const std::string& path, bool recursive) override;
    bool IsObjectExist(const std::string& path) override;
    void DeleteFile(const std::string& path) override;
    bool IsRenameSupported() override { return m_inner->IsRenameSupported(); }
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    backup_media_ptr_t GetBackupMedia() override { return m_inner->GetBackupMedia(); }
    util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) override;
    void SetFileMetadata(const util::CFileInfo& info, const std::string& path) override;
    // False, without asking the wrapped object.
    bool TryGetSymLinkInfo(const std::string&, CSymlinkData&) override { return false; }
    // "Not supported."
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;
    util::file_info_list_t EnumerateDirectoryContent(const std::string& path) override;
    // The wrapped object's, with the parts unmapped.
    std::string MergePath(const std::string& basePath, const std::string& subPath) override;
    file_item_ptr_t CreateNewFileItem(const std::string& path) override;
    void CreateEmptyFileItem(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

private:
    const fs_operations_ptr_t m_inner;
};

}  // namespace fslib::relative
