/*
 * Creates files so that a failure partway leaves nothing behind that looks finished. The
 * constructor of new_file_t opens the path and records the device and inode in m_identity; Start
 * empties an older file and turns it into the creation's own; from there either Keep lets it stay
 * or TakeBack removes it, at the latest from the destructor. CompleteCreation runs that order for
 * several files at once, and WriteNewFile is its simplest user. The removals go through
 * RemoveCheckedEntry, whose outcomes are turned here into lines of text that travel with the
 * creation's failure or go to the log. The descriptor should still be open when a file is taken
 * back if possible, since emptying through it needs no second look at the path.
 */
#include "posix/files/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "posix/files/checked_removal.h"
#include "posix/files/entry_kind.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/preallocate.h"
#include "posix/files/sys_calls.h"
#include "posix/files_access_check.h"

namespace posix {

namespace {

// The line that names a file of a failed creation left at its path because of why: emptied through
// its descriptor where that is still open, so that nothing that looks finished stays.
std::string LeftAtPath(const std::string& path, int fd, const std::string& why) {
    // Callers that already closed the file pass -1, and then the text makes no claim about the
    // content.
    if (fd != -1) {
        if (NfsRetry::ftruncate(fd, 0) == 0)
            return FormatMessage("The partly created file [%1] %2; it is left there, empty.", path, why);
        // errno is copied before FormatMessage and GetErrnoText run, as either may make calls that
        // change it.
        const int error = errno;
        return FormatMessage(
            "The partly created file [%1] %2; it is left there as the creation stopped (it "
            "could not be emptied: %3).",
            path, why, GetErrnoText(error));
    }
    return FormatMessage("The partly created file [%1] %2; it is left there as the creation stopped.", path,
                         why);
}

// Empties the file that identity tells, through fd, or (-1: closed already) through a new open of the
// path that finds the same file. Returns why it could not, or an empty text.
std::string EmptyFile(const std::string& path, int fd, const file_identity_t& identity) {
    int own = -1;
    if (fd == -1) {
        // There is no O_TRUNC here, because the identity has to be compared before any byte is
        // lost. O_NOFOLLOW refuses a link that took the name, and O_NONBLOCK keeps the open from
        // waiting on a FIFO.
        own = NfsRetry::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0);
        if (own == -1) return GetErrnoText(errno);
        struct stat st {};
        // Device and inode are compared together, since an inode number is unique only within one
        // device.
        if (NfsRetry::fstat(own, &st) != 0 || st.st_dev != identity.device || st.st_ino != identity.inode) {
            SysCalls().close(own);
            return "the path names another file now";
        }
        // From here both cases share one descriptor; own stays -1 when the caller's was given, so
        // that the caller's is not closed below.
        fd = own;
    }
    const bool emptied = NfsRetry::ftruncate(fd, 0) == 0;
    // Saved before the close, which may overwrite errno. The value is used only when the
    // truncation failed.
    const int error = errno;
    if (own != -1) SysCalls().close(own);
    return emptied ? std::string() : GetErrnoText(error);
}

// Takes back the file open on fd (-1: closed already) that identity tells, by the rules of
// new_file_t::TakeBack.
std::string TakeBackFile(const std::string& path, int fd, const file_identity_t& identity) noexcept {
    // An older file that was opened but never emptied is not ours, so a failure before Start
    // leaves it untouched.
    if (!identity.ours) return std::string();
    try {
        // Without a device and inode no check could tell this file from a newcomer at the path, so
        // removal is not tried; at most the file is emptied through its own descriptor.
        if (!identity.known) return LeftAtPath(path, fd, "could not be told from another file");
        // Its other names (hard links) stay when this one goes: under them the file must not look
        // finished either. It is emptied once it is known to be the creation's, where it stands aside.
        nlink_t otherNames = 0;
        // Set by the second callback and read after the switch; it stays empty when the emptying
        // worked or was not needed.
        std::string notEmptied;
        const checked_removal_t removal = RemoveCheckedEntry(
            path,
            [&](const struct stat& entry) {
                return entry.st_dev == identity.device && entry.st_ino == identity.inode;
            },
            [&](const std::string& at, const struct stat& entry) {
                // The link count includes the name about to go: a count of 3 gives 2 other names,
                // a count of 1 gives 0 and the emptying is skipped.
                otherNames = entry.st_nlink > 1 ? entry.st_nlink - 1 : 0;
                // The name passed in is used instead of path, because the entry has been moved
                // aside by now and a new open of path would miss it.
                if (otherNames > 0) notEmptied = EmptyFile(at, fd, identity);
            });
        switch (removal.outcome) {
            case checked_removal_t::outcome_t::kNothing:
                return std::string();
            case checked_removal_t::outcome_t::kLeft:
                if (!removal.aside.empty())
                    return FormatMessage(
                        "The entry that took the place of the partly created file [%1] stands at [%2] now: "
                        "another entry took the path while it was looked at.",
                        path, removal.aside);
                // Nothing of the creation is at the path in this case, so the fact is logged and
                // the empty return keeps it out of the failure's text.
                logging::default_section.Message(
                    FormatMessage("The path [%1] names another file than the one its failed creation made: "
                                  "it is left alone.",
                                  path));
                return std::string();
            case checked_removal_t::outcome_t::kFailed: {
                const std::string why =
                    FormatMessage("could not be removed (%1)", GetErrnoText(removal.error));
                // An empty aside means the entry is at its own path; otherwise the line has to
                // name the private place where the file can be found.
                if (removal.aside.empty()) return LeftAtPath(path, fd, why);
                return LeftAtPath(
                    removal.aside, fd,
                    FormatMessage("%1 nor put back at [%2], which another entry took meanwhile", why, path));
            }
            case checked_removal_t::outcome_t::kRemoved:
                break;
        }
        if (otherNames > 0) {
            const std::string removed = FormatMessage(
                "The partly created file [%1] is removed, but the file has %2 other name(s): ", path,
                static_cast<uint64_t>(otherNames));
            if (notEmptied.empty()) return removed + "it is left there, empty.";
            return removed +
                   FormatMessage("it is left there as the creation stopped (it could not be emptied: %1).",
                                 notEmptied);
        }
        logging::default_section.Message(
            FormatMessage("The partly created file [%1] is removed: its creation failed.", path));
        return std::string();
    } catch (const std::exception& e) {
        logging::default_section.Warning(
            FormatMessage("Failed to remove the partly created file [%1].", path), e);
    } catch (...) {
        logging::default_section.Warning(
            FormatMessage("Failed to remove the partly created file [%1].", path));
    }
    // Reached only from the two handlers above: how far the removal got is unknown, hence the
    // cautious wording.
    return FormatMessage("The partly created file [%1] may be left there.", path);
}

// The lines of a take-back, and the one that says an older file's data went with the creation.
std::string TakenBackLines(const std::string& path, int fd, const file_identity_t& identity,
                           const char* work) noexcept {
    // The file is taken back before the emptied flag is looked at, so the loss of older data is
    // reported even when the removal itself succeeded and left is empty.
    std::string left = TakeBackFile(path, fd, identity);
    if (!identity.emptied) return left;
    try {
        if (!left.empty()) left += "\n";
        left += FormatMessage("The older file at [%1] was emptied by the %2: its data is lost.", path, work);
    } catch (...) {
        // The lines are what the failure can say; a text that cannot be made is left out.
    }
    return left;
}

// Compares each pair once; for three files that is 1-2, 1-3 and 2-3. It must run before the first
// Start, while older files still hold their data. A file whose identity could not be read matches
// nothing.
void RefuseOneFileAtTwoPaths(std::initializer_list<new_file_t*> files) {
    for (auto one = files.begin(); one != files.end(); ++one) {
        for (auto other = one + 1; other != files.end(); ++other) {
            const file_identity_t& a = (*one)->Identity();
            const file_identity_t& b = (*other)->Identity();
            if (a.known && b.known && a.device == b.device && a.inode == b.inode)
                throw errno_exc_t("The paths [%1] and [%2] name one file.", (*one)->Path().GetUtf8String(),
                                  (*other)->Path().GetUtf8String(), EEXIST);
        }
    }
}

}  // namespace

