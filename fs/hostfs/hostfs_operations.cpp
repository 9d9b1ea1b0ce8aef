/*
 * Turns a given path into a host file name and hands it to the host's file functions, streams and
 * file items. A method that touches the host by path strips the scheme once, through
 * HostLocalPath, and the helpers behind it expect the stripped form. Opening for reading goes
 * through two local helpers that pick a retrying or a plain reader from the path. Metadata travels
 * in a CFileInfo record, which GetFileMetadata and the directory listing fill and SetFileMetadata
 * applies. The flags and the copy source are read without a lock, so they must be set before the
 * operations run.
 */
#include "fs/hostfs/hostfs_operations.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/no_case.h"
#include "fs/hostfs/hostfs_backup_media.h"
#include "fs/hostfs/hostfs_file_async_read_handle.h"
#include "fs/hostfs/hostfs_file_item.h"
#include "fs/hostfs/hostfs_file_stream.h"
#include "fs/hostfs/retryable/retryable_file_async_read_handle.h"
#include "fs/hostfs/retryable/retryable_file_rstream.h"
#include "fs/log/fs_log_section.h"
#include "fs/path/fs_path.h"
#include "options/context/common_lib_ctx.h"
#include "os/acl/linux_acl.h"
#include "os/paths/directories.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_text.h"
#include "os/paths/path_utils.h"
#include "posix/async/async_io_availability.h"
#include "posix/files/directory_reader.h"

namespace fslib::hostfs {

namespace {

// Selectors of GetFileMetadata.
constexpr uint32_t kMetadataWithoutSecurity = 0;
constexpr uint32_t kSecurityOnly = 1;

// What MergePath trims from the inner ends of its two parts.
constexpr const char* kMergeTrimmed = "\\/|";

// Expects a stripped path, because the network test looks at how the path begins and a scheme in
// front would hide the backslashes. With 3 retries 10000 ms apart, a share that stays away can
// cost a caller about 30 seconds of waiting.
file_rstream_ptr_t OpenReadStream(const std::string& path, bool withoutWriteShare) {
    if (util::IsLongPath(path))
        return boost::make_shared<retryable::CRetryableFileRstream>(path, withoutWriteShare,
                                                                    kNetworkRetryCount, kNetworkRetryDelayMs);
    return boost::make_shared<hostfs_file_rstream_t>(path, withoutWriteShare);
}

// Makes the same choice as OpenReadStream; the caller's context goes unchanged to whichever handle
// is made.
file_async_read_handle_ptr_t OpenAsyncReadHandle(const std::string& path, bool withoutWriteShare,
                                                 const async_read_ctx_ptr_t& context) {
    if (util::IsLongPath(path))
        return boost::make_shared<retryable::CRetryableFileAsyncReadHandle>(
            path, withoutWriteShare, context, kNetworkRetryCount, kNetworkRetryDelayMs);
    return boost::make_shared<CHostfsFileAsyncReadHandle>(path, withoutWriteShare, context);
}

}  // namespace

std::string HostLocalPath(const std::string& path) {
    // Built once, on the first call; C++ makes this initialisation safe when several threads
    // arrive together.
    static const std::string prefix = CFsPath::GetDefaultScheme() + CFsPath::GetSchemeDelimiter();
    return StartsWithNoCase(path, prefix) ? path.substr(prefix.size()) : path;
}

hostfs_operations_t::hostfs_operations_t(bool logging) : m_logging(logging) {}

hostfs_operations_t::hostfs_operations_t(const SFsOperationsParams& params)
    : hostfs_operations_t(params.logOperations) {}

void hostfs_operations_t::SetUseExistingFiles(bool useExisting) {
    fs_section.Message(
        FormatMessage("HostFS: using existing files instead of creating new: %1.", useExisting ? 1 : 0));
    m_useExistingFiles = useExisting;
}

file_rstream_ptr_t hostfs_operations_t::OpenFile4Read(const std::string& path) {
    return OpenReadStream(HostLocalPath(path), false);
}

file_rstream_ptr_t hostfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
    return OpenReadStream(HostLocalPath(path), true);
}

file_rstream_ptr_t hostfs_operations_t::OpenDisk4Read(const std::string& path) {
    throw exc::runtime_exc_t(FormatMessage("HostFS doesn't support disk operations. Disk path: [%1].", path));
}

// The reuse flag and the copy source have no effect here; CreateNewFile alone reads them.
file_wstream_ptr_t hostfs_operations_t::OpenFile4Write(const std::string& path, stream_size_t length) {
    return hostfs_file_wstream_t::OpenForUpdate(HostLocalPath(path), length);
}

