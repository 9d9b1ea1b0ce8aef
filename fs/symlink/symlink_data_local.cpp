// CSymlinkData on the local file system: reading a link and creating one.

#include <boost/filesystem.hpp>
#include <boost/system/error_code.hpp>

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "fs/log/fs_log_section.h"
#include "fs/symlink/symlink_data.h"

namespace fslib {

namespace bfs = boost::filesystem;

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
        if (bfs::is_symlink(bfs::symlink_status(path)) || bfs::is_directory(bfs::status(path)))
            bfs::remove(path);  // a link or an empty directory; a non-empty one fails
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
