#include "posix/files/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "posix/files/nfs_retry.h"

namespace posix {

namespace {

int OpenFlags(new_file_mode_t mode) {
    return O_CREAT | O_RDWR | (mode == new_file_mode_t::kCreateNew ? O_EXCL : O_TRUNC);
}

}  // namespace

new_file_t::new_file_t(const util::str_t& path, uint64_t preallocateSize, new_file_mode_t mode)
    : m_path(path) {
    try {
        m_file = posix_file_t::CreatePreallocated(path, preallocateSize, OpenFlags(mode), &m_identity);
    } catch (...) {
        // A step after a successful open (placing the position) failed: the file is ours all the same.
        TakeBack();
        throw;
    }
}

new_file_t::~new_file_t() {
    if (m_kept) return;
    if (m_file && m_file->GetFd() != -1) {
        try {
            m_file->Close();
        } catch (...) {
            // The file goes anyway; the creation's own failure is what its caller hears of.
        }
    }
    TakeBack();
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

void new_file_t::TakeBack() noexcept {
    if (!m_identity.opened) return;
    std::string path;
    try {
        // The open already had the narrow form made, so this copies it.
        path = m_path.GetUtf8String();
        if (!m_identity.known) {
            logging::default_section.Warning(FormatMessage(
                "The partly created file [%1] is left in place: it could not be told from another.", path));
            return;
        }
        struct stat st {};
        if (NfsRetry::lstat(path.c_str(), &st) != 0) {
            const int error = errno;
            if (error == ENOENT) return;
            throw errno_exc_t("lstat64(%1) has failed.", path, error);
        }
        if (m_identity.throughLink) {
            // The open followed a link that stood at the path: what it emptied or made behind the link
            // stays, as the link does, for that file is not this creation's path.
            logging::default_section.Message(FormatMessage(
                "The partly created file behind the link [%1] is left in place, as the link is.", path));
            return;
        }
        if (st.st_dev != m_identity.device || st.st_ino != m_identity.inode) {
            logging::default_section.Message(FormatMessage(
                "The path [%1] names another file than the one its failed creation made: it is left alone.",
                path));
            return;
        }
        if (NfsRetry::unlink(path.c_str()) != 0) {
            const int error = errno;
            if (error == ENOENT) return;
            throw errno_exc_t("unlink(%1) has failed.", path, error);
        }
        logging::default_section.Message(
            FormatMessage("The partly created file [%1] is removed: its creation failed.", path));
    } catch (const std::exception& e) {
        logging::default_section.Warning(
            FormatMessage("Failed to remove the partly created file [%1].", path), e);
    } catch (...) {
        logging::default_section.Warning(
            FormatMessage("Failed to remove the partly created file [%1].", path));
    }
}

void WriteNewFile(const util::str_t& path, std::string_view bytes) {
    new_file_t file(path, 0);
    file.File()->Write(bytes.size(), bytes.data());
    file.Close();
    file.Keep();
}

}  // namespace posix
