#pragma once

#include <string>

#include "fs/ops/fs_operations.h"
#include "fs/path/fs_operations_params.h"

namespace fslib {

// The read-only file system of "FlrFS://" paths: the rest of a path names an object of a mounted file
// system, which the library context's FLR table maps to the real path that the host back-end then
// serves. Everything that would change a file is refused before any mapping. No state of its own:
// any thread, as far as the host back-end allows.
class flrfs_operations_t : public fs_operations_t {
public:
    // Over a new host back-end that logs its file operations.
    flrfs_operations_t();
    // The parameters are not read.
    explicit flrfs_operations_t(const SFsOperationsParams& params);
    // Over the given back-end for real paths.
    explicit flrfs_operations_t(const fs_operations_ptr_t& host) : m_host(host) {}

    static std::string GetScheme();
    static bool IsFlrFsPath(const std::string& path);
    // "Path is not an FLR FS path." for another scheme; "No suitable mapping rule was found for a
    // given path." when no rule maps it.
    static std::string MapToRealPath(const std::string& path);

    // Follows one symbolic link: an absolute target is mapped, a relative one is taken from the
    // link's folder in the mounted view, mapped again, and refused when it climbs out of the view.
    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) override;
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
    // The host's answer for the real path, with an absolute POSIX target mapped like a path.
    bool TryGetSymLinkInfo(const std::string& path, CSymlinkData& link) override;
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;

private:
    fs_operations_ptr_t m_host;
};

}  // namespace fslib
