#include "os/paths/path_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <climits>
#include <sstream>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"
#include "os/fileinfo/file_info.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_text.h"
#include "os/paths/remove_tree.h"
#include "posix/files/checked_removal.h"
#include "posix/files/link_paths.h"
#include "posix/files/sys_calls.h"
#include "posix/files_access_check.h"

namespace {

void RequirePath(const std::string& path, const char* text = "Path is not set.") {
    if (path.empty()) throw exc::runtime_exc_t(text);
}

template <class Str>
void AppendPathT(Str& path, const Str& other) {
    using Ch = typename Str::value_type;
    if (path.empty()) {
        path = other;
        return;
    }
    if (other.empty()) return;
    std::size_t skip = 0;
    if (other[0] == Ch('.')) {
        if (other.size() >= 2 && other[1] == Ch('/')) skip = 2;
    } else if (other[0] == Ch('/')) {
        skip = 1;
    }
    if (skip == other.size()) return;
    if (path.back() != Ch('/')) path.push_back(Ch('/'));
    path.append(other, skip, Str::npos);
}

template <class Str>
void EnsureTrailingSeparatorT(Str& path) {
    using Ch = typename Str::value_type;
    if (path.empty() || path.back() != Ch('/')) path.push_back(Ch('/'));
}

}  // namespace

std::string CPathUtils::GetCurrentDirectory() {
    try {
        char buffer[4096];
        if (::getcwd(buffer, sizeof(buffer)) == nullptr) throw posix::errno_exc_t(errno);
        return buffer;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("%1: Unable to get current working directory.", CPathUtils::kClassName, e);
    }
}

bool CPathUtils::IsRelative(const std::string& path) {
    try {
        RequirePath(path, "Path is empty.");
        return path[0] != '/';
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to check path [%2] relativity.", CPathUtils::kClassName, path, e);
    }
}

void CPathUtils::CreateHardLink(const std::string& link, const std::string& target) {
    try {
        RequirePath(link, "Link filename is empty.");
        RequirePath(target, "Link target path is empty.");
        if (::link(target.c_str(), link.c_str()) != 0) throw posix::errno_exc_t(errno);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to create hard link [%2] with target [%3].", CPathUtils::kClassName,
                              link, target, e);
    }
}

void CPathUtils::CreateSymLink(const std::string& link, const std::string& target) {
    try {
        RequirePath(link, "Link filename is empty.");
        RequirePath(target, "Link target path is empty.");
        if (::symlink(target.c_str(), link.c_str()) != 0) throw posix::errno_exc_t(errno);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to create symbolic link [%2] with target [%3].",
                              CPathUtils::kClassName, link, target, e);
    }
}

void CPathUtils::Chmod(const std::string& path, uint32_t mode) {
    try {
        RequirePath(path);
        if (::chmod(path.c_str(), mode) != 0) throw posix::errno_exc_t(errno);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to do chmod [%2] for file [%3].", CPathUtils::kClassName,
                              ToOctalString(mode), path, e);
    }
}

void CPathUtils::Chown(const std::string& path, uint32_t uid, uint32_t gid) {
    try {
        RequirePath(path);
        if (::chown(path.c_str(), uid, gid) != 0) {
            throw posix::errno_exc_t(FormatMessage("Failed to change owner for directory: %1.", path), errno);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to change owner UID on [%2] and GID on [%3] for file [%4].",
                              CPathUtils::kClassName, uid, gid, path, e);
    }
}

