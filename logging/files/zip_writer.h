#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace util {

// Writes one gzip file through zlib's gz interface: the archive of a rotated log.
//
// Finish completes the gzip stream, flushes the file to disk and checks the trailer on disk
// against what was written, so the caller learns that the archive is whole before it lets go of
// the original data. A writer destroyed without Finish still completes the stream, but can only
// log a failure.
//
// One thread at a time; no lock.
class zip_writer_t {
public:
    // Creates the archive at path: a new file (an existing file or a symbolic link there is
    // refused), mode 0640 before the umask, compressed at level (0 to 9).
    zip_writer_t(const std::string& path, int level);
    // Over an open descriptor, which the writer takes over also when it fails (it is closed with
    // the writer). name is used in failure texts only. Finish checks the trailer when the
    // descriptor is open for reading too.
    zip_writer_t(int fd, const std::string& name, int level);
    ~zip_writer_t();
    zip_writer_t(const zip_writer_t&) = delete;
    zip_writer_t& operator=(const zip_writer_t&) = delete;

    // Compresses and appends the bytes; anything short of all of them is a failure.
    void Write(const char* data, int length);
    // Completes the stream, flushes it to disk, checks it and closes the file. Throws on any
    // failure; the writer is closed afterwards either way.
    void Finish();

    // Throws posix::errno_exc_t with the current errno when zlib's last error on the stream is
    // Z_ERRNO.
    static void CheckError(gzFile file);

    // Whether Finish succeeded: the archive is whole on disk.
    bool IsComplete() const { return m_complete; }
    const std::string& GetPath() const { return m_path; }
    // The uncompressed bytes written so far.
    uint64_t GetSize() const { return m_size; }

private:
    void Open(int fd, int level);
    void CheckTrailer();
    void CloseDescriptor() noexcept;

    std::string m_path;
    gzFile m_file = nullptr;  // owns a duplicate of m_fd
    int m_fd = -1;            // kept to flush and check the archive once zlib has closed its own
    uLong m_crc = 0;
    uint64_t m_size = 0;
    bool m_complete = false;
};

}  // namespace util
