#include "fs/context/flrfs_operations.h"

#include <boost/make_shared.hpp>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "fs/context/fs_lib_context.h"
#include "fs/hostfs/hostfs_operations.h"
#include "fs/log/fs_log_section.h"
#include "fs/symlink/symlink_data.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace fslib {

namespace {

constexpr const char kFlrFsScheme[] = "FlrFS://";
// sizeof counts the closing zero, so 9 - 1 leaves the 8 characters that MapToRealPath cuts off.
constexpr size_t kFlrFsSchemeLength = sizeof(kFlrFsScheme) - 1;

// Because it is [[noreturn]], the methods that have a result can end in this call without a return
// statement.
[[noreturn]] void ReadOnly() {
    throw exc::runtime_exc_t("FLR FS is read-only platform.");
}

// The mounted path through the library context's table, with the lines the mapping writes.
std::string MapMountedPath(const std::string& mounted) {
    logging::trace_t trace(fs_section, "Using FLR context to map file path to real filesystem.");
    fs_section.Message(FormatMessage("Original file path (on mounted FS): '%1'.", mounted));
    std::string real;
    if (!CFsLibContext::Instance()->GetFLRContext()->MapPath(mounted, real))
        throw exc::runtime_exc_t("No suitable mapping rule was found for a given path.");
    fs_section.Message(FormatMessage("Mapped file path {on real FS}: '%1'.", real));
    trace.Leave();
    return real;
}

// A relative link target taken from the link's folder in the mounted view: "." and ".." are folded,
// and a target that climbs above the top of the view is refused.
std::string ResolveRelativeTarget(const std::string& linkPath, const std::string& target) {
    std::vector<std::string> parts;
    auto add = [&](const std::string& text) {
        size_t start = 0;
        // The <= gives the text after the last slash its own turn; when that is empty, substr at
        // text.size() is still allowed and the empty part is skipped.
        while (start <= text.size()) {
            const size_t end = std::min(text.find('/', start), text.size());
            const std::string part = text.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".") continue;
            if (part != "..") {
                parts.push_back(part);
                continue;
            }
            // Tested before each pop, since pop_back on an empty vector is undefined, and so that
            // a target which climbs out and comes back in is refused too.
            if (parts.empty())
                throw exc::runtime_exc_t("Link target [%1] of [%2] leaves the mounted file system.", target,
                                         linkPath);
            parts.pop_back();
        }
    };
    // Both calls fill the same parts, so the target goes on from the link's folder:
    // "/mnt/flr1/etc/link" leaves mnt, flr1, etc, and "../etc/./hosts" then drops etc and adds etc
    // and hosts, which gives "/mnt/flr1/etc/hosts".
    add(linkPath);
    if (!parts.empty()) parts.pop_back();  // the link's own name
    add(target);
    std::string resolved;
    for (const std::string& part : parts)
        resolved += "/" + part;
    // Link "/a/b" with target ".." folds to no parts at all, which stands for the top.
    return resolved.empty() ? "/" : resolved;
}

}  // namespace

flrfs_operations_t::flrfs_operations_t() : m_host(boost::make_shared<hostfs::hostfs_operations_t>(true)) {}

flrfs_operations_t::flrfs_operations_t(const SFsOperationsParams& /*params*/) : flrfs_operations_t() {}

std::string flrfs_operations_t::GetScheme() {
    return kFlrFsScheme;
}

bool flrfs_operations_t::IsFlrFsPath(const std::string& path) {
    return StartsWithNoCase(path, kFlrFsScheme);
}

std::string flrfs_operations_t::MapToRealPath(const std::string& path) {
    if (!IsFlrFsPath(path)) throw exc::runtime_exc_t("Path is not an FLR FS path.");
    return MapMountedPath(path.substr(kFlrFsSchemeLength));
}