new_file_t::new_file_t(const util::str_t& path, uint64_t preallocateSize, new_file_mode_t mode,
                       new_file_start_t start, mode_t permissions)
    : m_path(path), m_preallocateSize(preallocateSize) {
    // The other two modes differ here only in the flag that asks for an exclusive creation. Both
    // branches fill m_identity, which everything after the open relies on.
    if (mode == new_file_mode_t::kReplaceEntry)
        m_file = ReplaceEntry(permissions);
    else
        m_file =
            posix_file_t::OpenForCreation(path, mode == new_file_mode_t::kCreateNew, permissions, m_identity);
    if (start == new_file_start_t::kNow) {
        try {
            // A throwing constructor means the destructor will not run, so the handler below has
            // to take the file back itself.
            Start();
        } catch (...) {
            // A step after the emptying (placing the position) failed: the file is ours all the same.
            const std::string left = TakeBack();
            if (!left.empty()) logging::default_section.Warning(left);
            throw;
        }
    }
}

posix_file_ptr_t new_file_t::ReplaceEntry(mode_t permissions) {
    const std::string& narrow = m_path.GetUtf8String();
    // The policy is asked here because the older entry is removed before the open; a refusal that
    // came only with the open would be too late to save that entry.
    security::CheckFilesAccess(m_path);
    // Only an exclusive creation follows a removal: whatever appears at the path meanwhile (a link
    // another user renames there) is removed in its turn, never opened.
    for (int attempt = 1;; ++attempt) {
        try {
            const removed_entry_t removed = RemoveOlderEntry(narrow);
            // The first entry removed is the one reported; what later attempts remove does not
            // replace it.
            if (!m_removed.removed) m_removed = removed;
            return posix_file_t::OpenForCreation(m_path, true, permissions, m_identity);
        } catch (const errno_exc_t& e) {
            // With kCreationAttempts at 16, attempts 1 to 15 go round again on EEXIST and the 16th
            // falls through to the refusal. Other errors end the loop at once.
            if (e.GetErrno() == EEXIST && attempt < kCreationAttempts) continue;
            const std::string removed = RemovedEntryLine(narrow, m_removed, m_work);
            if (e.GetErrno() == EEXIST) {
                errno_exc_t refusal(
                    "Another entry took the path [%1] each time the one there was removed: no file is "
                    "created there.",
                    narrow, EEXIST);
                if (!removed.empty()) refusal.AddMessage(removed);
                throw refusal;
            }
            // An older entry may already be gone when the open fails for another reason, so the
            // failure carries the line about it. This call does not return.
            RethrowNamingLeftovers(removed, e);
        } catch (const std::exception& e) {
            RethrowNamingLeftovers(RemovedEntryLine(narrow, m_removed, m_work), e);
        }
    }
}

