#pragma once

#include <dirent.h>

#include <memory>
#include <string>

namespace posix {

// Lists the names in one directory with readdir (".", ".." included, in the file system's order),
// always holding the next name in advance so that the user can ask whether the listing has ended
// before asking for the next name:
//
//     for (posix::CDirectoryReader reader(path); !reader.IsEnd();) use(reader.Next());
//
// Used by one thread at a time. The directory stream is closed with the reader.
class CDirectoryReader {
public:
    // opendir. posix::errno_exc_t "Dirent opendir(<path>) failed.".
    explicit CDirectoryReader(const std::string& path);
    // openat(dirFd, relativePath, O_RDONLY|O_DIRECTORY), then fdopendir.
    // posix::errno_exc_t "open '<path>' failed." or "fdopendir '<path>' failed.".
    CDirectoryReader(int dirFd, const std::string& relativePath);
    CDirectoryReader(const CDirectoryReader&) = delete;
    CDirectoryReader& operator=(const CDirectoryReader&) = delete;

    bool IsEnd() const { return m_ended; }
    // The name read ahead, then reads the following one. After the end: an empty name.
    // posix::errno_exc_t "Failed to read dir. Path: [<path>]" when readdir fails.
    std::string Next();
    // The open directory's descriptor, for calls relative to it (openat, statx); it stays owned
    // by the reader and open as long as the reader lives.
    int GetFd() const;

private:
    struct dir_closer_t {
        void operator()(DIR* dir) const noexcept;
    };

    void ReadAhead();

    std::unique_ptr<DIR, dir_closer_t> m_dir;
    std::string m_path;
    std::string m_current;
    bool m_ended = false;
};

}  // namespace posix
