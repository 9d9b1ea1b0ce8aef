#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "os/fileinfo/file_type.h"

// Stateless operations on local paths held as UTF-8 text with '/' as the only separator. Paths
// reach the system unchanged (relative ones against the current directory). Every failure is an
// exception whose added context begins "CPathUtils: Failed to" (or "CPathUtils: Unable to").
// Any thread may call any operation.
class CPathUtils {
public:
    static constexpr const char* kClassName = "CPathUtils";

    static std::string GetCurrentDirectory();
    static bool IsRelative(const std::string& path);
    static void CreateHardLink(const std::string& link, const std::string& target);
    static void CreateSymLink(const std::string& link, const std::string& target);
    // chmod and chown follow a final symbolic link.
    static void Chmod(const std::string& path, uint32_t mode);
    static void Chown(const std::string& path, uint32_t uid, uint32_t gid);
    // Chown with the ids of a user and a group given by name; the group is looked up first.
    static void ChownByName(const std::string& path, const std::string& userName,
                            const std::string& groupName);
    // Not recursive: a file, a link itself or an empty directory; a missing path is no error.
    // Recursive: the entry and everything below it; links are removed, never followed.
    static void Remove(const std::string& path, bool recursive);
    // Split at '/', empty pieces kept, none after a final '/'.
    static std::vector<std::string> SplitPath(const std::string& path);
    // The type of the entry itself (a symbolic link is FileType::SymLink).
    static util::EFileType GetType(const std::string& path);
    static bool IsRegularFile(const std::string& path);
    static bool IsDirectory(const std::string& path);
    static bool IsSymLink(const std::string& path);
    // For a symbolic link: the resolved path (realpath) or the link's target text; any other path
    // comes back unchanged.
    static std::string RealPath(const std::string& path);
    static std::string ReadLink(const std::string& path);
    // Resolves one level of link per component.
    static std::string ReadLinkRecursive(const std::string& path);
    // Asks the files-access policy first; a dangling link exists; ENOENT answers false.
    static bool Exists(const std::string& path);
    // Refuses a missing source and an existing target ("Target path currently exist."): the rename
    // never replaces what stands at the target, nor an entry that appears there meanwhile
    // (renameat2 with RENAME_NOREPLACE). Where the file system cannot rename so (EINVAL), a file is
    // linked at the target (which refuses an entry there likewise) and its old name removed once
    // checked to name it (posix::RemoveCheckedEntry, with what that leaves); a folder is refused.
    static void Rename(const std::string& source, const std::string& target);
    static std::string GetFileName(const std::string& path);
    // ".", "/" (or empty when asked) when the path has no parent text.
    static std::string GetParentPath(const std::string& path, bool emptyWhenNone = false);
    static std::pair<std::string, std::string> SplitFileName(const std::string& path);
    static void AppendPath(std::string& path, const std::string& other);
    static void AppendPath(std::wstring& path, const std::wstring& other);
    static std::string JoinPath(const std::string& first, const std::string& second);
    static std::wstring JoinPath(const std::wstring& first, const std::wstring& second);
    static void EnsureTrailingSeparator(std::string& path);
    static void EnsureTrailingSeparator(std::wstring& path);
    static char GetPathSeparator() { return '/'; }
    // Directory iteration failures pass through unwrapped.
    static bool IsDirectoryEmpty(const std::string& path);
    // The first of folders + command that exists ("/usr/bin/", "/bin/", "/usr/local/bin/" by default).
    static std::string FindCommandFullPath(const std::string& command,
                                           const boost::optional<std::vector<std::string>>& folders = {});

    // Creates the directory (with its missing parents when asked, each with `mode`) and gives each
    // directory it creates exactly `mode`. An existing entry is left as it is. New paths are added
    // to `created`, outermost first.
    static void CreateDirectory(const std::string& path, bool parents, uint32_t mode,
                                std::list<std::string>* created);
    static void CreateDirectory(const std::string& path, bool parents, uint32_t mode);
    static void CreateDirectory(const std::string& path, bool parents, std::list<std::string>* created);
    static void CreateDirectory(const std::string& path, bool parents = false);
    // Runs between CreateDirectory's existence check and its mkdir, and before each mkdir of a folder
    // of CopyDirectory's target (tests plant entries there); nullptr removes it. Returns the previous
    // hook.
    using BeforeMkdirHook = void (*)(const std::string& path);
    static BeforeMkdirHook SetBeforeMkdirHook(BeforeMkdirHook hook) noexcept;
    // For a directory that will hold secrets: creates it as CreateDirectory does with mode 0700,
    // then verifies that the path is a real directory (not a link), owned by the effective user,
    // with mode exactly 0700. Anything else, a directory that was there before included, fails.
    static void CreatePrivateDirectory(const std::string& path, bool parents);