file_async_read_handle_ptr_t hostfs_operations_t::OpenFile4ReadAsync(const std::string& path,
                                                                     const async_read_ctx_ptr_t& context) {
    return OpenAsyncReadHandle(HostLocalPath(path), false, context);
}

file_async_read_handle_ptr_t hostfs_operations_t::OpenFile4ReadAsyncWithoutWriteShare(
    const std::string& path, const async_read_ctx_ptr_t& context) {
    return OpenAsyncReadHandle(HostLocalPath(path), true, context);
}

file_wstream_ptr_t hostfs_operations_t::CreateNewFile(const std::string& path, stream_size_t initialSize,
                                                      bool overwrite) {
    // Both settings are taken at the moment of this call, so a later change does not reach a
    // stream already created.
    return hostfs_file_wstream_t::CreateNew(HostLocalPath(path), initialSize, overwrite, m_useExistingFiles,
                                            m_logging, m_copySource);
}

bool hostfs_operations_t::IsAsyncIoSupported() {
    return io::async::IsAsyncIoEnabled();
}

bool hostfs_operations_t::IsFileAsyncReadSupported(const std::string& path) {
    return io::async::IsFileAsyncIoSupported(HostLocalPath(path));
}

void hostfs_operations_t::CreateDir(const std::string& path) {
    // The creation stops at the last separator: the appended one makes the path itself a folder.
    util::CreateDirectoryRecursive(util::PathCombine(HostLocalPath(path), std::string()));
}

void hostfs_operations_t::RemoveDirRecursive(const std::string& path) {
    util::RemoveDirectoryRecursive(HostLocalPath(path));
}

// The emptiness test is all that sets the two modes apart: once it passes, or is skipped for
// recursive, the same recursive removal runs.
void hostfs_operations_t::DeleteDir(const std::string& path, bool recursive) {
    const std::string local = HostLocalPath(path);
    if (!recursive && !util::IsDirectoryEmpty(local))
        throw exc::runtime_exc_t(FormatMessage("Folder [%1] is not empty", local));
    util::RemoveDirectoryRecursive(local);
}

bool hostfs_operations_t::IsObjectExist(const std::string& path) {
    return util::fs_exists(HostLocalPath(path));
}

void hostfs_operations_t::DeleteFile(const std::string& path) {
    util::fs_remove(HostLocalPath(path));
}

// The two paths are stripped separately, so one may carry the scheme and the other not.
void hostfs_operations_t::RenameFile(const std::string& currentPath, const std::string& newPath) {
    CPathUtils::Rename(HostLocalPath(currentPath), HostLocalPath(newPath));
}

backup_media_ptr_t hostfs_operations_t::GetBackupMedia() {
    return boost::make_shared<hostfs_backup_media_t>();
}

util::CFileInfo hostfs_operations_t::GetFileMetadata(const std::string& hostPath, uint32_t selector) {
    const std::string path = HostLocalPath(hostPath);
    util::CFileInfo info;
    // Returns before the entry itself is read, so the other fields of the record keep their
    // defaults and a missing path does not reach the throwing step below.
    if (selector == kSecurityOnly) {
        info.FileMeta.SecurityDescriptor = util::GetFileSecurity(path);
        return info;
    }
    try {
        info = util::CFileInfo::FromPath(path, true);
    } catch (const std::exception& e) {
        // Without the entry's basic data the record is useless, so this failure goes to the
        // caller, unlike the ACL failure below.
        exc::RethrowWithTrace("Failed to get file info for file  [%1].", path, e);
    }
    // Linux keeps no ACL on a symbolic link itself, so a link's record keeps its default one.
    if (!info.IsSymLink()) {
        try {
            info.FileMeta.Acl = linuxacl::ReadAcl(path);
        } catch (const std::exception& e) {
            fs_section.Warning(FormatMessage("Failed to get Acl for file [%1].", path), e);
            info.FileMeta.Acl = CPosixAclValue();
        }
    }
    // Selector 1 has already returned, so 0 skips this step and a value such as 2 gets the entry,
    // its ACLs and the descriptor.
    if (selector != kMetadataWithoutSecurity) info.FileMeta.SecurityDescriptor = util::GetFileSecurity(path);
    return info;
}

