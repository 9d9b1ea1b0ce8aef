/*
 * Serves NFS paths through a local mount of the share: MapPath turns a share path into a local one
 * and the call is then passed to an inner hostfs_operations_t. The mapping relies on a lookup
 * function given at construction, so where mount points come from can be exchanged. MergePath
 * works on the share form alone and needs no mount. The factory at the end creates these
 * operations only when a path mapping has been set.
 */
#include "fs/hostfs/mount_hostfs_operations.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "fs/log/fs_log_section.h"
#include "nfs/nfs_vi_path.h"
#include "options/context/common_lib_ctx.h"
#include "os/paths/path_text.h"

namespace fslib::hostfs {

namespace {

// Characters cut from the front of a sub path before it is joined to its base.
constexpr const char* kMergeTrimmedNfs = "\\/|";

::nfs::nfs_vi_path_ptr_t ParseNfsPath(const std::string& path, bool linkForm) {
    // The two forms have separate parsers, and linkForm, fixed when the object is built, decides
    // which one reads the paths.
    return linkForm ? ::nfs::CNfsViPath::FromViPath(path) : ::nfs::CNfsViPath::FromHostPath(path);
}

}  // namespace

mount_point_lookup_t ProcessMountPointLookup() {
    // The context is fetched on each call and not when the function is made, so a lookup sees the
    // mapping as it is at that moment.
    return [](const std::string& sharePath) {
        return CCommonLibCtx::Instance()->GetNativeLinuxMountPoint(sharePath);
    };
}

// The inner operations are created with logging switched on.
mount_hostfs_operations_t::mount_hostfs_operations_t(bool linkForm, mount_point_lookup_t lookup)
    : m_inner(true), m_linkForm(linkForm), m_lookup(std::move(lookup)) {}

// Splits the path into share and remainder, looks up where the share is mounted and appends the
// remainder to that folder. Throws when no mount is found, so no operation falls back to the
// unmapped path.
std::string mount_hostfs_operations_t::MapPath(const std::string& path) const {
    const ::nfs::nfs_vi_path_ptr_t parsed = ParseNfsPath(path, m_linkForm);
    // Nothing is put between scheme and host, so a separator there has to be part of the scheme.
    // Host "h" and mount "/m" end the text as "h:/m", which must match what the lookup knows.
    const std::string sharePath =
        FormatMessage("%1%2:%3", parsed->GetScheme(), parsed->GetHost(), parsed->GetMount());
    fs_section.Message(FormatMessage("Trying to open linux direct nfs disk, path: %1", sharePath));
    const std::string local = m_lookup(sharePath);
    // The lookup reports an unknown share by returning its argument unchanged.
    if (local == sharePath)
        throw exc::runtime_exc_t(
            FormatMessage("Failed to find native linux mount path for NFS: %1", sharePath));
    return util::PathCombine(local, parsed->GetDisk());
}

file_rstream_ptr_t mount_hostfs_operations_t::OpenFile4Read(const std::string& path) {
    return m_inner.OpenFile4Read(MapPath(path));
}

file_rstream_ptr_t mount_hostfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
    return m_inner.OpenFile4ReadWithoutWriteShare(MapPath(path));
}

// The path is mapped first, so an unknown share is reported before the inner object refuses disk
// operations.
file_rstream_ptr_t mount_hostfs_operations_t::OpenDisk4Read(const std::string& path) {
    return m_inner.OpenDisk4Read(MapPath(path));
}

file_wstream_ptr_t mount_hostfs_operations_t::OpenFile4Write(const std::string& path, stream_size_t length) {
    return m_inner.OpenFile4Write(MapPath(path), length);
}

file_async_read_handle_ptr_t mount_hostfs_operations_t::OpenFile4ReadAsync(
    const std::string& path, const async_read_ctx_ptr_t& context) {
    return m_inner.OpenFile4ReadAsync(MapPath(path), context);
}

file_async_read_handle_ptr_t mount_hostfs_operations_t::OpenFile4ReadAsyncWithoutWriteShare(
    const std::string& path, const async_read_ctx_ptr_t& context) {
    return m_inner.OpenFile4ReadAsyncWithoutWriteShare(MapPath(path), context);
}

file_wstream_ptr_t mount_hostfs_operations_t::CreateNewFile(const std::string& path,
                                                            stream_size_t initialSize, bool overwrite) {
    return m_inner.CreateNewFile(MapPath(path), initialSize, overwrite);
}

// Takes no path and so answers without a mount.
bool mount_hostfs_operations_t::IsAsyncIoSupported() {
    return m_inner.IsAsyncIoSupported();
}