    // Every entry below the directory, breadth-first; unreadable directories are logged and skipped.
    static std::list<std::string> ListDirectory(const std::string& path, bool recursive);
    // Nothing to do where the target's entry is the source's file, however spelt (another name, a
    // hard link). A symbolic link at the target (a dangling one too) is an entry like any other: refused
    // without overwrite, the refusal saying a link stands there; with it the link itself is replaced,
    // never written through. An older file the copy reuses keeps its owner and its bits, narrowed so that
    // no one reads it whom the source keeps out (posix/files/copy_readers.h: in the ACL as in the bits,
    // read only; refused, the file left as it was, where it cannot be); a file made anew gets the
    // source's bits and its folder's policy for new files (a set-group-ID group, a default ACL). A copy
    // that fails once the target is made or emptied leaves nothing that looks finished under any name
    // of the file, and says when an older file's data went with it.
    static void CopyFile(const std::string& source, const std::string& target, bool overwrite,
                         bool createParents);
    // Symbolic links inside the tree are copied as links, never followed. Nothing to do where the
    // target's entry is the source's directory, however spelt (a link at the target, even one to the
    // source or into its tree, is an entry the copy replaces or refuses, below); a target inside the source
    // tree (by any name, link or mount: the target and its ancestors are compared by device and inode with
    // every folder of the tree) is refused before anything is made. Should the tree change meanwhile, the
    // walk still never descends into a folder this copy made or copies into (told by device and inode): it is
    // named among what was not copied. The walk holds each folder it is in, of the source and of the
    // target, by a descriptor, and acts inside it only through that descriptor, never by a path that
    // names the folders above again: the source itself and the folder that holds the target are opened by
    // the paths the caller gave (links above them followed); every folder below is entered
    // (O_DIRECTORY|O_NOFOLLOW) through the descriptor of the folder above, a source folder only if it is
    // still the one the walk saw there (device and inode), and every file and link inside is read, made,
    // replaced or removed by its name in the held folder (the file copy is given the held folder's path
    // under /proc/self/fd, so /proc must be mounted; the failures name the real paths, and the
    // files-access policy is asked about the real ones, and by the file copy about the held ones too). So
    // one who renames a folder of either tree away
    // and puts a link or another folder at its name meanwhile redirects nothing: the copy goes on in the
    // folder it holds, wherever that now stands, and a source folder swapped meanwhile is named among what
    // was not copied. A symbolic link at a target folder's name, a dangling one too, is never entered: it
    // is an entry, as at a file's target. Without overwrite the copy refuses it ("A symbolic link stands
    // at [<path>]; a copy never enters one.": at the target itself the whole copy, below it that folder,
    // named among what was not copied); with overwrite the link itself is removed (moved aside, checked,
    // unlinked) and the folder made in its place; an entry that keeps taking the name refuses that folder
    // after a bounded number of attempts, saying what stood there last. Without overwrite the target is a
    // folder this copy makes. A folder the copy makes gets its source folder's permission bits, never more
    // than 0755, and all three of its owner's (so that the copy can fill it: 0700 stays 0700, 0777 becomes
    // 0755, 0500 becomes 0700), exactly, whatever the file-creation mask; a folder that stood there
    // already keeps its own. Each file is copied as CopyFile copies it, but for a link put in its place
    // once the walk saw a file there, which is not followed (the file is named among what was not copied).
    // What was not copied is named in the failure, each with its reason ("Not copied: [<path>] (<reason>),
    // ..."), the rest being copied. What remains: the log lines a failed file copy's take-back writes
    // name the held folder's path (/proc/self/fd/<n>/<name>), not the real one.
    static void CopyDirectory(const std::string& source, const std::string& target, bool overwrite,
                              bool recursive);
    static std::string MapEntryPath(const std::string& sourceRoot, const std::string& targetRoot,
                                    const std::string& entry);
};

namespace util {
std::string NumberToString(uint32_t value);
}  // namespace util