void hostfs_operations_t::SetFileMetadata(const util::CFileInfo& info, const std::string& hostPath) {
    const std::string path = HostLocalPath(hostPath);
    try {
        // The mode has to be set before the ACLs: on Linux, changing the mode of a file that has
        // an ACL also rewrites the ACL's mask. One try covers all three steps, so what was applied
        // before a failure stays in place.
        info.ApplyMetadata(path);
        // GetFileMetadata leaves the descriptor unfilled for selector 0; an empty one is skipped
        // and the file keeps what it has.
        if (!info.FileMeta.SecurityDescriptor.empty())
            util::SetFileSecurity(path, info.FileMeta.SecurityDescriptor);
        if (!info.IsSymLink()) linuxacl::WriteAcl(path, info.FileMeta.Acl);
    } catch (const std::exception& e) {
        fs_section.Warning(FormatMessage("Failed to set metadata for file [%1].", path), e);
    }
}

// An invalid link and a failed read both give false, and the caller's link is then left untouched
// because the result is built in a local first.
bool hostfs_operations_t::TryGetSymLinkInfo(const std::string& path, CSymlinkData& link) {
    try {
        CSymlinkData found = CSymlinkData::FromPath(HostLocalPath(path));
        if (!found.IsValid()) return false;
        link = std::move(found);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void hostfs_operations_t::CreateSymLink(const std::string& path, const CSymlinkData& link) {
    // Only the place of the new link is stripped; the link data is passed on as it is.
    link.CreateLink(HostLocalPath(path));
}

// Takes a path that is already stripped and joined. An exception thrown from an override costs
// just that one entry, since the caller catches it per name.
util::CFileInfo hostfs_operations_t::DescribeEntry(const std::string& fullPath) {
    return util::CFileInfo::FromPath(fullPath, false);
}

// Lists one level, with two layers of error handling. If "b" of "a", "b" and "c" cannot be
// described, "a" and "c" are still returned; if opening or reading the directory fails, the
// entries gathered so far are dropped and the error goes up.
util::file_info_list_t hostfs_operations_t::EnumerateDirectoryContent(const std::string& hostPath) {
    const std::string path = HostLocalPath(hostPath);
    util::file_info_list_t entries;
    try {
        // Next both returns a name and moves on, hence the empty loop step; call it once per
        // round.
        for (posix::CDirectoryReader reader(path); !reader.IsEnd();) {
            const std::string name = reader.Next();
            // These name the directory itself and its parent; a caller that descends into the
            // entries would never finish.
            if (name == "." || name == "..") continue;
            const std::string fullPath = util::PathCombine(path, name);
            try {
                entries.push_back(DescribeEntry(fullPath));
            } catch (const std::exception& e) {
                fs_section.Warning(FormatMessage("Failed to get info for item [%1]", fullPath), e);
            }
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to enumerate directory content [%1]", path, e);
    }
    return entries;
}

std::string hostfs_operations_t::MergePath(const std::string& basePath, const std::string& subPath) {
    // Runs on the untrimmed sub path, before anything is joined; the base path is not tested.
    if (CCommonLibCtx::HasPathTraversal(subPath))
        throw exc::runtime_exc_t(
            FormatMessage("Failed to merge paths: sub path [%1] leads out of its base path.", subPath));
    const size_t baseEnd = basePath.find_last_not_of(kMergeTrimmed);
    const std::string base = baseEnd == std::string::npos ? std::string() : basePath.substr(0, baseEnd + 1);
    const size_t subBegin = subPath.find_first_not_of(kMergeTrimmed);
    const std::string sub = subBegin == std::string::npos ? std::string() : subPath.substr(subBegin);
    return util::PathCombine(base, sub, util::g_pathSeparator);
}

file_item_ptr_t hostfs_operations_t::CreateNewFileItem(const std::string& path) {
    // The qualifier is required: inside the class the bare name finds this method, which hides the
    // namespace function. The same holds for the three methods below.
    return hostfs::CreateNewFileItem(HostLocalPath(path), m_logging);
}

void hostfs_operations_t::CreateEmptyFileItem(const std::string& path) {
    hostfs::CreateEmptyFileItem(HostLocalPath(path), m_logging);
}

file_item_ptr_t hostfs_operations_t::OpenFileItem4Read(const std::string& path) {
    return hostfs::OpenFileItem4Read(HostLocalPath(path), m_logging);
}

file_item_ptr_t hostfs_operations_t::OpenFileItem4Write(const std::string& path) {
    return hostfs::OpenFileItem4Write(HostLocalPath(path), m_logging);
}

}  // namespace fslib::hostfs
