/*
 * Stands in front of another file system object and translates paths through the process-wide
 * context before passing calls on. Most operations on single files catch a failure and add a line
 * with the path the caller used; the directory, metadata and item operations let the inner failure
 * through unchanged. One of the opens and the merging of paths pass their arguments on
 * untranslated, and creating a link is refused without asking the inner object.
 */
#include "fs/relative/relative_fs_operations.h"

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "options/context/common_lib_ctx.h"

namespace fslib::relative {

namespace {

// Asks the context anew on each call, so nothing goes stale here when a prefix is registered
// later. A path the context leaves alone comes back unchanged and reaches the inner object as it
// was.
std::string Map(const std::string& path) {
    return CCommonLibCtx::Instance()->ResolvePath(path);
}

}  // namespace

file_rstream_ptr_t relative_fs_operations::OpenFile4Read(const std::string& path) {
    // The mapping is inside the try as well, so a path that cannot be resolved gets the same added
    // line as a failing open.
    try {
        return m_inner->OpenFile4Read(Map(path));
    } catch (const std::exception& e) {
        // Names the path as the caller wrote it, since the inner object has only seen the mapped
        // one. No return follows, so this relies on RethrowWithTrace always leaving by an
        // exception.
        exc::RethrowWithTrace("Failed to open file for read by relative path [%1].", path, e);
    }
}

file_rstream_ptr_t relative_fs_operations::OpenFile4ReadWithoutWriteShare(const std::string& path) {
    // The inner object has to understand the path by itself: a registered prefix arrives there as
    // plain text.
    return m_inner->OpenFile4ReadWithoutWriteShare(path);
}

file_rstream_ptr_t relative_fs_operations::OpenDisk4Read(const std::string& path) {
    try {
        return m_inner->OpenDisk4Read(Map(path));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to open disk for read by relative path [%1].", path, e);
    }
}

file_wstream_ptr_t relative_fs_operations::OpenFile4Write(const std::string& path, stream_size_t length) {
    try {
        return m_inner->OpenFile4Write(Map(path), length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to open file for write by relative path [%1].", path, e);
    }
}

file_wstream_ptr_t relative_fs_operations::CreateNewFile(const std::string& path, stream_size_t initialSize,
                                                         bool overwrite) {
    try {
        return m_inner->CreateNewFile(Map(path), initialSize, overwrite);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create new file by relative path [%1].", path, e);
    }
}

void relative_fs_operations::CreateDir(const std::string& path) {
    // No line is added on failure here, so the text of an inner failure can speak only of the
    // mapped location.
    m_inner->CreateDir(Map(path));
}

void relative_fs_operations::RemoveDirRecursive(const std::string& path) {
    m_inner->RemoveDirRecursive(Map(path));
}

void relative_fs_operations::DeleteDir(const std::string& path, bool recursive) {
    m_inner->DeleteDir(Map(path), recursive);
}

bool relative_fs_operations::IsObjectExist(const std::string& path) {
    try {
        return m_inner->IsObjectExist(Map(path));
    } catch (const std::exception& e) {
        // A check that fails is thrown on, not reported as false, so false comes only from the
        // inner object's own answer.
        exc::RethrowWithTrace("Failed to check whether the file exists using relative path [%1].", path, e);
    }
}

void relative_fs_operations::DeleteFile(const std::string& path) {
    try {
        m_inner->DeleteFile(Map(path));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to delete file by relative path [%1].", path, e);
    }
}

void relative_fs_operations::RenameFile(const std::string& currentPath, const std::string& newPath) {
    try {
        // Both names are mapped before the inner call, so a new name that cannot be resolved
        // leaves the file as it was.
        const std::string from = Map(currentPath);
        const std::string to = Map(newPath);
        m_inner->RenameFile(from, to);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to rename file by relative path [%1] to [%2].", currentPath, newPath,
                              e);
    }
}

util::CFileInfo relative_fs_operations::GetFileMetadata(const std::string& path, uint32_t selector) {
    return m_inner->GetFileMetadata(Map(path), selector);
}

void relative_fs_operations::SetFileMetadata(const util::CFileInfo& info, const std::string& path) {
    // Only the path argument is mapped; info is handed over exactly as given.
    m_inner->SetFileMetadata(info, Map(path));
}

void relative_fs_operations::CreateSymLink(const std::string& /*path*/, const CSymlinkData& /*link*/) {
    throw exc::runtime_exc_t("Not supported.");
}

util::file_info_list_t relative_fs_operations::EnumerateDirectoryContent(const std::string& path) {
    // The entries are returned as the inner object made them; nothing turns mapped locations back
    // into prefixed paths.
    return m_inner->EnumerateDirectoryContent(Map(path));
}

std::string relative_fs_operations::MergePath(const std::string& basePath, const std::string& subPath) {
    // The merged text can still carry the caller's prefix, which is then mapped by the operation
    // that uses it.
    return m_inner->MergePath(basePath, subPath);
}

file_item_ptr_t relative_fs_operations::CreateNewFileItem(const std::string& path) {
    return m_inner->CreateNewFileItem(Map(path));
}

void relative_fs_operations::CreateEmptyFileItem(const std::string& path) {
    m_inner->CreateEmptyFileItem(Map(path));
}

file_item_ptr_t relative_fs_operations::OpenFileItem4Read(const std::string& path) {
    return m_inner->OpenFileItem4Read(Map(path));
}

file_item_ptr_t relative_fs_operations::OpenFileItem4Write(const std::string& path) {
    return m_inner->OpenFileItem4Write(Map(path));
}

}  // namespace fslib::relative
