// CPathUtils: directory creation, listing and copying.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <deque>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "core/text/number_text.h"
#include "core/util/scoped_fd.h"
#include "logging/log_section.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_utils.h"
#include "posix/files/copy_to_new_file.h"
#include "posix/files/nfs_retry.h"

namespace fs = boost::filesystem;

namespace {

constexpr uint32_t kDefaultMode = 0755;
constexpr uint32_t kSpecialBits = 07000;

// Advances a directory iteration. A directory that becomes unreadable or disappears while it is
// being read ends its iteration with a warning; any other error is thrown on.
void AdvanceTolerantly(fs::directory_iterator& it) {
    boost::system::error_code ec;
    it.increment(ec);
    if (!ec) return;
    if (ec.value() == EACCES || ec.value() == ENOENT) {
        logging::default_section.Warning(ec.message());
        it = fs::directory_iterator();
        return;
    }
    throw fs::filesystem_error("Failed to advance directory iteration", ec);
}

std::atomic<CPathUtils::BeforeMkdirHook> g_beforeMkdir{nullptr};

// Whether the two paths name one file or directory (links followed), however each is spelt: a copy
// onto itself has nothing to do.
bool NameOneEntry(const std::string& one, const std::string& other) {
    if (one == other) return true;
    struct stat a {};
    struct stat b {};
    return posix::NfsRetry::stat(one.c_str(), &a) == 0 && posix::NfsRetry::stat(other.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the target's entry itself (a link is not followed) is the file the source names (links
// followed): a copy onto another name of its source has nothing to do, and one onto a link is made in
// the link's place.
bool NameSourceFile(const std::string& source, const std::string& target) {
    if (source == target) return true;
    struct stat a {};
    struct stat b {};
    return posix::NfsRetry::stat(source.c_str(), &a) == 0 &&
           posix::NfsRetry::lstat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A directory told by its device and inode, whatever names, links or mounts lead to it: a bind mount
// of a folder shows that folder's own identity.
using folder_identity_t = std::pair<dev_t, ino_t>;

std::optional<folder_identity_t> IdentityOf(const std::string& path,
                                            int (*statCall)(const char*, struct stat*)) {
    struct stat st {};
    if (statCall(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return folder_identity_t{st.st_dev, st.st_ino};
}

// The identities of the source and of every directory below it, links not followed (as the copy
// walks it); a folder that cannot be read is left out here, and the copy names it when it reaches it.
std::set<folder_identity_t> TreeFolders(const std::string& source) {
    std::set<folder_identity_t> folders;
    std::deque<std::string> queue{source};
    while (!queue.empty()) {
        const std::string directory = queue.front();
        queue.pop_front();
        const std::optional<folder_identity_t> identity = IdentityOf(directory, posix::NfsRetry::stat);
        if (!identity || !folders.insert(*identity).second) continue;
        boost::system::error_code ec;
        for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
            boost::system::error_code kind;
            if (fs::is_directory(it->symlink_status(kind)) && !kind) queue.push_back(it->path().string());
        }
    }
    return folders;
}

// Whether the directory at target, or the place it would be made, lies inside the tree of source:
// it, or one of its physical ancestors, is a directory of the tree, told by device and inode however
// the paths are spelt, linked or mounted (a bind mount of a folder of the tree escapes any comparison
// of paths). A copy there would copy what it makes, a level deeper each time.
bool LiesInsideTree(const std::string& source, const std::string& target) {
    const std::set<folder_identity_t> tree = TreeFolders(source);
    if (tree.empty()) return false;
    boost::system::error_code ec;
    // Not normalised by its spelling: ".." after a link leaves the directory the link leads to.
    fs::path existing = fs::absolute(target);
    while (!fs::exists(existing, ec) && existing.has_parent_path())
        existing = existing.parent_path();
    const fs::path real = fs::canonical(existing, ec);
    if (ec) return false;
    for (fs::path ancestor = real; !ancestor.empty(); ancestor = ancestor.parent_path()) {
        const std::optional<folder_identity_t> identity =
            IdentityOf(ancestor.string(), posix::NfsRetry::stat);
        if (identity && tree.count(*identity) != 0) return true;
        if (!ancestor.has_parent_path() || ancestor == ancestor.parent_path()) break;
    }
    return false;
}

void ChmodDescriptor(int fd, const std::string& path, uint32_t mode) {
    try {
        if (::fchmod(fd, mode) != 0) throw posix::errno_exc_t(errno);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to do chmod [%2] for file [%3].", CPathUtils::kClassName,
                              ToOctalString(mode), path, e);
    }
}

void WarnEnumerationFailure(const std::string& directory, const std::exception& e) {
    logging::default_section.Warning(
        FormatMessage("%1: Failed to enumerate directory: [%2].", CPathUtils::kClassName, directory), e);
}

}  // namespace

void CPathUtils::CreateDirectory(const std::string& path, bool parents, uint32_t mode,
                                 std::list<std::string>* created) {
    try {
        if ((mode & 0002) != 0) {
            logging::default_section.Info("Create directory with permission allow to write for other.");
        }
        if (path.empty()) throw exc::runtime_exc_t("Path is not set.");
        if (Exists(path)) return;
        if (parents) {
            const std::string parent = GetParentPath(path, false);
            if (!parent.empty()) CreateDirectory(parent, true, mode, created);
            CreateDirectory(path, false, mode, created);
            return;
        }
        if (BeforeMkdirHook hook = g_beforeMkdir.load()) hook(path);
        if (::mkdir(path.c_str(), mode) != 0) {
            // Whatever appeared there since the existence check is left alone like any existing
            // entry: it may be a link planted to have its target's mode changed.
            if (errno == EEXIST) return;
            throw posix::errno_exc_t(FormatMessage("Unable to create directory [%1].", path), errno);
        }
        if (created != nullptr) created->push_back(path);
        // mkdir applies the process's file-creation mask; the directory gets exactly the mode asked
        // for. Changed through a descriptor of the directory made here, never through a link that
        // replaced it meanwhile.
        const util::CScopedFd directory(
            ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory.IsOpen())
            throw posix::errno_exc_t(FormatMessage("Unable to open created directory [%1].", path), errno);
        try {
            ChmodDescriptor(directory.Get(), path, mode);
        } catch (const std::exception& e) {
            if ((mode & kSpecialBits) == 0) throw;
            logging::default_section.Warning(e);
            ChmodDescriptor(directory.Get(), path, mode & ~kSpecialBits);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to create directory (path = [%2], parents = [%3], mode = [%4]).",
                              CPathUtils::kClassName, path, parents, ToOctalString(mode), e);
    }
}

CPathUtils::BeforeMkdirHook CPathUtils::SetBeforeMkdirHook(BeforeMkdirHook hook) noexcept {
    return g_beforeMkdir.exchange(hook);
}

void CPathUtils::CreateDirectory(const std::string& path, bool parents, uint32_t mode) {
    CreateDirectory(path, parents, mode, nullptr);
}

void CPathUtils::CreateDirectory(const std::string& path, bool parents, std::list<std::string>* created) {
    CreateDirectory(path, parents, kDefaultMode, created);
}

void CPathUtils::CreateDirectory(const std::string& path, bool parents) {
    CreateDirectory(path, parents, kDefaultMode, nullptr);
}

void CPathUtils::CreatePrivateDirectory(const std::string& path, bool parents) {
    try {
        CreateDirectory(path, parents, 0700, nullptr);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            throw posix::errno_exc_t(FormatMessage("Unable to examine directory [%1].", path), errno);
        }
        if (S_ISLNK(st.st_mode))
            throw exc::runtime_exc_t("Path [%1] is a symbolic link, not a directory.", path);
        if (!S_ISDIR(st.st_mode)) throw exc::runtime_exc_t("Path [%1] is not a directory.", path);
        const uid_t euid = ::geteuid();
        if (st.st_uid != euid) {
            throw exc::runtime_exc_t("Directory [%1] is owned by user %2, not by the effective user %3.",
                                     path, static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(euid));
        }
        if ((st.st_mode & 07777) != 0700) {
            throw exc::runtime_exc_t("Directory [%1] has mode %2, not 700.", path,
                                     ToOctalString(st.st_mode & 07777));
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to create private directory [%2].", CPathUtils::kClassName, path,
                              e);
    }
}

std::list<std::string> CPathUtils::ListDirectory(const std::string& path, bool recursive) {
    try {
        std::deque<std::string> queue{path};
        std::list<std::string> result;
        while (!queue.empty()) {
            const std::string directory = queue.front();
            queue.pop_front();
            try {
                for (fs::directory_iterator it(directory), end; it != end; AdvanceTolerantly(it)) {
                    const std::string entry = it->path().string();
                    // A link to a directory is an entry of its own, never a way out of the tree.
                    if (recursive && GetType(entry) == util::ftDirectory) queue.push_back(entry);
                    result.push_back(entry);
                }
            } catch (const std::exception& e) {
                WarnEnumerationFailure(directory, e);
            }
        }
        return result;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to list files in directory [%2].", CPathUtils::kClassName, path, e);
    }
}

std::string CPathUtils::MapEntryPath(const std::string& sourceRoot, const std::string& targetRoot,
                                     const std::string& entry) {
    if (entry == sourceRoot) return targetRoot;
    if (!StartsWithNoCase(entry, sourceRoot)) {
        throw exc::runtime_exc_t("Unexpected src entry path: [%1]. Src root path: [%2]; Tgt root path: [%3].",
                                 entry, sourceRoot, targetRoot);
    }
    return targetRoot + entry.substr(sourceRoot.size());
}

namespace {

// CPathUtils::CopyFile, its source's link followed or refused.
void CopyOneFile(const std::string& source, const std::string& target, bool overwrite, bool createParents,
                 posix::copy_source_link_t sourceLink) {
    try {
        if (NameSourceFile(source, target)) return;
        if (CPathUtils::GetType(source) == util::ftDirectory)
            throw exc::runtime_exc_t("Source path is directory.");
        // A symbolic link at the target, a dangling one too, is an entry of its own: it is replaced
        // itself, never written through.
        struct stat entry {};
        const bool linked = posix::NfsRetry::lstat(target.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
        if (CPathUtils::Exists(target) && !overwrite) {
            exc::runtime_exc_t refusal("Target path already exist.");
            if (linked) refusal.AddMessage(posix::LinkAtTargetText(target));
            throw refusal;
        }
        if (createParents)
            CPathUtils::CreateDirectory(CPathUtils::GetParentPath(target, false), true, kDefaultMode);
        // A copy that fails once the target is made or emptied leaves no half copy behind.
        if (linked) {
            logging::default_section.Message(posix::LinkAtTargetText(target) +
                                             " The link itself is replaced.");
            posix::CopyToNewFile(
                util::str_t(source), util::str_t(target), posix::new_file_mode_t::kCreateNew,
                [&target] { util::fs_remove_file(target); }, sourceLink);
            return;
        }
        posix::CopyToNewFile(
            util::str_t(source), util::str_t(target),
            overwrite ? posix::new_file_mode_t::kReplace : posix::new_file_mode_t::kCreateNew, nullptr,
            sourceLink);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to copy file from [%2] to [%3].", CPathUtils::kClassName, source,
                              target, e);
    }
}

}  // namespace

void CPathUtils::CopyFile(const std::string& source, const std::string& target, bool overwrite,
                          bool createParents) {
    CopyOneFile(source, target, overwrite, createParents, posix::copy_source_link_t::kFollow);
}

namespace {

// A link inside a copied tree is copied as a link (its target text unchanged), never followed.
void CopyLink(const std::string& source, const std::string& target, bool overwrite) {
    if (CPathUtils::Exists(target)) {
        if (!overwrite) throw exc::runtime_exc_t("Target path already exist.");
        // As a file copy, a link copy never replaces a directory.
        util::fs_remove_file(target);
    }
    fs::copy_symlink(source, target);
}

}  // namespace

void CPathUtils::CopyDirectory(const std::string& source, const std::string& target, bool overwrite,
                               bool recursive) {
    try {
        if (NameOneEntry(source, target)) return;
        if (GetType(source) != util::ftDirectory) throw exc::runtime_exc_t("Source path is not directory.");
        if (LiesInsideTree(source, target))
            throw exc::runtime_exc_t("The target [%1] lies inside the source tree [%2].", target, source);
        if (Exists(target) && !overwrite) throw exc::runtime_exc_t("Target path already exist.");
        // What could not be copied, each with its reason in the log: the rest is copied, and the
        // copy then fails naming them, so that a partial copy never passes for a whole one.
        std::vector<std::string> missed;
        const auto miss = [&missed](const std::string& path, const std::exception& e) {
            logging::default_section.Warning(e);
            missed.push_back("[" + path + "]");
        };
        // The folders this copy made or copies into, by identity: the walk never descends into one,
        // whatever name or mount shows it inside the source tree (the tree changed since the check).
        std::set<folder_identity_t> made;
        std::deque<std::string> queue{source};
        while (!queue.empty()) {
            const std::string directory = queue.front();
            queue.pop_front();
            try {
                const std::optional<folder_identity_t> reached =
                    IdentityOf(directory, posix::NfsRetry::lstat);
                if (reached && made.count(*reached) != 0)
                    throw exc::runtime_exc_t(
                        "The folder [%1] is one this copy made; it is not copied into itself.", directory);
                const std::string into = MapEntryPath(source, target, directory);
                CreateDirectory(into, true, kDefaultMode);
                if (const std::optional<folder_identity_t> copiedInto =
                        IdentityOf(into, posix::NfsRetry::stat))
                    made.insert(*copiedInto);
                for (fs::directory_iterator it(directory), end; it != end; AdvanceTolerantly(it)) {
                    const std::string entry = it->path().string();
                    try {
                        const std::string mapped = MapEntryPath(source, target, entry);
                        const fs::file_status status = fs::symlink_status(entry);
                        if (fs::is_symlink(status)) {
                            CopyLink(entry, mapped, overwrite);
                        } else if (fs::is_directory(status)) {
                            if (recursive) {
                                queue.push_back(entry);
                            } else {
                                CreateDirectory(mapped, false, kDefaultMode);
                                if (const std::optional<folder_identity_t> empty =
                                        IdentityOf(mapped, posix::NfsRetry::stat))
                                    made.insert(*empty);
                            }
                        } else {
                            // The walk saw a file there: a link put in its place meanwhile is
                            // not followed out of the tree.
                            CopyOneFile(entry, mapped, overwrite, false, posix::copy_source_link_t::kRefuse);
                        }
                    } catch (const std::exception& e) {
                        miss(entry, e);
                    }
                }
            } catch (const std::exception& e) {
                WarnEnumerationFailure(directory, e);
                missed.push_back("[" + directory + "]");
            }
        }
        if (!missed.empty())
            throw exc::runtime_exc_t("Not copied: %1.", boost::algorithm::join(missed, ", "));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to copy directory from [%2] to [%3].", CPathUtils::kClassName,
                              source, target, e);
    }
}