// After CompleteCreation has taken the file back, TakeBack returns an empty text here, so a line
// already in the failure is not logged a second time.
new_file_t::~new_file_t() {
    if (m_kept) return;
    const std::string left = TakeBack();
    // The creation's own failure is what its caller hears of; what stays is said here at least.
    if (!left.empty()) logging::default_section.Warning(left);
}

void new_file_t::Start() {
    if (m_started) return;
    if (!m_identity.ours) {
        // The flags are set only after SetSize succeeded. If it throws, ours is still false and
        // the later take-back leaves the older file alone. A file made by the open is ours already
        // and skips this block.
        m_file->SetSize(0);
        m_identity.ours = true;
        m_identity.emptied = true;
    }
    // Set before the remaining steps, so a second Start after one of them failed does not repeat
    // the work.
    m_started = true;
    if (m_preallocateSize != 0) Preallocate(m_path, m_file->GetFd(), m_preallocateSize);
    m_file->SetPosition(0);
}

void new_file_t::GiveLength(uint64_t length) {
    // Growing is the only change made. A file of 5 bytes given length 4096 ends with 4096, the
    // rest reading as zeros; one of 5000 bytes is not cut and fails the check below.
    if (m_file->GetSize() < length) m_file->SetSize(length);
    const uint64_t size = m_file->GetSize();
    if (size != length)
        throw exc::runtime_exc_t(FormatMessage("The new file [%1] holds %2 bytes instead of %3.",
                                               m_path.GetUtf8String(), size, length));
}

