/*
 * Turns a status into an entry record and writes such a record out as XML attributes.
 * FillEntryInfo sets the type flags, directory and size first, because the subdirectory test, the
 * link resolution and the mode text that follow depend on them. For a link, ResolveLinkTarget can
 * set isDirectory from the target, so isLink and isDirectory may both be true. A directory that
 * cannot be opened leaves its errno in accessError, and the rest of the record is still filled.
 */
#include "fs/lindir/entry_info.h"

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/util/errno_keeper.h"
#include "fs/lindir/dir_ops.h"
#include "fs/lindir/mode_string.h"
#include "fs/lindir/name_cache.h"
#include "fs/lindir/pseudo_fs.h"
#include "fs/log/fs_log_section.h"
#include "options/context/common_lib_ctx.h"
#include "os/acl/linux_acl.h"
#include "os/paths/path_text.h"

namespace fslib::lindir {

namespace {

const char* BitText(bool value) {
    return value ? "1" : "0";
}

// has-subdirectories of a directory (or a link's target directory). A directory that cannot be
// searched records its errno instead of failing the whole fill.
void TestSubDirs(SEntryInfo& record, const std::string& path) {
    try {
        // When IsDirEmpty throws, this assignment does not happen and hasSubDirs keeps its earlier
        // value.
        record.hasSubDirs = !IsDirEmpty(path, true);
    } catch (const posix::errno_exc_t& e) {
        util::errno_keeper_t keep;
        record.accessError = e.GetErrno();
        fs_section.ErrorFmt("Problem with Search. %1", e.what());
    }
}

}  // namespace

// The directory keeps its closing "/": "/a/b/" gives "b" and "/a/", a bare "b" gives "b" and an
// empty directory, and "/" gives an empty name and "/".
void SplitPath(const std::string& path, std::string& name, std::string& directory) {
    size_t end = path.size();
    // A trailing "/" of a longer path is not a component of its own.
    if (end > 1 && path[end - 1] == '/') --end;
    // For an empty path end - 1 would wrap round to the largest size, so that case is answered
    // without a search.
    const size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    if (slash == std::string::npos) {
        name = path.substr(0, end);
        directory.clear();
        return;
    }
    name = path.substr(slash + 1, end - slash - 1);
    directory = path.substr(0, slash + 1);
}

// Needs isLink and directory to be set already. Each early return leaves isDirectory as it was,
// which is false for a link coming from FillEntryInfo.
void ResolveLinkTarget(SEntryInfo& record, int64_t linkSize, const std::string& fullPath) {
    // Some links, such as many under /proc, report a size of 0; their target is not read.
    if (!record.isLink || linkSize == 0) return;
    if (linkSize < 0) return;
    if (!ReadLinkTarget(fullPath, record.linkTarget, static_cast<uint64_t>(linkSize)) ||
        record.linkTarget.empty())
        return;
    // A relative target counts from the directory that holds the link, not from the working
    // directory of the process.
    const std::string target = record.linkTarget.front() == '/'
                                   ? record.linkTarget
                                   : util::JoinPathParts(record.directory, record.linkTarget, "/");
    struct stat status {};
    int error = 0;
    // A dangling link stops here with a warning but keeps its linkTarget. The target itself is not
    // followed, so a link to another link is not marked as a directory.
    if (!LstatItem(target, status, error)) return;
    record.isDirectory = S_ISDIR(status.st_mode);
    if (record.isDirectory) TestSubDirs(record, target);
}

void FillEntryInfo(SEntryInfo& record, const struct stat& status, const std::string& name,
                   const std::string& directory, const std::string& fullPath) {
    record.name = name;
    record.directory = directory;
    if (!record.directory.empty() && record.directory.back() != '/') record.directory += '/';
    record.uid = status.st_uid;
    record.gid = status.st_gid;
    record.size = static_cast<int64_t>(status.st_size);
    record.mtime = static_cast<int64_t>(status.st_mtim.tv_sec);
    // The type is one value within the mode and not a set of separate bits, so it is masked out
    // and compared whole: 040750 gives 040000, a directory.
    const mode_t type = status.st_mode & S_IFMT;
    record.isRegular = type == S_IFREG;
    record.isDirectory = type == S_IFDIR;
    record.isLink = type == S_IFLNK;
    record.isCharDevice = type == S_IFCHR;
    record.isBlockDevice = type == S_IFBLK;
    record.isFifo = type == S_IFIFO;
    record.isSocket = type == S_IFSOCK;
    // Both are cleared first because TestSubDirs writes hasSubDirs only on success and accessError
    // only on failure.
    record.hasSubDirs = false;
    record.accessError = 0;
    // Unless pseudo file systems are allowed, a directory on one is not scanned and keeps
    // hasSubDirs false.
    if (record.isDirectory && (IsPseudoFsAllowed() || !IsPseudoFsDevice(status)))
        TestSubDirs(record, fullPath);
    // For a link, the size in its own status is the length of the target's text, which sizes the
    // read buffer.
    ResolveLinkTarget(record, record.size, fullPath);
    if (!IsSpecialId(status.st_uid)) {
        record.userName = GetUserNameCached(status.st_uid, fullPath);
        record.groupName = GetGroupNameCached(status.st_gid, fullPath);
    }
    if (record.isLink) {
        // Links get this fixed text and return before the ACL lookup.
        record.modeText = "lrwxrwxrwx";
        return;
    }
    bool extendedAcl = false;
    try {
        extendedAcl = linuxacl::HasExtendedAcl(fullPath, status.st_mode);
    } catch (const std::exception&) {
        // A failed ACL lookup counts as no extended ACL, so it can affect the mode text but does
        // not end the fill.
        extendedAcl = false;
    }
    record.modeText = FormatModeString(status.st_mode, extendedAcl);
    record.rawMode = status.st_mode;
}

void SEntryInfo::Serialize(const xmlpp::CXmlNode& node) const {
    const auto context = CCommonLibCtx::Instance();
    if (context->IsLinuxPathsMappingSet()) {
        std::string mappedName;
        std::string mappedDirectory;
        // The whole path is mapped and then split again, so that both the name and the directory
        // come from the mapped path.
        SplitPath(context->GetSharePathForAbsolutePath(util::PathCombine(directory, name, "/")), mappedName,
                  mappedDirectory);
        node.SetAttribute("file_name", mappedName);
        node.SetAttribute("file_dir", mappedDirectory);
    } else {
        node.SetAttribute("file_name", name);
        node.SetAttribute("file_dir", directory);
    }
    node.SetAttribute("dir", BitText(isDirectory));
    node.SetAttribute("link", BitText(isLink));
    node.SetAttribute("is_reg", BitText(isRegular));
    node.SetAttribute("link_to", linkTarget);
    node.SetAttribute("has_sub_dirs", BitText(hasSubDirs));
    node.SetAttribute("user_name", userName);
    node.SetAttribute("group_name", groupName);
    node.SetAttribute("mode", modeText);
    node.SetAttributeUInt64("size", static_cast<uint64_t>(size));
    // Written as signed text, since a time before 1970 is negative and would turn into a huge
    // number as an unsigned attribute.
    node.SetAttribute("mtime", std::to_string(mtime));
    node.SetAttributeUInt64("uid", uid);
    node.SetAttributeUInt64("gid", gid);
    // This attribute and AclHash are left out when there is nothing to report, so a reader has to
    // accept their absence.
    if (accessError != 0) node.SetAttributeUInt64("AccessError", static_cast<uint64_t>(accessError));
    if (!aclHash.empty()) node.SetAttribute("AclHash", aclHash);
}

xmlpp::CXmlNode CreateListsElement(const xmlpp::CXmlDocument& document) {
    return document.GetDocumentNode().AddChildElement("lists");
}

}  // namespace fslib::lindir
