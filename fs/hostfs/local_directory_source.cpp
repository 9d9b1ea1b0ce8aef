/*
 * Hands out one directory's entries in batches by pulling names from m_reader and describing each
 * with statx relative to the reader's descriptor. m_path is used for messages and for the paths of
 * subdirectories, while the system calls on entries go through the descriptor.
 */
#include "fs/hostfs/local_directory_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "os/fileinfo/file_type.h"
#include "os/paths/path_text.h"
#include "posix/files/sys_calls.h"

namespace fslib {

CLocalDirectorySource::CLocalDirectorySource(const std::string& path) : m_reader(path), m_path(path) {}

CLocalDirectorySource::CLocalDirectorySource(int parentFd, const std::string& name, const std::string& path)
    : m_reader(parentFd, name), m_path(path) {}

// Skipped entries do not count towards maxCount, so with a non-zero maxCount an empty list means
// the directory is exhausted.
std::list<util::CFileInfo> CLocalDirectorySource::Fetch(size_t maxCount) {
    std::list<util::CFileInfo> entries;
    while (entries.size() < maxCount && !m_reader.IsEnd()) {
        std::string name = m_reader.Next();
        if (name.empty() || name == "." || name == "..") continue;
        struct statx st {};
        if (posix::SysCalls().statx(m_reader.GetFd(), name.c_str(), AT_SYMLINK_NOFOLLOW,
                                    STATX_TYPE | STATX_SIZE, &st) != 0) {
            // Saved at once, because building the message below may change errno.
            const int error = errno;
            // Removed since the listing: the walk sees the directory as it is now.
            if (error == ENOENT) continue;
            throw posix::errno_exc_t("Failed to perform [stat] operation on the file '%1'",
                                     util::JoinPathParts(m_path, name, "/"), error);
        }
        util::CFileInfo& info = entries.emplace_back();
        info.FileType.Set(util::FileTypeFromMode(st.stx_mode));
        info.Size.Set(static_cast<int64_t>(st.stx_size));
        // The move empties name, so it comes after the last use.
        info.Name.Set(std::move(name));
    }
    return entries;
}

boost::shared_ptr<IDirectoryEnumSource> CLocalDirectorySource::OpenSubdirectory(const std::string& name) {
    return boost::make_shared<CLocalDirectorySource>(m_reader.GetFd(), name,
                                                     util::JoinPathParts(m_path, name, "/"));
}

}  // namespace fslib
