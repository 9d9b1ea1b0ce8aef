// CPathUtils: directory creation, listing and copying.

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <new>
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
#include "posix/files/entry_kind.h"
#include "posix/files/new_file.h"
#include "posix/files/nfs_retry.h"
#include "posix/files_access_check.h"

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

// Whether the target's entry itself (a final link is not followed) is the directory the source
// names (links followed), however each is spelt: a copy onto itself has nothing to do, and one onto
// a link is made in the link's place.
bool NameOneEntry(const std::string& source, const std::string& target) {
    if (source == target) return true;
    struct stat a {};
    struct stat b {};
    return posix::NfsRetry::stat(source.c_str(), &a) == 0 &&
           posix::NfsRetry::lstat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    // A link at the target is an entry the copy replaces: the copy is made where the link stands.
    struct stat entry {};
    if (posix::NfsRetry::lstat(target.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
        existing = existing.parent_path();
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
// shownTarget names the target in the log (the walk of a tree copies through held folders' paths).
void CopyOneFile(const std::string& source, const std::string& target, bool overwrite, bool createParents,
                 posix::copy_source_link_t sourceLink, const std::string& shownTarget) {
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
            logging::default_section.Message(posix::LinkAtTargetText(shownTarget) +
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
    CopyOneFile(source, target, overwrite, createParents, posix::copy_source_link_t::kFollow, target);
}

namespace {

// The path by which the kernel reaches name in the folder held open as fd: the descriptor's link
// leads to the folder itself, never again through the names above it, and the last name keeps what
// the call asks of it (O_NOFOLLOW, O_EXCL, a rename without replacing). A name the file code makes
// beside it by text (a checked removal's private name) stays in that folder too.
std::string HeldPrefix(int fd) {
    return "/proc/self/fd/" + std::to_string(fd) + "/";
}

// Runs work, whose paths are held ones (HeldPrefix), so that what it throws names the real paths:
// each held prefix in its texts becomes the folder's own path.
template <class Work>
void NamingRealPaths(const std::vector<std::pair<std::string, std::string>>& folders, Work work) {
    const auto shown = [&folders](std::string text) {
        for (const auto& [held, real] : folders) {
            const std::string to = real.empty() || real.back() == '/' ? real : real + "/";
            for (std::string::size_type at = text.find(held); at != std::string::npos;
                 at = text.find(held, at + to.size()))
                text.replace(at, held.size(), to);
        }
        return text;
    };
    try {
        work();
    } catch (exc::exc_base_t& e) {
        e.TransformMessages(shown);
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw exc::runtime_exc_t("%1", shown(e.what()));
    }
}

// A link inside a copied tree is copied as a link (its target text unchanged), never followed: it is
// read and made by its name in the held folders (source and target), the shown path naming it.
void CopyLinkAt(int sourceFolder, int targetFolder, const std::string& name, bool overwrite,
                const std::string& shown) {
    std::vector<char> text(4096);
    for (;;) {
        const ssize_t length = ::readlinkat(sourceFolder, name.c_str(), text.data(), text.size());
        if (length < 0) {
            const int error = errno;
            throw posix::errno_exc_t(FormatMessage("Unable to read the link [%1].", shown), error);
        }
        if (static_cast<size_t>(length) < text.size()) {
            text.resize(static_cast<size_t>(length));
            break;
        }
        text.resize(text.size() * 2);
    }
    const std::string linkText(text.begin(), text.end());
    struct stat entry {};
    if (::fstatat(targetFolder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!overwrite) throw exc::runtime_exc_t("Target path already exist.");
        // As a file copy, a link copy never replaces a directory.
        util::fs_remove_file(HeldPrefix(targetFolder) + name);
    }
    if (::symlinkat(linkText.c_str(), targetFolder, name.c_str()) != 0) {
        const int error = errno;
        throw posix::errno_exc_t(FormatMessage("Unable to create the link [%1].", shown), error);
    }
}

// The mode of a folder the copy makes: the source folder's permission bits, never more than 0755;
// its owner keeps all three, so that the copy can fill it (that opens it to no one else).
uint32_t FolderModeFor(mode_t source) {
    return (static_cast<uint32_t>(source) & kDefaultMode) | 0700;
}

// The refusal of the copy's target folder itself, carried past the walk's handler of one folder.
struct root_refused_t {
    std::exception_ptr failure;
};

// The line that says a link stands where the copy would make or enter a folder.
std::string LinkAtFolderText(const std::string& path) {
    return FormatMessage("A symbolic link stands at [%1]; a copy never enters one.", path);
}

// The folder that holds the target (as the caller spelt it) and the target's name in it.
std::pair<std::string, std::string> SplitTarget(std::string target) {
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    if (target == "/") return {"/", "."};
    const std::string::size_type slash = target.rfind('/');
    if (slash == std::string::npos) return {".", target};
    return {slash == 0 ? "/" : target.substr(0, slash), target.substr(slash + 1)};
}

// A name in the folder that no one chose before, for an entry moved aside to be looked at.
std::string AsideName() {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
        random = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(::time(nullptr));
    char text[40];
    std::snprintf(text, sizeof text, ".zu-removal-%016llx", static_cast<unsigned long long>(random));
    return text;
}

// Removes the symbolic link at name in the folder (path names it in the texts), never what it leads
// to: it is moved aside to a private name without replacing anything, looked at there, and removed
// only if it is a link; anything else that took the name meanwhile goes back (or, where the name
// was taken again, stays at the private name, which the refusal gives).
void RemoveLinkAt(int folder, const std::string& name, const std::string& path) {
    std::string aside;
    int error = EEXIST;
    for (int attempt = 0; attempt < 4 && error == EEXIST; ++attempt) {
        aside = AsideName();
        error = ::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    }
    if (error == ENOENT) return;  // gone meanwhile: what stands there now is looked at again
    if (error != 0)
        throw posix::errno_exc_t(FormatMessage("Unable to remove the link at [%1].", path), error);
    struct stat st {};
    if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // moved on meanwhile
    if (S_ISLNK(st.st_mode)) {
        if (::unlinkat(folder, aside.c_str(), 0) == 0 || errno == ENOENT) return;
        error = errno;
        if (::renameat2(folder, aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0)
            throw posix::errno_exc_t(
                FormatMessage("Unable to remove the link at [%1]; it stands beside it as [%2] now.", path,
                              aside),
                error);
        throw posix::errno_exc_t(FormatMessage("Unable to remove the link at [%1].", path), error);
    }
    if (::renameat2(folder, aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0)
        throw exc::runtime_exc_t(
            "The entry that took the path [%1] while its link was removed stands beside it as [%2] now.",
            path, aside);
}

// Makes the target folder name in the held folder parent (path names it in the texts), unless a
// folder stands there, and opens it without following a link at its name: a link there is an entry
// of its own, never entered; with overwrite the link itself is removed and the folder made in its
// place, without it the copy refuses. A folder this made gets exactly mode (made with it, so that the
// file-creation mask only narrows it meanwhile). Where the entry at the name keeps changing, it
// refuses after a bounded number of attempts, saying what stood there last.
util::CScopedFd EnterTargetFolder(int parent, const std::string& name, const std::string& path,
                                  bool overwrite, uint32_t mode, bool& made) {
    const char* last = "nothing";
    for (int attempt = 1; attempt <= posix::kCreationAttempts; ++attempt) {
        if (CPathUtils::BeforeMkdirHook hook = g_beforeMkdir.load()) hook(path);
        made = ::mkdirat(parent, name.c_str(), mode) == 0;
        if (const int error = errno; !made && error != EEXIST)
            throw posix::errno_exc_t(FormatMessage("Unable to create directory [%1].", path), error);
        util::CScopedFd folder(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.IsOpen()) {
            // mkdir applies the process's file-creation mask.
            if (made) ChmodDescriptor(folder.Get(), path, mode);
            return folder;
        }
        const int error = errno;
        if (error == ENOENT) {  // gone meanwhile
            last = "an entry that went away before it could be opened";
            continue;
        }
        if (error != ELOOP && error != ENOTDIR)
            throw posix::errno_exc_t(FormatMessage("Unable to open directory [%1].", path), error);
        struct stat entry {};
        if (::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            const int looked = errno;
            if (looked == ENOENT) {
                last = "an entry that went away before it could be looked at";
                continue;
            }
            throw posix::errno_exc_t(FormatMessage("Unable to examine directory [%1].", path), looked);
        }
        if (S_ISDIR(entry.st_mode)) {  // a folder took the link's place meanwhile
            last = "a folder that took the place of what the open found";
            continue;
        }
        if (!S_ISLNK(entry.st_mode))
            throw posix::errno_exc_t(
                FormatMessage(
                    "Unable to create directory [%1]: %2 stands there.", path,
                    std::string(S_ISREG(entry.st_mode) ? "a file" : posix::EntryKind(entry.st_mode))),
                ENOTDIR);
        if (!overwrite) throw exc::runtime_exc_t(LinkAtFolderText(path));
        logging::default_section.Message(LinkAtFolderText(path) + " The link itself is replaced.");
        RemoveLinkAt(parent, name, path);
        last = "a symbolic link";
    }
    exc::runtime_exc_t refusal(
        "Another entry took the path [%1] each time the copy made its folder there (the last one: %2): "
        "the folder is not copied.",
        path, std::string(last));
    if (std::string(last) == "a symbolic link") refusal.AddMessage(LinkAtFolderText(path));
    throw refusal;
}

// Opens the source folder name in the held folder parent (path names it in the texts) without
// following a link at its name, and checks that it is the folder the walk saw there: an entry put in
// its place meanwhile (a link to a folder elsewhere, another folder) is never entered.
util::CScopedFd EnterSourceFolder(int parent, const std::string& name, const folder_identity_t& seen,
                                  const std::string& path) {
    util::CScopedFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen()) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            throw posix::errno_exc_t(
                FormatMessage(
                    "An entry that is no folder (a symbolic link, say) took the place of the source "
                    "folder [%1] after the walk saw it: it is not entered.",
                    path),
                error);
        throw posix::errno_exc_t(FormatMessage("Unable to open directory [%1].", path), error);
    }
    struct stat st {};
    if (posix::NfsRetry::fstat(folder.Get(), &st) != 0) {
        const int error = errno;
        throw posix::errno_exc_t(FormatMessage("Unable to examine directory [%1].", path), error);
    }
    if (folder_identity_t{st.st_dev, st.st_ino} != seen)
        throw exc::runtime_exc_t(
            "Another folder took the place of the source folder [%1] after the walk saw it: it is not "
            "entered.",
            path);
    return folder;
}

// The names in the held folder (path names it in the texts), "." and ".." left out, read through a
// descriptor of their own. A folder that becomes unreadable or goes away while it is read ends its
// listing with a warning; any other error is thrown on.
std::vector<std::string> NamesIn(int folder, const std::string& path) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        const int error = errno;
        throw posix::errno_exc_t(FormatMessage("Unable to read directory [%1].", path), error);
    }
    DIR* const listing = ::fdopendir(copy);
    if (listing == nullptr) {
        const int error = errno;
        ::close(copy);
        throw posix::errno_exc_t(FormatMessage("Unable to read directory [%1].", path), error);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    ::rewinddir(listing);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(listing);
        if (entry == nullptr) {
            const int error = errno;
            if (error == 0) break;
            if (error != EACCES && error != ENOENT)
                throw posix::errno_exc_t(FormatMessage("Unable to read directory [%1].", path), error);
            logging::default_section.Warning(
                posix::errno_exc_t(FormatMessage("Unable to read directory [%1].", path), error));
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

// An entry's path as the texts name it: the folder's as given, then its name.
std::string EntryPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Why an entry was not copied, on one line: the failure's own parts (the system's reason, what
// stands at the target), without the trace of where it passed.
std::string ReasonOf(const std::exception& e) {
    const auto* const ours = dynamic_cast<const exc::exc_base_t*>(&e);
    std::string text = ours != nullptr ? ours->GetUserText() : std::string(e.what());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (std::string::size_type at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, "; ");
    return text;
}

}  // namespace

void CPathUtils::CopyDirectory(const std::string& source, const std::string& target, bool overwrite,
                               bool recursive) {
    try {
        if (NameOneEntry(source, target)) return;
        if (GetType(source) != util::ftDirectory) throw exc::runtime_exc_t("Source path is not directory.");
        if (LiesInsideTree(source, target))
            throw exc::runtime_exc_t("The target [%1] lies inside the source tree [%2].", target, source);
        if (Exists(target) && !overwrite) {
            exc::runtime_exc_t refusal("Target path already exist.");
            struct stat entry {};
            if (posix::NfsRetry::lstat(target.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
                refusal.AddMessage(LinkAtFolderText(target));
            throw refusal;
        }
        // The folder that holds the target is the caller's choice, links and all; the target and
        // every folder below it are made and entered through the descriptor of the folder above.
        const auto [parentPath, rootName] = SplitTarget(target);
        if (parentPath != "." && parentPath != "/") CreateDirectory(parentPath, true, kDefaultMode);
        auto parent =
            std::make_shared<util::CScopedFd>(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent->IsOpen()) {
            const int error = errno;
            throw posix::errno_exc_t(FormatMessage("Unable to open directory [%1].", parentPath), error);
        }
        // What could not be copied, each with its reason in the log: the rest is copied, and the
        // copy then fails naming them, so that a partial copy never passes for a whole one.
        std::vector<std::string> missed;
        const auto miss = [&missed](const std::string& path, const std::exception& e) {
            logging::default_section.Warning(e);
            missed.push_back("[" + path + "] (" + ReasonOf(e) + ")");
        };
        // The folders this copy made or copies into, by identity: the walk never descends into one,
        // whatever name or mount shows it inside the source tree (the tree changed since the check).
        std::set<folder_identity_t> made;
        const auto hold = [&made](const util::CScopedFd& folder, const std::string& path) {
            struct stat st {};
            if (posix::NfsRetry::fstat(folder.Get(), &st) != 0) {
                const int error = errno;
                throw posix::errno_exc_t(FormatMessage("Unable to examine directory [%1].", path), error);
            }
            made.insert(folder_identity_t{st.st_dev, st.st_ino});
        };
        // Depth first: the folders held open are those above the one copied, however wide the tree.
        // Each source folder is entered and read through the descriptor of the folder above, and every
        // entry inside it, in the source and in the target, is reached through the held folders.
        struct pending_t {
            std::string directory;  // the source's folder, as the texts name it
            std::shared_ptr<util::CScopedFd>
                sourceParent;                         // the source folder that holds it (none: the root)
            folder_identity_t seen;                   // what the walk saw at its name there
            std::shared_ptr<util::CScopedFd> parent;  // the target folder that holds its copy
            std::string name;                         // the copy's name there (and the folder's own)
        };
        std::vector<pending_t> stack{{source, nullptr, {}, parent, rootName}};
        bool root = true;
        while (!stack.empty()) {
            const pending_t pending = std::move(stack.back());
            stack.pop_back();
            const std::string& directory = pending.directory;
            try {
                const std::string into = MapEntryPath(source, target, directory);
                bool madeHere = false;
                std::shared_ptr<util::CScopedFd> from;
                std::shared_ptr<util::CScopedFd> folder;
                try {
                    if (pending.sourceParent) {
                        from = std::make_shared<util::CScopedFd>(EnterSourceFolder(
                            pending.sourceParent->Get(), pending.name, pending.seen, directory));
                    } else {
                        // The source itself, which was looked at as a folder, not a link.
                        from = std::make_shared<util::CScopedFd>(
                            ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                        if (!from->IsOpen()) {
                            const int error = errno;
                            throw posix::errno_exc_t(FormatMessage("Unable to open directory [%1].", source),
                                                     error);
                        }
                    }
                    struct stat reached {};
                    if (posix::NfsRetry::fstat(from->Get(), &reached) != 0) {
                        const int error = errno;
                        throw posix::errno_exc_t(
                            FormatMessage("Unable to examine directory [%1].", directory), error);
                    }
                    if (made.count(folder_identity_t{reached.st_dev, reached.st_ino}) != 0)
                        throw exc::runtime_exc_t(
                            "The folder [%1] is one this copy made; it is not copied into itself.",
                            directory);
                    folder = std::make_shared<util::CScopedFd>(
                        EnterTargetFolder(pending.parent->Get(), pending.name, into, overwrite,
                                          FolderModeFor(reached.st_mode), madeHere));
                    // Without overwrite, the target is a folder this copy makes.
                    if (root && !overwrite && !madeHere)
                        throw exc::runtime_exc_t("Target path already exist.");
                    hold(*folder, into);
                } catch (const std::exception&) {
                    // The target itself refused: nothing is copied, and the refusal says why.
                    if (root) throw root_refused_t{std::current_exception()};
                    throw;
                }
                root = false;
                const int sourceFd = from->Get();
                const int targetFd = folder->Get();
                // The file code is given the held folders' paths; its texts name the real ones.
                const std::vector<std::pair<std::string, std::string>> shown{
                    {HeldPrefix(sourceFd), directory}, {HeldPrefix(targetFd), into}};
                for (const std::string& name : NamesIn(sourceFd, directory)) {
                    const std::string entry = EntryPath(directory, name);
                    try {
                        const std::string mapped = MapEntryPath(source, target, entry);
                        // The files-access policy judges the paths the caller's names lead to.
                        security::CheckFilesAccess(util::str_t(entry));
                        security::CheckFilesAccess(util::str_t(mapped));
                        struct stat status {};
                        if (::fstatat(sourceFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                            const int error = errno;
                            throw posix::errno_exc_t(FormatMessage("Unable to examine [%1].", entry), error);
                        }
                        if (S_ISLNK(status.st_mode)) {
                            NamingRealPaths(shown,
                                            [&] { CopyLinkAt(sourceFd, targetFd, name, overwrite, mapped); });
                        } else if (S_ISDIR(status.st_mode)) {
                            if (recursive) {
                                stack.push_back({entry, from, folder_identity_t{status.st_dev, status.st_ino},
                                                 folder, name});
                            } else {
                                bool madeEmpty = false;
                                hold(EnterTargetFolder(targetFd, name, mapped, overwrite,
                                                       FolderModeFor(status.st_mode), madeEmpty),
                                     mapped);
                            }
                        } else {
                            // The walk saw a file there: a link put in its place meanwhile is
                            // not followed out of the tree.
                            NamingRealPaths(shown, [&] {
                                CopyOneFile(HeldPrefix(sourceFd) + name, HeldPrefix(targetFd) + name,
                                            overwrite, false, posix::copy_source_link_t::kRefuse, mapped);
                            });
                        }
                    } catch (const std::exception& e) {
                        miss(entry, e);
                    }
                }
            } catch (const std::exception& e) {
                WarnEnumerationFailure(directory, e);
                missed.push_back("[" + directory + "] (" + ReasonOf(e) + ")");
            }
        }
        if (!missed.empty())
            throw exc::runtime_exc_t("Not copied: %1.", boost::algorithm::join(missed, ", "));
    } catch (const root_refused_t& refused) {
        try {
            std::rethrow_exception(refused.failure);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("%1: Failed to copy directory from [%2] to [%3].", CPathUtils::kClassName,
                                  source, target, e);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to copy directory from [%2] to [%3].", CPathUtils::kClassName,
                              source, target, e);
    }
}
