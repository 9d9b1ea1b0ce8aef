#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "disk/core/multi_disk.h"
#include "disk/core/multi_disk_path.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/fs_operations.h"
#include "fs/path/fs_operations_params.h"

namespace fslib::multi {

// Reads one file through the multi-part disk of its "multi://" path: the first link that opens
// serves, and a failed read moves on to the next link. One thread at a time.
class multi_path_fs_disk_rstream_t : public file_rstream_t {
public:
    multi_path_fs_disk_rstream_t(const disklib::multi::SMultiDiskSpec& spec,
                                 const boost::shared_ptr<disklib::multi::CMultiDisk>& disk);

    std::string GetPath() override { return m_spec.path; }
    stream_size_t GetFileSize() override;
    // Up to the size taken at opening, the end itself included.
    void SeekTo(stream_size_t offset) override;
    // Never past the size taken at opening.
    size_t Read(void* buffer, size_t count) override;
    // Releases the disk; reads fail afterwards.
    void FinishRead() override;
    // The host file of the part that serves now, where that part is a hosted flat disk (its bytes
    // are the file's); none for any other kind of part, and after FinishRead.
    std::optional<opened_file_t> OpenedFile() override;
    // The host files of the links a fail-over may open, hosted flat images and bare paths (mapped as
    // the disk maps them), told by a stat of each now; a link of another kind is not told.
    std::vector<opened_file_t> FailoverFiles() override;

    // "Multi path disk pointer refers to disposed disk object. Disk path: [..]." after FinishRead.
    const boost::shared_ptr<disklib::multi::CMultiDisk>& GetDisk() const;

private:
    uint64_t m_position = 0;
    uint64_t m_size;
    disklib::multi::SMultiDiskSpec m_spec;
    boost::shared_ptr<disklib::multi::CMultiDisk> m_disk;
};

// The read-only file system of "multi://" paths. Holds the throttling context it hands to every
// disk it opens and nothing else: any thread.
class multi_path_fs_operations_t : public fs_operations_t {
public:
    explicit multi_path_fs_operations_t(const SFsOperationsParams& params)
        : m_throttlingCtx(params.throttlingCtx) {}

    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) override;
    file_wstream_ptr_t CreateNewFile(const std::string& path, stream_size_t initialSize,
                                     bool overwrite) override;
    void CreateDir(const std::string& path) override;
    // True for every path, without looking.
    bool IsObjectExist(const std::string&) override { return true; }
    void DeleteFile(const std::string& path) override;
    bool IsRenameSupported() override { return false; }
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    backup_media_ptr_t GetBackupMedia() override { return {}; }
    util::CFileInfo GetFileMetadata(const std::string&, uint32_t) override { return {}; }
    void SetFileMetadata(const util::CFileInfo&, const std::string&) override {}
    bool TryGetSymLinkInfo(const std::string&, CSymlinkData&) override { return false; }
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;

private:
    const throttling_ctx_ptr_t m_throttlingCtx;
};

// Registers the factory of this back-end under "multi://" with the file-system library's context,
// which sits below the disk library this back-end reads through.
void RegisterMultiPathFsOperations();

}  // namespace fslib::multi
