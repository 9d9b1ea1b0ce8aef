#include "posix/files/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "posix/files/link_paths.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/preallocate.h"

namespace posix {

namespace {

// The line that names a file of a failed creation left at its path because of why: emptied through
// its descriptor where that is still open, so that nothing that looks finished stays.
std::string LeftAtPath(const std::string& path, int fd, const std::string& why) {
    if (fd != -1) {
        if (NfsRetry::ftruncate(fd, 0) == 0)
            return FormatMessage("The partly created file [%1] %2; it is left there, empty.", path, why);
        const int error = errno;
        return FormatMessage(
            "The partly created file [%1] %2; it is left there as the creation stopped (it "
            "could not be emptied: %3).",
            path, why, GetErrnoText(error));
    }
    return FormatMessage("The partly created file [%1] %2; it is left there as the creation stopped.", path,
                         why);
}

// Takes back the file open on fd (-1: closed already) that identity tells, by the rules of
// new_file_t::TakeBack.
std::string TakeBackFile(const std::string& linkOrPath, int fd, const file_identity_t& identity) noexcept {
    if (!identity.ours) return std::string();
    std::string path = linkOrPath;
    try {
        if (!identity.known) return LeftAtPath(path, fd, "could not be told from another file");
        // The open followed a link that stood at the path: the link is not the creation's, and
        // neither is the name of an older file behind it. A file the open made there, where the
        // link led nowhere, goes by its own name; the link stays as it stood.
        if (identity.throughLink) {
            if (!identity.made) return LeftAtPath(path, fd, "lies behind a link, which stays");
            try {
                path = RealPath(path);
            } catch (const std::exception& e) {
                return LeftAtPath(
                    path, fd, FormatMessage("lies behind a link that cannot be followed now (%1)", e.what()));
            }
        }
        struct stat st {};
        if (NfsRetry::lstat(path.c_str(), &st) != 0) {
            const int error = errno;
            if (error == ENOENT) return std::string();
            return LeftAtPath(path, fd, FormatMessage("could not be looked at (%1)", GetErrnoText(error)));
        }
        if (st.st_dev != identity.device || st.st_ino != identity.inode) {
            logging::default_section.Message(FormatMessage(
                "The path [%1] names another file than the one its failed creation made: it is left alone.",
                path));
            return std::string();
        }
        if (NfsRetry::unlink(path.c_str()) != 0) {
            const int error = errno;
            if (error == ENOENT) return std::string();
            return LeftAtPath(path, fd, FormatMessage("could not be removed (%1)", GetErrnoText(error)));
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
    return FormatMessage("The partly created file [%1] may be left there.", path);
}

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
    m_file =
        posix_file_t::OpenForCreation(path, mode == new_file_mode_t::kCreateNew, permissions, m_identity);
    if (start == new_file_start_t::kNow) {
        try {
            Start();
        } catch (...) {
            // A step after the emptying (placing the position) failed: the file is ours all the same.
            const std::string left = TakeBack();
            if (!left.empty()) logging::default_section.Warning(left);
            throw;
        }
    }
}

new_file_t::~new_file_t() {
    if (m_kept) return;
    const std::string left = TakeBack();
    // The creation's own failure is what its caller hears of; what stays is said here at least.
    if (!left.empty()) logging::default_section.Warning(left);
}

void new_file_t::Start() {
    if (m_started) return;
    if (!m_identity.ours) {
        m_file->SetSize(0);
        m_identity.ours = true;
    }
    m_started = true;
    if (m_preallocateSize != 0) Preallocate(m_path, m_file->GetFd(), m_preallocateSize);
    m_file->SetPosition(0);
}

void new_file_t::GiveLength(uint64_t length) {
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
    m_takenBack = true;
    std::string left;
    try {
        // The open already had the narrow form made, so this copies it.
        left = TakeBackFile(m_path.GetUtf8String(), m_file->GetFd(), m_identity);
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
        steps();
    } catch (const std::exception& e) {
        std::string left;
        for (new_file_t* file : files) {
            const std::string line = file->TakeBack();
            if (line.empty()) continue;
            if (!left.empty()) left += "\n";
            left += line;
        }
        RethrowNamingLeftovers(left, e);
    }
    for (new_file_t* file : files)
        file->Keep();
}

file_identity_t IdentifyCreatedFile(posix_file_t& file) noexcept {
    file_identity_t identity;
    struct stat st {};
    if (NfsRetry::fstat(file.GetFd(), &st) != 0) {
        identity.ours = true;
        return identity;
    }
    // A FIFO or a device was never the creation's to make or empty.
    identity.ours = S_ISREG(st.st_mode);
    identity.known = true;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    struct stat entry {};
    identity.throughLink = NfsRetry::lstat(file.GetPath().c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    return identity;
}

std::string TakeBackCreatedFile(posix_file_t& file, const file_identity_t& identity) noexcept {
    return TakeBackFile(file.GetPath(), file.GetFd(), identity);
}

void RethrowNamingLeftovers(const std::string& left, const std::exception& failure) {
    if (left.empty()) throw;
    exc::RethrowWithMessage(left, failure);
}

void WriteNewFile(const util::str_t& path, std::string_view bytes) {
    new_file_t file(path, 0);
    CompleteCreation({&file}, [&] {
        file.File()->Write(bytes.size(), bytes.data());
        file.Close();
    });
}

}  // namespace posix