void new_file_t::Close() {
    m_file->Close();
}

std::string new_file_t::TakeBack() noexcept {
    if (m_kept || m_takenBack) return std::string();
    // Set before the work starts, so a take-back that fails partway is not tried again by the
    // destructor.
    m_takenBack = true;
    std::string left;
    try {
        // The open already had the narrow form made, so this copies it.
        left = TakenBackLines(m_path.GetUtf8String(), m_file->GetFd(), m_identity, m_work);
        const std::string removed = RemovedEntryLine(m_path.GetUtf8String(), m_removed, m_work);
        if (!removed.empty()) left += (left.empty() ? "" : "\n") + removed;
        // The close comes last because the take-back may still need the descriptor to empty the
        // file. A close that throws is swallowed below, and the lines gathered in left are still
        // returned.
        if (m_file->GetFd() != -1) m_file->Close();
    } catch (...) {
        // The file goes anyway; the creation's own failure is what its caller hears of.
    }
    return left;
}

void CompleteCreation(std::initializer_list<new_file_t*> files, const std::function<void()>& steps) {
    try {
        RefuseOneFileAtTwoPaths(files);
        for (new_file_t* file : files)
            file->Start();
        // The steps should include the closing of the files, as a delayed write error that shows
        // up there can then still undo the creation.
        steps();
    } catch (const std::exception& e) {
        // Every file is taken back, including those whose Start was never reached; for an older
        // file not yet emptied that changes nothing. An exception not derived from std::exception
        // passes by this handler and leaves the work to the destructors.
        std::string left;
        for (new_file_t* file : files) {
            const std::string line = file->TakeBack();
            if (line.empty()) continue;
            if (!left.empty()) left += "\n";
            left += line;
        }
        RethrowNamingLeftovers(left, e);
    }
    // Reached only when all steps succeeded, since the handler above always throws. Keep cannot
    // throw, so the files are kept together or not at all.
    for (new_file_t* file : files)
        file->Keep();
}

file_identity_t IdentifyCreatedFile(posix_file_t& file) noexcept {
    file_identity_t identity;
    struct stat st {};
    if (NfsRetry::fstat(file.GetFd(), &st) != 0) {
        // With known left false, a take-back empties the file through its descriptor but does not
        // remove it.
        identity.ours = true;
        return identity;
    }
    // A FIFO or a device was never the creation's to make or empty.
    identity.ours = S_ISREG(st.st_mode);
    identity.known = true;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return identity;
}

std::string TakeBackCreatedFile(posix_file_t& file, const file_identity_t& identity,
                                const char* work) noexcept {
    return TakenBackLines(file.GetPath(), file.GetFd(), identity, work);
}

removed_entry_t removed_entry_t::Of(const struct stat& entry) {
    removed_entry_t removed;
    removed.removed = true;
    removed.link = S_ISLNK(entry.st_mode);
    // For a link the count is left at 0, because its other names would say nothing about the data
    // it leads to. For a regular file a link count of 3 gives 2.
    removed.otherNames = !removed.link && entry.st_nlink > 1 ? entry.st_nlink - 1 : 0;
    return removed;
}