void CPathUtils::Remove(const std::string& path, bool recursive) {
    try {
        RequirePath(path);
        if (recursive) {
            // Through descriptors, never following a link (remove_tree.h); the first entry that
            // cannot be removed ends the removal.
            util::RemoveTree(path, [](const std::string& entry, const std::exception& e) {
                exc::RethrowWithMessage("Failed to remove [%1]", entry, e);
            });
        } else {
            boost::filesystem::remove(path);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("%1: Failed to delete file or directory [%2].", CPathUtils::kClassName, path,
                                e);
    }
}

std::vector<std::string> CPathUtils::SplitPath(const std::string& path) {
    try {
        RequirePath(path, "Path is empty.");
        return CBasicString::Split(path, "/", true, true);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to split path [%2].", CPathUtils::kClassName, path, e);
    }
}

util::EFileType CPathUtils::GetType(const std::string& path) {
    try {
        return static_cast<util::EFileType>(util::CFileInfo::FromPath(path, false).FileType.value);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to get type of [%2].", CPathUtils::kClassName, path, e);
    }
}

bool CPathUtils::IsRegularFile(const std::string& path) {
    return GetType(path) == util::ftRegularFile;
}
bool CPathUtils::IsDirectory(const std::string& path) {
    return GetType(path) == util::ftDirectory;
}
bool CPathUtils::IsSymLink(const std::string& path) {
    return GetType(path) == util::ftSymLink;
}

std::string CPathUtils::RealPath(const std::string& path) {
    try {
        RequirePath(path);
        if (GetType(path) != util::ftSymLink) return path;
        char buffer[PATH_MAX + 1] = {};
        if (::realpath(path.c_str(), buffer) == nullptr) throw posix::errno_exc_t(errno);
        return buffer;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to read real path for [%2].", CPathUtils::kClassName, path, e);
    }
}

std::string CPathUtils::ReadLink(const std::string& path) {
    try {
        RequirePath(path);
        if (GetType(path) != util::ftSymLink) return path;
        return posix::ReadLink(path);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("%1: Failed to read link [%2].", CPathUtils::kClassName, path, e);
    }
}

std::string CPathUtils::ReadLinkRecursive(const std::string& path) {
    try {
        std::string current;
        for (const std::string& piece : CBasicString::Split(path, "/", true, true)) {
            const std::string previous = current;
            std::string candidate;
            if (current.empty() && piece.empty()) {
                candidate = "/";
            } else {
                candidate = current;
                AppendPath(candidate, piece);
            }
            if (!IsSymLink(candidate)) {
                current = candidate;
                continue;
            }
            const std::string target = ReadLink(candidate);
            if (!target.empty() && target[0] == '/') {
                current = target;
            } else {
                current = previous;
                AppendPath(current, target);
            }
        }
        return current;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("%1: Failed to read link [%2] recursive.", CPathUtils::kClassName, path, e);
    }
}

bool CPathUtils::Exists(const std::string& path) {
    try {
        RequirePath(path);
        security::CheckFilesAccess(util::str_t(path));
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return true;
        if (errno == ENOENT) return false;
        throw posix::errno_exc_t(errno);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to check whether [%2] exists.", CPathUtils::kClassName, path, e);
    }
}

namespace {

constexpr char kTargetExists[] = "Target path currently exist.";

// The rename where the file system cannot refuse to replace (EINVAL): the source is linked at the
// target, which refuses an entry there as the rename would, and its own name is removed once checked to
// name what was linked (posix::RemoveCheckedEntry). A folder cannot be linked: it is not renamed.
void RenameByLink(const std::string& source, const std::string& target) {
    struct stat entry {};
    if (::lstat(source.c_str(), &entry) != 0) throw posix::errno_exc_t(errno);
    if (S_ISDIR(entry.st_mode)) {
        posix::errno_exc_t refusal(EINVAL);
        refusal.AddMessage(FormatMessage(
            "The folder [%1] is not renamed to [%2]: the system refused a rename that replaces nothing "
            "there (the target lies inside the folder, or its file system cannot rename so), and a folder "
            "cannot be linked instead.",
            source, target));
        throw refusal;
    }
    if (::link(source.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error == EEXIST) throw exc::runtime_exc_t(kTargetExists);
        posix::errno_exc_t failure(error);
        failure.AddMessage(
            FormatMessage("The file system refuses to rename [%1] without replacing, and to link it at [%2].",
                          source, target));
        throw failure;
    }
    struct stat linked {};
    if (::lstat(target.c_str(), &linked) != 0) throw posix::errno_exc_t(errno);
    const posix::checked_removal_t removal = posix::RemoveCheckedEntry(source, [&](const struct stat& found) {
        return found.st_dev == linked.st_dev && found.st_ino == linked.st_ino;
    });
    switch (removal.outcome) {
        case posix::checked_removal_t::outcome_t::kNothing:
        case posix::checked_removal_t::outcome_t::kRemoved:
            return;
        case posix::checked_removal_t::outcome_t::kFailed: {
            posix::errno_exc_t failure(removal.error);
            failure.AddMessage(FormatMessage(
                "[%1] is linked at [%2], but its own name could not be removed: both names stay.",
                removal.aside.empty() ? source : removal.aside, target));
            throw failure;
        }
        case posix::checked_removal_t::outcome_t::kLeft:
            break;
    }
    throw exc::runtime_exc_t(FormatMessage(
        "Another entry took the path [%1] while it was renamed to [%2]: it stays%3, and [%2] names the "
        "file that stood at [%1].",
        source, target, removal.aside.empty() ? std::string() : FormatMessage(" at [%1]", removal.aside)));
}

}  // namespace

void CPathUtils::Rename(const std::string& source, const std::string& target) {
    try {
        if (source == target) return;
        if (!Exists(source)) throw exc::runtime_exc_t("Source path is not exist.");
        // The rename itself refuses an entry at the target, one that appears there meanwhile too.
        security::CheckFilesAccess(util::str_t(target));
        if (posix::SysCalls().renameNoReplace(source.c_str(), target.c_str()) == 0) return;
        const int error = errno;
        if (error == EEXIST) throw exc::runtime_exc_t(kTargetExists);
        if (error != EINVAL) throw posix::errno_exc_t(error);
        RenameByLink(source, target);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("%1: Failed to rename file from [%2] to [%3].", CPathUtils::kClassName,
                                source, target, e);
    }
}

std::string CPathUtils::GetFileName(const std::string& path) {
    const std::size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string CPathUtils::GetParentPath(const std::string& path, bool emptyWhenNone) {
    const std::size_t p = path.rfind('/');
    if (p == std::string::npos) return emptyWhenNone ? "" : ".";
    if (p == 0) return emptyWhenNone ? "" : "/";
    return path.substr(0, p);
}

std::pair<std::string, std::string> CPathUtils::SplitFileName(const std::string& path) {
    const std::size_t p = path.rfind('/');
    if (p == std::string::npos) return {std::string(), path};
    return {path.substr(0, p), path.substr(p + 1)};
}

void CPathUtils::AppendPath(std::string& path, const std::string& other) {
    AppendPathT(path, other);
}
void CPathUtils::AppendPath(std::wstring& path, const std::wstring& other) {
    AppendPathT(path, other);
}

std::string CPathUtils::JoinPath(const std::string& first, const std::string& second) {
    std::string joined = first;
    AppendPath(joined, second);
    return joined;
}

std::wstring CPathUtils::JoinPath(const std::wstring& first, const std::wstring& second) {
    std::wstring joined = first;
    AppendPath(joined, second);
    return joined;
}

void CPathUtils::EnsureTrailingSeparator(std::string& path) {
    EnsureTrailingSeparatorT(path);
}
void CPathUtils::EnsureTrailingSeparator(std::wstring& path) {
    EnsureTrailingSeparatorT(path);
}

bool CPathUtils::IsDirectoryEmpty(const std::string& path) {
    return boost::filesystem::directory_iterator(path) == boost::filesystem::directory_iterator();
}

std::string CPathUtils::FindCommandFullPath(const std::string& command,
                                            const boost::optional<std::vector<std::string>>& folders) {
    static const std::vector<std::string> kDefaultFolders = {"/usr/bin/", "/bin/", "/usr/local/bin/"};
    for (const std::string& folder : folders ? *folders : kDefaultFolders) {
        const std::string candidate = folder + command;
        try {
            if (util::fs_object_exists(candidate)) return candidate;
        } catch (const std::exception&) {
            // A folder that cannot be examined is passed over; the next one may hold the command.
        }
    }
    throw exc::runtime_exc_t("Failed to find command [%1] full path.", command);
}

namespace util {

std::string NumberToString(uint32_t value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace util
