#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/str.h"
#include "posix/files/posix_file.h"

namespace posix {

// What a creation does about an entry that already stands at its path.
// How often a creation tries again where the path changes under it (an entry appears, goes, or is
// replaced between the look and the open) before it refuses.
inline constexpr int kCreationAttempts = 16;

// No mode writes through a symbolic link: a link at the path is never followed by an open for writing.
enum class new_file_mode_t {
    // A regular file there is emptied and becomes the new file (looked at before it is opened, and
    // confirmed by its descriptor after). A link there, one that appears there, or an entry that
    // changes between the look and the open makes the open try the exclusive creation again, a
    // bounded number of times; a link that stays refuses the creation, naming the path, and stays.
    kReplace,
    kCreateNew,  // anything there refuses the creation with EEXIST, atomically (O_EXCL|O_NOFOLLOW)
    // The entry there (a regular file, or a link itself, never what it leads to) is removed, by
    // RemoveOlderEntry, and the new file made exclusively in its place; an entry that appears at the
    // path meanwhile is removed too, a bounded number of times, and is never opened. A directory, a
    // device node, a FIFO or a socket refuses the creation and stays. A failure once an older entry
    // went says what went with it, as TakeBack's lines do.
    kReplaceEntry,
};

// When an older file that the open found at the path is emptied.
enum class new_file_start_t {
    kNow,  // at once
    // By Start: a creation of several files opens every path first, so that a path that refuses
    // (the policy, a directory, a FIFO, a file it may not write) leaves every older file as it was.
    kDeferred,
};

// The file one open made, or found and then emptied, told by its device and inode from the open
// descriptor, so that taking it back never removes an entry that replaced it at the path.
struct file_identity_t {
    bool ours = false;   // the creation made or emptied the file: it is the creation's
    bool known = false;  // device and inode were read
    bool made = false;   // the open made the file at the path (O_CREAT|O_EXCL)
    // An older file the open found was emptied for the creation: its data is gone.
    bool emptied = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// An older entry that a creation removed from its path to make its file there, for the line its
// failure adds.
struct removed_entry_t {
    bool removed = false;
    bool link = false;        // a symbolic link stood there
    uint64_t otherNames = 0;  // the file's other names (hard links), which keep its data

    // The entry as lstat found it just before its removal.
    static removed_entry_t Of(const struct stat& entry);
};
// A file that one creation makes, taken back unless the creation keeps it. The path is opened as the
// file layer's creations open theirs (the files-access policy first, the system-call table, the same
// failure text naming the path and the system's reason, the preallocation once started), so a refused or
// failed open throws and leaves the path exactly as it was; so does an entry that is not a regular
// file (a FIFO or a device), which a creation would write into without making anything. An older
// file is emptied only by Start (at once unless deferred). From then on the file is the
// creation's: unless Keep was called, the object takes it back when it goes (see TakeBack). Held
// on the creating thread's stack; one thread.
class new_file_t {
public:
    // permissions: the bits a file this open makes gets (the umask applies); an older file keeps its own.
    new_file_t(const util::str_t& path, uint64_t preallocateSize,
               new_file_mode_t mode = new_file_mode_t::kReplace,
               new_file_start_t start = new_file_start_t::kNow, mode_t permissions = 0666);
    ~new_file_t();
    new_file_t(const new_file_t&) = delete;
    new_file_t& operator=(const new_file_t&) = delete;