std::string RemovedEntryLine(const std::string& path, const removed_entry_t& entry, const char* work) {
    if (!entry.removed) return std::string();
    if (entry.link) return FormatMessage("The link that stood at [%1] was removed by the %2.", path, work);
    if (entry.otherNames > 0)
        return FormatMessage(
            "The older file at [%1] was removed by the %2; its data stays under its %3 other name(s).", path,
            work, entry.otherNames);
    return FormatMessage("The older file at [%1] was removed by the %2: its data is lost.", path, work);
}

removed_entry_t RemoveOlderEntry(const std::string& path) {
    constexpr char kRemoveFailed[] = "Failed to remove the file [%1].";
    // The predicate is the whole rule on what may go: regular files and links. Anything else comes
    // back as kLeft and is turned into a refusal below.
    const checked_removal_t removal = RemoveCheckedEntry(
        path, [](const struct stat& entry) { return S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode); });
    // Where the entry could not go back, the refusal says where it is.
    const std::string aside =
        removal.aside.empty()
            ? std::string()
            : FormatMessage("It stands at [%1] now: another entry took the path [%2] meanwhile.",
                            removal.aside, path);
    switch (removal.outcome) {
        case checked_removal_t::outcome_t::kNothing:
            return removed_entry_t();
        case checked_removal_t::outcome_t::kRemoved:
            return removed_entry_t::Of(removal.entry);
        case checked_removal_t::outcome_t::kFailed: {
            // The exception keeps the system's error number, which ReplaceEntry reads to choose
            // between another attempt and giving up.
            errno_exc_t failure(kRemoveFailed, path, removal.error);
            if (!aside.empty()) failure.AddMessage(aside);
            throw failure;
        }
        case checked_removal_t::outcome_t::kLeft:
            break;
    }
    // Only kLeft arrives here. A directory gets an error number a caller can test for, while the
    // other kinds are described by text.
    if (S_ISDIR(removal.entry.st_mode)) {
        errno_exc_t refusal(kRemoveFailed, path, EISDIR);
        if (!aside.empty()) refusal.AddMessage(aside);
        throw refusal;
    }
    exc::runtime_exc_t refusal(NotRegularFileText(removal.entry.st_mode, path));
    refusal.AddMessage(FormatMessage(kRemoveFailed, path));
    if (!aside.empty()) refusal.AddMessage(aside);
    throw refusal;
}

void RethrowNamingLeftovers(const std::string& left, const std::exception& failure) {
    // The bare throw needs an exception being handled, so this may be called only from inside a
    // catch block; elsewhere it would end the program.
    if (left.empty()) throw;
    exc::RethrowWithMessage(left, failure);
}

void WriteReport(const std::wstring& destination, std::string_view text,
                 const std::vector<std::wstring>& described) {
    if (destination == L"!") {
        // Written by length, not as a C string, so zero bytes inside the text do not cut it short.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    } else if (!destination.empty()) {
        WriteNewFile(util::str_t(destination), text, described);
    }
}

void WriteNewFile(const util::str_t& path, std::string_view bytes, const std::vector<std::wstring>& kept) {
    // Opened first and emptied only once it is known to be none of the files to keep.
    new_file_t file(path, 0, new_file_mode_t::kReplace, new_file_start_t::kDeferred);
    const file_identity_t& opened = file.Identity();
    for (const std::wstring& other : kept) {
        struct stat entry {};
        const std::string name = util::str_t(other).GetUtf8String();
        // stat follows links, so a kept file is recognised through a link or a second hard link as
        // well as by its own name. A kept path with nothing behind it cannot match.
        if (opened.known && NfsRetry::stat(name.c_str(), &entry) == 0 && entry.st_dev == opened.device &&
            entry.st_ino == opened.inode)
            throw errno_exc_t("[%1] is the file [%2], which must stay as it is; it is left as it was.",
                              path.GetUtf8String(), name, EEXIST);
    }
    CompleteCreation({&file}, [&] {
        file.File()->Write(bytes.size(), bytes.data());
        // Closed within the steps so that a failing close counts as a failed creation and the file
        // is taken back.
        file.Close();
    });
}

}  // namespace posix
