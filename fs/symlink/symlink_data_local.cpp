// CSymlinkData on the local file system: reading a link and creating one.

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/system/error_code.hpp>

#include "core/exc/errno_exc.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "fs/log/fs_log_section.h"
#include "fs/symlink/symlink_data.h"
#include "posix/files/checked_removal.h"

namespace fslib {

namespace bfs = boost::filesystem;

namespace {

// Makes room for a new link: a link at the path goes only once checked where it was moved aside
// (posix::RemoveCheckedEntry), so that a file renamed over the path meanwhile stays; an empty
// directory goes by rmdir, which removes nothing else (a non-empty one fails). Anything else stays,
// and the creation of the link fails on it.
void RemoveLinkOrEmptyFolder(const std::string& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return;
    if (S_ISDIR(entry.st_mode)) {
        if (::rmdir(path.c_str()) != 0)
            throw posix::errno_exc_t("Failed to remove the folder [%1].", path, errno);
        return;
    }
    if (!S_ISLNK(entry.st_mode)) return;
    const posix::checked_removal_t removal =
        posix::RemoveCheckedEntry(path, [](const struct stat& found) { return S_ISLNK(found.st_mode); });
    const std::string aside =
        removal.aside.empty()
            ? std::string()
            : FormatMessage("It stands at [%1] now: another entry took the path [%2] meanwhile.",
                            removal.aside, path);
    if (removal.outcome == posix::checked_removal_t::outcome_t::kFailed) {
        posix::errno_exc_t failure("Failed to remove the link [%1].", path, removal.error);
        if (!aside.empty()) failure.AddMessage(aside);
        throw failure;
    }
    if (removal.outcome != posix::checked_removal_t::outcome_t::kLeft) return;
    exc::runtime_exc_t refusal(FormatMessage(
        "Another entry took the place of the link at [%1] while it was removed: it stays.", path));
    if (!aside.empty()) refusal.AddMessage(aside);
    throw refusal;
}

}  // namespace

CSymlinkData CSymlinkData::FromPath(const std::string& path) {
    try {
        // A path that does not exist reads as "not found", not as a failure, and so is no link.
        if (!bfs::is_symlink(bfs::symlink_status(path)))
            throw exc::runtime_exc_t("Path %1 is not a symlink or reparse point", path);
        const std::string target = bfs::read_symlink(path).string();

        // A dangling link, a loop or an unreadable target: a file link, with a warning.
        boost::system::error_code error;
        const bfs::file_status followed = bfs::status(path, error);
        if (error) fs_section.WarningFmt("Failed to check symlink type: {}", error.message());

        const int32_t type = !error && bfs::is_directory(followed) ? kPosixDirLink : kPosixFileLink;
        return CSymlinkData(type, target);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CSymlinkData: Failed to read symbolic link [%1].", path, e);
    }
}

void CSymlinkData::CreateLink(const std::string& path) const {
    if (!IsValid()) throw exc::COrselInternalError("Symlink data is not valid");
    try {
        // Checked before anything is removed, so that a record that cannot be created leaves
        // whatever is at the path in place.
        if (!IsPosix()) throw exc::runtime_exc_t("Unsupported symlink type: %1", m_type);
        RemoveLinkOrEmptyFolder(path);
        const std::string target = GetPosixTarget();
        if (m_type == kPosixDirLink)
            bfs::create_directory_symlink(target, path);
        else
            bfs::create_symlink(target, path);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CSymlinkData: Failed to create symbolic link [%1].", path, e);
    }
}

}  // namespace fslib
