#pragma once

#include <functional>
#include <string>

#include "fs/hostfs/hostfs_operations.h"
#include "fs/ops/fs_operations_factory.h"

namespace fslib::hostfs {

// Gives the local mount point of a share path ("nfs3://host:/export"), or the share path itself when
// no mapping is configured.
using mount_point_lookup_t = std::function<std::string(const std::string&)>;

// The process context's share-path mappings.
mount_point_lookup_t ProcessMountPointLookup();

// Files on NFS exports that this machine has mounted natively: each path is parsed as an NFS path,
// its export looked up among the configured share-path mappings, and the operation is carried out by
// the host operations on the local path below the mount point. Paths are mapped afresh on every
// call (the mappings may change); an operation with two paths maps the second one first, so a path
// that cannot be mapped fails the operation before anything is touched. No state beyond the parser
// choice and the lookup: any number of threads at once.
class mount_hostfs_operations_t : public fs_operations_t {
public:
    // With linkForm, paths are parsed in the link form ("nfs://<nfs host=.. mount=.. disk=../>"),
    // otherwise in the host form ("nfs3://host:/export/disk").
    explicit mount_hostfs_operations_t(bool linkForm,
                                       mount_point_lookup_t lookup = ProcessMountPointLookup());

    // The local path of an NFS path; "Failed to find native linux mount path for NFS: %1" when its
    // export has no mapping.
    std::string MapPath(const std::string& path) const;
    // The host operations that carry every operation out on the local path.
    hostfs_operations_t& Inner() { return m_inner; }

    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) override;
    file_async_read_handle_ptr_t OpenFile4ReadAsync(const std::string& path,
                                                    const async_read_ctx_ptr_t& context) override;
    file_async_read_handle_ptr_t OpenFile4ReadAsyncWithoutWriteShare(
        const std::string& path, const async_read_ctx_ptr_t& context) override;
    file_wstream_ptr_t CreateNewFile(const std::string& path, stream_size_t initialSize,
                                     bool overwrite) override;
    bool IsAsyncIoSupported() override;
    bool IsFileAsyncReadSupported(const std::string& path) override;
    void CreateDir(const std::string& path) override;
    // RemoveDirRecursive is not provided (the interface's not-implemented failure); DeleteDir with
    // recursive set removes a tree all the same.
    void DeleteDir(const std::string& path, bool recursive) override;
    bool IsObjectExist(const std::string& path) override;
    void DeleteFile(const std::string& path) override;
    bool IsRenameSupported() override { return true; }
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    backup_media_ptr_t GetBackupMedia() override;
    util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) override;
    void SetFileMetadata(const util::CFileInfo& info, const std::string& path) override;
    bool TryGetSymLinkInfo(const std::string& path, CSymlinkData& link) override;
    // A POSIX link only: it is made as a file link to the mapped target.
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;
    util::file_info_list_t EnumerateDirectoryContent(const std::string& path) override;
    // The sub path joined below the NFS path, as an NFS path of the same form (so the result can
    // be handed back to this back-end); a ".." component in the sub path is refused.
    std::string MergePath(const std::string& basePath, const std::string& subPath) override;
    file_item_ptr_t CreateNewFileItem(const std::string& path) override;
    void CreateEmptyFileItem(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
    file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

private:
    hostfs_operations_t m_inner;
    bool m_linkForm;
    mount_point_lookup_t m_lookup;
};

}  // namespace fslib::hostfs

namespace fslib::nfs {

// Makes the mount-mapped operations for "nfs://" paths (link form), once a share-path mapping is
// configured in the process context; before that it fails with "Failed to find native linux mount
// path for NFS". The parameter record is not read.
class CNfsFsOperationsFactory : public IFsOperationsFactory {
public:
    fs_operations_ptr_t Create(const SFsOperationsParams& params) override;
};

}  // namespace fslib::nfs