file_rstream_ptr_t flrfs_operations_t::OpenFile4Read(const std::string& path) {
    std::string real = MapToRealPath(path);
    CSymlinkData link;
    // Takes the mounted path, not real, because TryGetSymLinkInfo checks the scheme and maps by
    // itself. When it returns false, real still holds the mapping of the path itself.
    if (TryGetSymLinkInfo(path, link)) {
        fs_section.Message(
            FormatMessage("File [%1] is a symbolic link. Link target: [%2].", real, link.ToString()));
        real = link.GetPosixTarget();
        // TryGetSymLinkInfo mapped an absolute target already; a relative one is the link's neighbour
        // in the mounted view, never a path of the process's working directory.
        if (real.empty() || real.front() != '/')
            real = MapMountedPath(ResolveRelativeTarget(path.substr(kFlrFsSchemeLength), real));
    }
    return m_host->OpenFile4Read(real);
}

file_rstream_ptr_t flrfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
    return OpenFile4Read(path);
}

file_rstream_ptr_t flrfs_operations_t::OpenDisk4Read(const std::string& /*path*/) {
    throw exc::runtime_exc_t("Disks are not supported by FLR FS platform.");
}

file_wstream_ptr_t flrfs_operations_t::OpenFile4Write(const std::string& /*path*/, stream_size_t /*length*/) {
    ReadOnly();
}

file_wstream_ptr_t flrfs_operations_t::CreateNewFile(const std::string& /*path*/,
                                                     stream_size_t /*initialSize*/, bool /*overwrite*/) {
    ReadOnly();
}

void flrfs_operations_t::CreateDir(const std::string& /*path*/) {
    ReadOnly();
}

bool flrfs_operations_t::IsObjectExist(const std::string& path) {
    return m_host->IsObjectExist(MapToRealPath(path));
}

void flrfs_operations_t::DeleteFile(const std::string& /*path*/) {
    ReadOnly();
}

void flrfs_operations_t::RenameFile(const std::string& /*currentPath*/, const std::string& /*newPath*/) {
    ReadOnly();
}

backup_media_ptr_t flrfs_operations_t::GetBackupMedia() {
    throw exc::runtime_exc_t("Not supported.");
}

util::CFileInfo flrfs_operations_t::GetFileMetadata(const std::string& path, uint32_t selector) {
    const std::string real = MapToRealPath(path);
    logging::cli_section.Message("<debug>: flrfs_operations_t::GetFileMetadata(): filePath = " + path +
                                 ", realPath = " + real);
    return m_host->GetFileMetadata(real, selector);
}

void flrfs_operations_t::SetFileMetadata(const util::CFileInfo& /*info*/, const std::string& /*path*/) {
    ReadOnly();
}

bool flrfs_operations_t::TryGetSymLinkInfo(const std::string& path, CSymlinkData& link) {
    const std::string real = MapToRealPath(path);
    logging::cli_section.Message("<debug>: flrfs_operations_t::TryGetSymLinkInfo(): path = " + path +
                                 ", realPath = " + real + ", linkContentsPath = " + link.ToString());
    if (!m_host->TryGetSymLinkInfo(real, link)) return false;
    if (!link.IsPosix()) return false;
    const std::string target = link.GetPosixTarget();
    // A relative target is handed back as stored, for the caller to resolve against the link's
    // folder. The empty test comes first because front() needs a character.
    if (target.empty() || target.front() != '/') return true;
    logging::cli_section.Message(
        "<debug>: flrfs_operations_t::TryGetSymLinkInfo(): util::str_is_starts_with(linkContentsPath, \"/\") "
        "== true");
    // Throws when no rule covers the target, so such a link ends in an exception, not in false.
    // OpenFile4Read tells a mapped target from a relative one by its leading slash, so the table
    // has to give real paths that start with "/".
    link.SetPosixTarget(MapMountedPath(target));
    logging::cli_section.Message(FormatMessage("Remapped link to path: [%1].", link.ToString()));
    return true;
}

void flrfs_operations_t::CreateSymLink(const std::string& /*path*/, const CSymlinkData& /*link*/) {
    ReadOnly();
}

}  // namespace fslib
