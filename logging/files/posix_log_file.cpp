#include "logging/files/posix_log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/file_locked_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/files/zip_writer.h"
#include "os/paths/checked_folder.h"
#include "os/paths/path_utils.h"
#include "os/proc/file_lockers_text.h"
#include "posix/files/posix_file.h"

namespace posix {

namespace {

// The log is not for other users: the folder's group (its operators) reads, nobody else opens it,
// and so nobody else can take its lock either (a flock needs only a read descriptor).
constexpr mode_t kLogFileMode = 0640;

constexpr std::size_t kCompressBlockSize = 1048576;

}  // namespace

void CheckAndNarrowLogFile(int fd, const std::string& path, bool exact) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        throw errno_exc_t("Failed to examine log file [%1].", path, error);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        throw exc::runtime_exc_t(FormatMessage(
            "The log file [%1] is not used: it is not a regular file of the agent's user.", path));
    // A file of the agent's user left open to others (made by an earlier version, a numbered
    // sibling from before, or by hand) is narrowed before it is locked.
    const mode_t wanted = exact ? kLogFileMode : st.st_mode & 07777 & kLogFileMode;
    if ((st.st_mode & 07777) == wanted) return;
    if (::fchmod(fd, wanted) != 0) {
        const int error = errno;
        throw errno_exc_t("Failed to set permissions of log file [%1].", path, error);
    }
}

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
    // The folder is checked again and held: a name on the way renamed since the log was set up
    // changes nothing, and the file itself is never reached through a link.
    const util::CScopedFd folder =
        util::OpenCheckedFolder(CPathUtils::GetParentPath(path), false, 0, "The log folder");
    const std::string name = CPathUtils::GetFileName(path);
    const int fd =
        ::openat(folder.Get(), name.c_str(), options.ToOpenFlags() | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
    if (fd == -1) {
        const int error = errno;
        throw errno_exc_t("Failed to open log file [%1].", path, error);
    }
    m_file = posix_file_t::FromDescriptor(fd, util::str_t(path), false,
                                          (options.flags & SFileOpenParams::kNoPerfEvents) != 0);
    CheckAndNarrowLogFile(m_file->GetFd(), path, false);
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
