#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fs/hostfs/hostfs_file_stream.h"
#include "fs/ops/fs_operations.h"
#include "fs/path/fs_operations_params.h"

namespace fslib::hostfs {

// The fixed retry settings of files on network shares (paths that begin with two backslashes):
// three retries, ten seconds apart.
inline constexpr int32_t kNetworkRetryCount = 3;
inline constexpr int32_t kNetworkRetryDelayMs = 10000;

// The host file name of a path: the host's own scheme ("HostFS://", any letter case) names this
// back-end, not a folder, so it is cut off once before the path reaches the file functions. A path
// without it is already a host file name.
std::string HostLocalPath(const std::string& path);

// The file system of the machine the agent runs on. Paths reach the host's file functions as they
// are, but for a leading "HostFS://" (any letter case), the scheme that chose this back-end, which is
// cut off once. Readers of network-share paths (two leading backslashes) survive a share that drops for a
// while: they wait, reopen and try again. Holds two flags and a copy's source and nothing else: every
// operation but SetUseExistingFiles and SetCopySource may run on any number of threads at once; the
// streams, items and handles it returns belong to the caller.
class hostfs_operations_t : public fs_operations_t {
public:
    // With logging set, file creation and file items write a line for each file they open or make.
    explicit hostfs_operations_t(bool logging);
    // The record's logOperations is the logging flag.
    explicit hostfs_operations_t(const SFsOperationsParams& params);

    // Makes CreateNewFile reuse a file that exists when overwriting is allowed, instead of removing
    // it. Not synchronised with the other operations: set it before they run.
    void SetUseExistingFiles(bool useExisting);
    // For an object that makes the target of one copy: CreateNewFile never empties or removes the
    // file the copy reads, a file it makes gets no permission bit the source lacks, and one it reuses lets no
    // one read whom the source keeps out. Not synchronised with the other operations: set it before they run.
    void SetCopySource(const copy_source_t& source) { m_copySource = source; }

    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    // Refused: this back-end has no disks.
    file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) override;
    file_async_read_handle_ptr_t OpenFile4ReadAsync(const std::string& path,
                                                    const async_read_ctx_ptr_t& context) override;
    file_async_read_handle_ptr_t OpenFile4ReadAsyncWithoutWriteShare(
        const std::string& path, const async_read_ctx_ptr_t& context) override;
    // An existing entry fails with exc::CAlreadyExistsExc unless overwrite is set.
    file_wstream_ptr_t CreateNewFile(const std::string& path, stream_size_t initialSize,
                                     bool overwrite) override;
    bool IsAsyncIoSupported() override;
    bool IsFileAsyncReadSupported(const std::string& path) override;
    void CreateDir(const std::string& path) override;
    void RemoveDirRecursive(const std::string& path) override;
    // Without recursive only an empty directory goes ("Folder [%1] is not empty").
    void DeleteDir(const std::string& path, bool recursive) override;
    bool IsObjectExist(const std::string& path) override;
    void DeleteFile(const std::string& path) override;
    bool IsRenameSupported() override { return true; }
    // Nothing for equal texts; the source must exist and the target must not.
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    backup_media_ptr_t GetBackupMedia() override;
    // Selector 1: only the security descriptor (never fails; a missing path gives the default
    // record). 0: the entry itself (lstat) with extended attributes and, unless it is a link, its
    // ACLs. Any other value: both.
    util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) override;
    // Times, owner, mode, security descriptor and ACLs; never throws: a failure is a warning and
    // ends the applying.
    void SetFileMetadata(const util::CFileInfo& info, const std::string& path) override;
    bool TryGetSymLinkInfo(const std::string& path, CSymlinkData& link) override;
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;
    // An entry that cannot be described (gone meanwhile, say) is left out with a warning.
    util::file_info_list_t EnumerateDirectoryContent(const std::string& path) override;
    // A sub path with a ".." component is refused: it may come from backup data and must not
    // climb out of the base.
    std::string MergePath(const std::string& basePath, const std::string& subPath) override;
    file_item_ptr_t CreateNewFileItem(const std::string& path) override;
    void CreateEmptyFileItem(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

protected:
    // The record of one directory entry found by EnumerateDirectoryContent; tests act here between
    // the name and its description.
    virtual util::CFileInfo DescribeEntry(const std::string& fullPath);

private:
    bool m_useExistingFiles = false;
    bool m_logging;
    std::optional<copy_source_t> m_copySource;
};

}  // namespace fslib::hostfs
