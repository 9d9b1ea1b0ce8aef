/*
 * Writes a gzip file over two descriptors that share one open file: zlib owns a duplicate and
 * closes it with the stream, while m_fd stays for the steps after that. Both constructors end in
 * Open; Write feeds zlib and keeps a running CRC and byte count; Finish closes the stream, syncs,
 * and compares the last eight bytes on disk with those two values. The destructor closes what is
 * still open when Finish was not called. An errno is saved before another call can change it.
 */
#include "logging/files/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/little_endian.h"
#include "logging/error_reports.h"

namespace util {

namespace {

// Like the log files: the archives hold the same text.
constexpr mode_t kArchiveMode = 0640;
constexpr int kTrailerSize = 8;       // CRC-32 and size modulo 2^32, little-endian
constexpr int kMinimumGzipSize = 18;  // 10 bytes of header, an empty stream's 2, the trailer

std::string GzMode(int level) {
    if (level < 0 || level > 9)
        throw exc::runtime_exc_t(FormatMessage("Invalid GZ compression level: %1.", level));
    return "wb" + std::to_string(level);
}

}  // namespace

zip_writer_t::zip_writer_t(const std::string& path, int level) : m_path(path) {
    // Checked before the open, so a bad level leaves no file behind.
    const std::string mode = GzMode(level);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kArchiveMode);
    if (fd == -1) {
        const int error = errno;
        try {
            // Thrown and caught at once so that RethrowWithMessage has an exception to extend; the
            // system's text comes first and the archive's line after it.
            throw posix::errno_exc_t(error);
        } catch (const std::exception& e) {
            exc::RethrowWithMessage("Failed to open GZ archive [%1]. Errno: %2", path, error, e);
        }
    }
    Open(fd, level);
}

zip_writer_t::zip_writer_t(int fd, const std::string& name, int level) : m_path(name) {
    try {
        GzMode(level);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the descriptor taken over must be
        // closed here.
        if (fd != -1) ::close(fd);
        throw;
    }
    Open(fd, level);
}

void zip_writer_t::Open(int fd, int level) {
    m_fd = fd;
    // zlib closes the descriptor it was given; a duplicate leaves ours open for the final check.
    const int zlibFd = fd == -1 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // gzdopen does not close the descriptor when it fails, hence the separate close of zlibFd
    // below.
    if (zlibFd != -1) m_file = gzdopen(zlibFd, GzMode(level).c_str());
    if (m_file != nullptr) {
        m_crc = crc32(0L, Z_NULL, 0);
        return;
    }
    const int error = errno;
    if (zlibFd != -1) ::close(zlibFd);
    // Open runs inside a constructor; after the throw below no destructor would close m_fd.
    CloseDescriptor();
    try {
        throw posix::errno_exc_t(error);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create zip writer from file descriptor: %1", fd, e);
    }
}

zip_writer_t::~zip_writer_t() {
    if (m_file != nullptr) {
        const int result = gzclose(m_file);
        if (result != Z_OK)
            logging::LogError("Cannot close GZ archive [%1].", m_path,
                              exc::runtime_exc_t(FormatMessage("Error code: %1", result)));
    }
    CloseDescriptor();
}

void zip_writer_t::CloseDescriptor() noexcept {
    if (m_fd != -1) ::close(m_fd);
    m_fd = -1;
}

void zip_writer_t::Write(const char* data, int length) {
    if (m_file == nullptr) throw exc::runtime_exc_t(FormatMessage("The GZ archive [%1] is closed.", m_path));
    // A negative length would become a huge count in the cast to unsigned.
    if (length < 0)
        throw exc::runtime_exc_t(
            FormatMessage("Invalid length to add to the GZ archive [%1]: %2.", m_path, length));
    // Matters for a null data pointer too: crc32 would answer it with the starting value and lose
    // the sum so far.
    if (length == 0) return;
    const int written = gzwrite(m_file, data, static_cast<unsigned>(length));
    // Counted only when zlib took all the bytes. Since zlib buffers, that does not yet mean they
    // are in the file; a full disk may show only in a later Write or in Finish.
    if (written == length) {
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length));
        m_size += static_cast<uint64_t>(length);
        return;
    }
    const int error = errno;
    int code = Z_OK;
    const char* zlibText = gzerror(m_file, &code);
    if (code == Z_ERRNO) throw posix::errno_exc_t("Cannot add data to the GZ archive [%1].", m_path, error);
    exc::runtime_exc_t failure(FormatMessage("Cannot add data to the GZ archive [%1].", m_path));
    failure.AddMessage(FormatMessage("zlib error %1: %2. Bytes written: %3 of %4.", code,
                                     zlibText != nullptr ? zlibText : "", written, length));
    throw failure;
}

void zip_writer_t::Finish() {
    if (m_file == nullptr) throw exc::runtime_exc_t(FormatMessage("The GZ archive [%1] is closed.", m_path));
    const int result = gzclose(m_file);
    const int error = errno;
    // gzclose frees the handle even when it reports an error, so it is forgotten at once; the
    // destructor would otherwise close it a second time.
    m_file = nullptr;
    try {
        if (result == Z_ERRNO) throw posix::errno_exc_t("Cannot close GZ archive [%1].", m_path, error);
        if (result != Z_OK) {
            exc::runtime_exc_t failure(FormatMessage("Cannot close GZ archive [%1].", m_path));
            failure.AddMessage(FormatMessage("Error code: %1", result));
            throw failure;
        }
        if (::fsync(m_fd) != 0) {
            const int fsyncError = errno;
            throw posix::errno_exc_t("Failed to flush the GZ archive [%1] to disk.", m_path, fsyncError);
        }
        CheckTrailer();
    } catch (...) {
        CloseDescriptor();
        throw;
    }
    CloseDescriptor();
    m_complete = true;
}

// The trailer on disk must name the bytes written: a stream cut short, or written over by
// someone else, does not pass.
void zip_writer_t::CheckTrailer() {
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_WRONLY) return;  // cannot read it back
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        const int error = errno;
        throw posix::errno_exc_t("Failed to check the GZ archive [%1].", m_path, error);
    }
    unsigned char header[2] = {};
    unsigned char trailer[kTrailerSize] = {};
    // The size test comes first so that the trailer's offset cannot be negative. gzip keeps the
    // length modulo 2^32, hence the cast: after 5 GiB, or 5368709120 bytes, the trailer holds
    // 1073741824.
    const bool complete =
        st.st_size >= kMinimumGzipSize && ::pread(m_fd, header, sizeof(header), 0) == sizeof(header) &&
        ::pread(m_fd, trailer, sizeof(trailer), st.st_size - kTrailerSize) == kTrailerSize &&
        header[0] == 0x1f && header[1] == 0x8b && util::ReadLittleEndian32(trailer) == m_crc &&
        util::ReadLittleEndian32(trailer + 4) == static_cast<uint32_t>(m_size);
    if (!complete)
        throw exc::runtime_exc_t(
            FormatMessage("The GZ archive [%1] is incomplete: its trailer does not match "
                          "the %2 bytes written.",
                          m_path, m_size));
}

void zip_writer_t::CheckError(gzFile file) {
    const int error = errno;
    int code = Z_OK;
    gzerror(file, &code);
    if (code == Z_ERRNO) throw posix::errno_exc_t(error);
}

}  // namespace util
