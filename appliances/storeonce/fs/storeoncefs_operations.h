#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "fs/ops/fs_operations.h"
#include "fs/ops/fs_operations_factory.h"
#include "fs/path/fs_operations_params.h"
#include "logging/log_section_conditional.h"

namespace fslib::storeoncefs {

// "storeonce://", the scheme the file-system context registers this back-end under.
std::string GetPathPrefix();

// The objects of a Catalyst store shown as files. A store has no directories: a directory is the
// set of objects whose keys lie below it, so it comes with its first object and goes with its last.
// The object holds no connection and no path; every call parses its path anew. Any thread.
class storeoncefs_operations_t : public fs_operations_t {
public:
    // Only the logging flag of the record is used: it switches the "fs " section.
    explicit storeoncefs_operations_t(const SFsOperationsParams& params);

    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) override;
    file_wstream_ptr_t CreateNewFile(const std::string& path, stream_size_t initialSize,
                                     bool overwrite) override;
    // Nothing to do: the directory appears with its first object.
    void CreateDir(const std::string&) override {}
    void RemoveDirRecursive(const std::string& path) override;
    void DeleteDir(const std::string& path, bool recursive) override;
    // An object with exactly this key, or a directory with an object below it.
    bool IsObjectExist(const std::string& path) override;
    void DeleteFile(const std::string& path) override;
    bool IsRenameSupported() override { return false; }
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    backup_media_ptr_t GetBackupMedia() override;
    // Objects only: a directory path is not found.
    util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) override;
    void SetFileMetadata(const util::CFileInfo&, const std::string&) override {}
    bool TryGetSymLinkInfo(const std::string&, CSymlinkData&) override { return false; }
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;
    // The objects directly in the directory as files and, once each, the directories directly in
    // it that hold deeper objects.
    util::file_info_list_t EnumerateDirectoryContent(const std::string& path) override;
    std::string MergePath(const std::string& basePath, const std::string& subPath) override;
    // Each item holds its file open until it goes; the items log their opening to the section.
    file_item_ptr_t CreateNewFileItem(const std::string& path) override;
    void CreateEmptyFileItem(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

    const logging::log_section_conditional_t& GetLogSection() const { return *m_section; }

private:
    boost::shared_ptr<logging::log_section_conditional_t> m_section;
};

using storeoncefs_operations_factory_t = CDefaultFsOperationsFactory<storeoncefs_operations_t>;

// Registers the factory of this back-end under "storeonce://" with the file-system library's
// context. Called where the component that needs these paths starts: the context sits below this
// back-end.
void RegisterStoreOnceFsOperations();

}  // namespace fslib::storeoncefs
