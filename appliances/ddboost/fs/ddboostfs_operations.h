#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/ddboost/fs/connection_cache.h"
#include "fs/ops/fs_operations.h"
#include "fs/ops/fs_operations_factory.h"
#include "fs/path/fs_operations_params.h"

namespace fslib::ddboostfs {

// "ddboost://", narrow.
std::string GetPathPrefix();
// The path begins with "ddboost://", in any letter case.
bool IsDDBoostPath(const std::string& path);

// The back-end of "ddboost://" paths. Operations that talk to the appliance take a connection of
// the object's own cache for the call (file items keep it for their life); streams and the
// backup media open uncached connections of their own. No state besides the parameters and the
// cache, which locks itself: any thread may call.
class ddboostfs_operations_t : public fs_operations_t {
public:
    // option1 of the record asks files opened for writing to check the storage's DSP state;
    // useConnectionPool pools connections (up to DDBoostConnectionPoolSize), else none is kept.
    explicit ddboostfs_operations_t(const SFsOperationsParams& params);
    ddboostfs_operations_t(const ddboostfs_operations_t&) = delete;
    ddboostfs_operations_t& operator=(const ddboostfs_operations_t&) = delete;

    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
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
    bool IsRenameSupported() override;
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    backup_media_ptr_t GetBackupMedia() override;
    // Selector 1 (low byte) answers the default record without looking at the path.
    util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) override;
    void SetFileMetadata(const util::CFileInfo& info, const std::string& path) override;
    bool TryGetSymLinkInfo(const std::string& path, CSymlinkData& link) override;
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;
    util::file_info_list_t EnumerateDirectoryContent(const std::string& path) override;
    std::string MergePath(const std::string& basePath, const std::string& subPath) override;
    file_item_ptr_t CreateNewFileItem(const std::string& path) override;
    void CreateEmptyFileItem(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

    // For tests: the keys of the cache's entries.
    std::vector<std::string> GetCacheEntryKeys() { return m_cache.GetEntryKeys(); }

private:
    bool DspCheck() const { return m_params.option1; }

    SFsOperationsParams m_params;
    CDDBoostConnectionCache m_cache;
};

using ddboostfs_operations_factory_t = CDefaultFsOperationsFactory<ddboostfs_operations_t>;

// Registers the factory of this back-end under "ddboost://" with the file-system library's context.
// Called where the component that needs these paths starts: the context sits below this back-end.
void RegisterDDBoostFsOperations();

}  // namespace fslib::ddboostfs
