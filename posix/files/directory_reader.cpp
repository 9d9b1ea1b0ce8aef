/*
 * Walks a directory stream one entry ahead of its caller. Both constructors open the stream and
 * read the first name, so a failure in either step throws and no reader exists. Next hands out the
 * held name and fetches its successor.
 */
#include "posix/files/directory_reader.h"

#include <fcntl.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "posix/files/sys_calls.h"

namespace posix {

void CDirectoryReader::dir_closer_t::operator()(DIR* dir) const noexcept {
    SysCalls().closedir(dir);
}

CDirectoryReader::CDirectoryReader(const std::string& path) : m_path(path) {
    m_dir.reset(SysCalls().opendir(path.c_str()));
    if (!m_dir) {
        const int error = errno;
        throw errno_exc_t("Dirent opendir(%1) failed.", path, error);
    }
    ReadAhead();
}

CDirectoryReader::CDirectoryReader(int dirFd, const std::string& relativePath) : m_path(relativePath) {
    const int fd = SysCalls().openat(dirFd, relativePath.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd == -1) {
        const int error = errno;
        throw errno_exc_t("open '%1' failed.", relativePath, error);
    }
    m_dir.reset(SysCalls().fdopendir(fd));
    if (!m_dir) {
        const int error = errno;
        // fdopendir takes the descriptor over only on success, so it must be closed here, after
        // errno is saved from being overwritten.
        SysCalls().close(fd);
        throw errno_exc_t("fdopendir '%1' failed.", relativePath, error);
    }
    ReadAhead();
}

std::string CDirectoryReader::Next() {
    std::string name = std::move(m_current);
    m_current.clear();
    if (!m_ended) ReadAhead();
    return name;
}

int CDirectoryReader::GetFd() const {
    return ::dirfd(m_dir.get());
}

void CDirectoryReader::ReadAhead() {
    // readdir returns null at the end as well as on failure, and only a failure sets errno.
    errno = 0;
    const dirent* entry = SysCalls().readdir(m_dir.get());
    if (entry != nullptr) {
        m_current = entry->d_name;
        return;
    }
    const int error = errno;
    if (error != 0) throw errno_exc_t("Failed to read dir. Path: [%1]", m_path, error);
    m_ended = true;
    m_current.clear();
}

}  // namespace posix