bool mount_hostfs_operations_t::IsFileAsyncReadSupported(const std::string& path) {
    return m_inner.IsFileAsyncReadSupported(MapPath(path));
}

void mount_hostfs_operations_t::CreateDir(const std::string& path) {
    m_inner.CreateDir(MapPath(path));
}

void mount_hostfs_operations_t::DeleteDir(const std::string& path, bool recursive) {
    m_inner.DeleteDir(MapPath(path), recursive);
}

bool mount_hostfs_operations_t::IsObjectExist(const std::string& path) {
    return m_inner.IsObjectExist(MapPath(path));
}

void mount_hostfs_operations_t::DeleteFile(const std::string& path) {
    m_inner.DeleteFile(MapPath(path));
}

// Both names are mapped before anything is renamed; the new one goes first, so it is the one
// reported if neither share is mounted.
void mount_hostfs_operations_t::RenameFile(const std::string& currentPath, const std::string& newPath) {
    const std::string to = MapPath(newPath);
    m_inner.RenameFile(MapPath(currentPath), to);
}

backup_media_ptr_t mount_hostfs_operations_t::GetBackupMedia() {
    return m_inner.GetBackupMedia();
}

util::CFileInfo mount_hostfs_operations_t::GetFileMetadata(const std::string& path, uint32_t selector) {
    return m_inner.GetFileMetadata(MapPath(path), selector);
}

// Mapping runs outside the inner call: an unknown share throws here, while a failure to apply the
// metadata is logged by the inner object.
void mount_hostfs_operations_t::SetFileMetadata(const util::CFileInfo& info, const std::string& path) {
    m_inner.SetFileMetadata(info, MapPath(path));
}

bool mount_hostfs_operations_t::TryGetSymLinkInfo(const std::string& path, CSymlinkData& link) {
    return m_inner.TryGetSymLinkInfo(MapPath(path), link);
}

// The target is mapped as well, so the stored link leads to a local path. It must therefore be an
// NFS path on a known mount; a relative target is handed to the same parser.
void mount_hostfs_operations_t::CreateSymLink(const std::string& path, const CSymlinkData& link) {
    const CSymlinkData mapped(CSymlinkData::kPosixFileLink, MapPath(link.GetPosixTarget()));
    m_inner.CreateSymLink(MapPath(path), mapped);
}

util::file_info_list_t mount_hostfs_operations_t::EnumerateDirectoryContent(const std::string& path) {
    return m_inner.EnumerateDirectoryContent(MapPath(path));
}

// Returns a path in share form, which can be given to the other methods and is mapped there. The
// traversal check comes first, so a refused sub path is never parsed or joined.
std::string mount_hostfs_operations_t::MergePath(const std::string& basePath, const std::string& subPath) {
    if (CCommonLibCtx::HasPathTraversal(subPath))
        throw exc::runtime_exc_t(
            FormatMessage("Failed to merge paths: sub path [%1] leads out of its base path.", subPath));
    // Only the front is trimmed: "/|a/b" becomes "a/b". A sub path made up of separators alone
    // gives npos and counts as empty, and the result is then the base itself.
    const size_t subBegin = subPath.find_first_not_of(kMergeTrimmedNfs);
    const std::string sub = subBegin == std::string::npos ? std::string() : subPath.substr(subBegin);
    const ::nfs::nfs_vi_path_ptr_t base = ParseNfsPath(basePath, m_linkForm);
    return sub.empty() ? base->ToPath() : base->GetChild(sub)->ToPath();
}

file_item_ptr_t mount_hostfs_operations_t::CreateNewFileItem(const std::string& path) {
    return m_inner.CreateNewFileItem(MapPath(path));
}

void mount_hostfs_operations_t::CreateEmptyFileItem(const std::string& path) {
    m_inner.CreateEmptyFileItem(MapPath(path));
}

file_item_ptr_t mount_hostfs_operations_t::OpenFileItem4Read(const std::string& path) {
    return m_inner.OpenFileItem4Read(MapPath(path));
}

file_item_ptr_t mount_hostfs_operations_t::OpenFileItem4Write(const std::string& path) {
    return m_inner.OpenFileItem4Write(MapPath(path));
}

}  // namespace fslib::hostfs

namespace fslib::nfs {

// Ignores the parameters. Without a mapping creation fails right away, not at the first file
// operation, and the objects made here read paths in link form.
fs_operations_ptr_t CNfsFsOperationsFactory::Create(const SFsOperationsParams&) {
    if (!CCommonLibCtx::Instance()->IsLinuxPathsMappingSet())
        throw exc::runtime_exc_t("Failed to find native linux mount path for NFS");
    return boost::make_shared<hostfs::mount_hostfs_operations_t>(true);
}

}  // namespace fslib::nfs
