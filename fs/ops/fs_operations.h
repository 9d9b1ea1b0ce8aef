#pragma once

#include <cstdint>
#include <string>

#include "fs/ops/file_async_read_handle.h"
#include "fs/ops/fs_types.h"
#include "fs/symlink/symlink_data.h"
#include "os/fileinfo/file_info.h"

namespace fslib {

// The one interface through which every file system is reached. Paths are UTF-8 texts in the form
// that the back-end understands. Failures are exceptions of the exc family; results report no
// failure except where an operation says so. Each back-end says which threads may call it and what
// it locks; the interface itself has no state.
//
// Operations marked "default" have a body here: the asynchronous ones and the directory, merge
// and file-item operations throw exc::CNotImplExc "Method fs_operations_t::<operation> is not
// implemented."; every other operation is the back-end's own.
class fs_operations_t {
public:
    virtual ~fs_operations_t() = default;

    // An existing file for sequential or positioned reading.
    virtual file_rstream_ptr_t OpenFile4Read(const std::string& path) = 0;
    // As OpenFile4Read, asking that nobody else may write the file meanwhile.
    virtual file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) = 0;
    // A disk device for reading; file-only back-ends refuse.
    virtual file_rstream_ptr_t OpenDisk4Read(const std::string& path) = 0;
    // An existing file for incremental update; length is the length the file must have.
    virtual file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) = 0;
    // Default: not implemented. Called only after IsFileAsyncReadSupported answered true.
    virtual file_async_read_handle_ptr_t OpenFile4ReadAsync(const std::string& path,
                                                            const async_read_ctx_ptr_t& context);
    // Default: not implemented.
    virtual file_async_read_handle_ptr_t OpenFile4ReadAsyncWithoutWriteShare(
        const std::string& path, const async_read_ctx_ptr_t& context);
    // Creates a file of the initial size and opens it for writing; an existing file fails unless
    // overwrite is set.
    virtual file_wstream_ptr_t CreateNewFile(const std::string& path, stream_size_t initialSize,
                                             bool overwrite) = 0;
    // Default: false.
    virtual bool IsAsyncIoSupported();
    // Default: false.
    virtual bool IsFileAsyncReadSupported(const std::string& path);
    // Creates the directory, with its missing parents where the back-end has directories.
    virtual void CreateDir(const std::string& path) = 0;
    // Default: not implemented.
    virtual void RemoveDirRecursive(const std::string& path);
    // Default: DeleteFile on the same path; the flag is not looked at.
    virtual void DeleteDir(const std::string& path, bool recursive);
    virtual bool IsObjectExist(const std::string& path) = 0;
    virtual void DeleteFile(const std::string& path) = 0;
    // Whether RenameFile may be called.
    virtual bool IsRenameSupported() = 0;
    virtual void RenameFile(const std::string& currentPath, const std::string& newPath) = 0;
    virtual backup_media_ptr_t GetBackupMedia() = 0;
    // The selector chooses which parts are read; its values are the back-end's.
    virtual util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) = 0;
    virtual void SetFileMetadata(const util::CFileInfo& info, const std::string& path) = 0;
    // Fills the record and answers true for a link that could be read; false, the record
    // untouched, for no link, an unreadable one, or a back-end without links.
    virtual bool TryGetSymLinkInfo(const std::string& path, CSymlinkData& link) = 0;
    virtual void CreateSymLink(const std::string& path, const CSymlinkData& link) = 0;
    // Default: not implemented. Every entry directly inside the directory, without "." and "..".
    virtual util::file_info_list_t EnumerateDirectoryContent(const std::string& path);
    // Default: not implemented. The two parts joined into one path of the back-end's form.
    virtual std::string MergePath(const std::string& basePath, const std::string& subPath);
    // Default: not implemented. Creates a file and opens it as a file item.
    virtual file_item_ptr_t CreateNewFileItem(const std::string& path);
    // Default: not implemented. Creates an empty file and closes it at once.
    virtual void CreateEmptyFileItem(const std::string& path);
    // Default: not implemented. An existing file as a read-only item.
    virtual file_item_ptr_t OpenFileItem4Read(const std::string& path);
    // Default: not implemented. An existing file as a writable item.
    virtual file_item_ptr_t OpenFileItem4Write(const std::string& path);
};

}  // namespace fslib