    const posix_file_ptr_t& File() const { return m_file; }
    const util::str_t& Path() const { return m_path; }
    const file_identity_t& Identity() const { return m_identity; }
    // Empties an older file the open found, reserves the space and places the position at 0. Once;
    // later calls do nothing. An emptying that fails leaves the older file as it was.
    void Start();
    // The preallocation only logs a refusal and may reserve blocks without giving the file its
    // length: the file gets exactly length bytes here (it is grown when shorter), or this throws.
    void GiveLength(uint64_t length);
    // Closes the file now, inside the guard: a close that fails (a delayed write error, on NFS) throws,
    // and the file is still taken back unless kept.
    void Close();
    // The creation is complete: the file stays at the path.
    void Keep() noexcept { m_kept = true; }
    // What the lines that tell what the creation left call it ("creation" unless set, "copy").
    void SetWorkName(const char* work) noexcept { m_work = work; }
    // Takes the file back now, unless it is kept or not the creation's: it is removed while the
    // path still names it, checked once moved aside (posix::RemoveCheckedEntry): an entry put there
    // meanwhile stays, at the path, or, where the path was taken again while it was looked at, under
    // the private name the line gives. Where it cannot be removed (the folder refuses) it is left
    // empty, or as it is when even that fails. Returns a line saying what was left at the path, for the
    // creation's failure; empty when nothing of the creation is left there. Where the file has other names
    // (hard links), it is emptied before this name goes, so that what they show does not look finished
    // either, and the line says so. An older file the creation emptied adds the line "The older file at
    // [<path>] was emptied by the <work>: its data is lost.", and an older entry kReplaceEntry removed the
    // line of RemovedEntryLine. Once; later calls return an empty text.
    std::string TakeBack() noexcept;

private:
    // kReplaceEntry: the older entry removed, and the new file made exclusively in its place.
    posix_file_ptr_t ReplaceEntry(mode_t permissions);

    util::str_t m_path;
    uint64_t m_preallocateSize;
    file_identity_t m_identity;
    removed_entry_t m_removed;  // kReplaceEntry: the older entry removed to make the file
    posix_file_ptr_t m_file;
    bool m_started = false;
    bool m_kept = false;
    bool m_takenBack = false;
    const char* m_work = "creation";
};

// Ends a creation of the given files: starts each one (the older files are emptied only now that
// every path is open), runs the creation's steps and keeps the files. Two paths that name one file
// (another name; a link at a path is refused by the open) refuse the creation before anything is emptied: it
// would write both files into it and report a sound image. When a step fails, every file is taken back first
// and the failure then propagates with a message naming whatever was left at a path (a file that could not be
// removed).
void CompleteCreation(std::initializer_list<new_file_t*> files, const std::function<void()>& steps);

// For a file that a creation made or emptied and that another object holds (a write stream): its
// identity, read from its descriptor while it is open (not ours when it is no regular file).
file_identity_t IdentifyCreatedFile(posix_file_t& file) noexcept;
// Takes such a file back by the rules of new_file_t::TakeBack, the descriptor being open or closed
// already; the descriptor is left as it is. Returns the lines naming what was left at the path (and,
// where identity says an older file was emptied, that its data is lost), or an empty text.
std::string TakeBackCreatedFile(posix_file_t& file, const file_identity_t& identity,
                                const char* work = "creation") noexcept;

// The line that says what went with the removed entry: "The older file at [<path>] was removed by
// the <work>: its data is lost.", or that its data stays under its other names, or that a link was
// removed. Empty when nothing was removed.
std::string RemovedEntryLine(const std::string& path, const removed_entry_t& entry, const char* work);

// Removes the older entry at path to make a new file in its place: a regular file, or a symbolic link
// itself (never what it leads to); a missing path is no error. What is not (a directory, a device
// node, a FIFO, a socket) is never removed: it refuses with its kind and "Failed to remove the file
// [<path>]." (EISDIR for a directory) and stays. The entry is checked once moved aside
// (RemoveCheckedEntry), so one renamed over the path meanwhile is checked, not the one looked at
// before; one that could not go back to the path, which another entry took meanwhile, is named by
// its private name in the refusal. Returns what was removed.
removed_entry_t RemoveOlderEntry(const std::string& path);

// In a handler of a creation's failure: rethrows it with the lines that name what the creation left
// at its paths, or unchanged when there are none.
[[noreturn]] void RethrowNamingLeftovers(const std::string& left, const std::exception& failure);

// Writes a new file that holds exactly bytes: a regular file at the path is replaced (a link there
// refuses, kReplace), unless it is one of the files kept (told by what stands at their paths now, by
// any name or link), which refuses with EEXIST and stays as it was; a failure at any step leaves
// nothing there (a refused open leaves the path as it was).
void WriteNewFile(const util::str_t& path, std::string_view bytes,
                  const std::vector<std::wstring>& kept = {});
// Writes a diagnostic text (a disk's dump) where it was asked to go: nowhere for an empty destination,
// standard output for "!", else a new file by WriteNewFile (no tail of an older, longer text stays)
// that is none of the described files (an image and its parents).
void WriteReport(const std::wstring& destination, std::string_view text,
                 const std::vector<std::wstring>& described = {});

}  // namespace posix
