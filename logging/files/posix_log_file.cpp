#include "logging/files/posix_log_file.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/file_locked_exc.h"
#include "core/exc/rethrow.h"
#include "logging/files/zip_writer.h"
#include "os/proc/file_lockers_text.h"
#include "posix/files/posix_file.h"

namespace posix {

namespace {

// The log is not for other users: the folder's group (its operators) reads, nobody else opens it,
// and so nobody else can take its lock either (a flock needs only a read descriptor).
constexpr mode_t kLogFileMode = 0640;

// A file of the agent's user left open to others (made by an earlier version, a numbered sibling
// from before, or by hand) is narrowed before it is locked.
void NarrowMode(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        throw errno_exc_t("Failed to examine log file [%1].", path, error);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777 & ~kLogFileMode) == 0) return;
    if (::fchmod(fd, st.st_mode & 07777 & kLogFileMode) != 0) {
        const int error = errno;
        throw errno_exc_t("Failed to set permissions of log file [%1].", path, error);
    }
}
constexpr std::size_t kCompressBlockSize = 1048576;

}  // namespace

SFileOpenParams posix_log_file_t::DefaultOptions(bool noFollow) {
    SFileOpenParams options;
    options.disposition = SFileOpenParams::kOpenAlways;
    options.access = SFileOpenParams::kAccessRead | SFileOpenParams::kAccessWrite;
    options.share = 1;
    options.flags = SFileOpenParams::kAppend | (noFollow ? SFileOpenParams::kNoFollow : 0u);
    options.preallocateSize = 0;
    return options;
}

posix_log_file_t::posix_log_file_t(const std::string& path) : posix_log_file_t(path, DefaultOptions(false)) {}

posix_log_file_t::posix_log_file_t(const std::string& path, const SFileOpenParams& options,
                                   bool nameLockHolders)
    : m_path(path) {
    m_file = posix_file_t::OpenFile(path, options, kLogFileMode);
    NarrowMode(m_file->GetFd(), path);
    if (::flock(m_file->GetFd(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        m_file.reset();
        // Our own failed attempt holds no lock, so the holders named are the others.
        if (error == EWOULDBLOCK)
            throw exc::file_locked_exc_t(path, nameLockHolders ? util::ToStringNoThrow(path) : std::string());
        throw errno_exc_t("Failed to lock file [%1].", path, error);
    }
    // Log writes are not the process's file work.
    m_file->DisableWorkloadAccounting();
    m_file->SetPositionFromEnd(0);
}

posix_log_file_t::~posix_log_file_t() {
    ::flock(m_file->GetFd(), LOCK_UN);  // closing releases it anyway
}

const std::string& posix_log_file_t::GetPath() const {
    return m_file->GetPath();
}

void posix_log_file_t::Write(const std::string& block) {
    m_file->Write(block.size(), block.data());
    if (GetFlush()) m_file->Flush();
}

std::uint64_t posix_log_file_t::GetSize() {
    return m_file->GetSize();
}

void posix_log_file_t::Compress(const boost::shared_ptr<util::zip_writer_t>& writer) {
    try {
        m_file->SetPosition(0);
        std::vector<char> buffer(kCompressBlockSize);
        for (;;) {
            const std::size_t read = m_file->Read(buffer.data(), buffer.size());
            if (read == 0) break;
            writer->Write(buffer.data(), static_cast<int>(read));
        }
        // Nothing is emptied before the archive is known to be whole on disk.
        writer->Finish();
        m_file->SetSize(0);
        m_file->SetPosition(0);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Cannot compress log file. Log: [%1].", m_path, e);
    }
}

}  // namespace posix
