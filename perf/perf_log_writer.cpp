#include "perf/perf_log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "os/paths/checked_folder.h"
#include "os/paths/path_text.h"
#include "perf/perf_log_format.h"
#include "perf/perf_seams.h"
#include "posix/files/posix_file.h"
#include "posix/files/sys_calls.h"
#include "posix/files_access_check.h"

namespace perf {

namespace {

// Records carry file paths and command arguments: the log is for its owner only.
constexpr mode_t kLogFileMode = 0600;
// Folders the writer makes: the agent's temporary folder may be among them.
constexpr mode_t kLogFolderMode = 0700;
constexpr char kFolderRole[] = "The performance log folder";

}  // namespace

CPerfLogWriter::CPerfLogWriter(const std::string& path, uint64_t bufferSize) {
    std::string name;
    util::SplitPath(path, m_folder, name);
    if (!m_folder.empty()) m_folder += "/";
    OpenFolder();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        m_baseName = name;
    } else {
        m_baseName = name.substr(0, dot);
        m_extension = name.substr(dot + 1);
    }
    BuildPath();
    if (bufferSize > 0) m_buffer.assign(bufferSize, 0);
}

CPerfLogWriter::~CPerfLogWriter() {
    if (m_fill == 0) return;
    try {
        Flush();
    } catch (const std::exception&) {
        // A destructor never throws; the records are lost.
    }
}

void CPerfLogWriter::OpenFolder() {
    // A bare name lies in the working folder, which must be as safe as any other.
    const std::string folder = m_folder.empty() ? std::string(".") : m_folder;
    security::CheckFilesAccess(util::str_t(folder));
    m_folderFd = util::OpenCheckedFolder(folder, true, kLogFolderMode, kFolderRole);
}

bool CPerfLogWriter::EnsureFolder() {
    try {
        // The access policy is asked at every flush, as it was when each flush made the folders.
        const std::string folder = m_folder.empty() ? std::string(".") : m_folder;
        security::CheckFilesAccess(util::str_t(folder));
        struct stat st {};
        if (::fstat(m_folderFd.Get(), &st) == 0 && st.st_nlink > 0) return true;
        // Removed (by a clean-up of the temporary folder): made again and checked, by name.
        OpenFolder();
        return true;
    } catch (const std::exception& e) {
        // Later records are ignored, but what is buffered still gets its chance.
        logging::default_section.Error("Performance logger failed to create directory", e);
        return false;
    }
}

void CPerfLogWriter::AppendBuffer() {
    security::CheckFilesAccess(util::str_t(m_path));
    // Below the held folder and never through a link; a FIFO or a device put at the name is
    // refused instead of waited for or written to.
    const int fd =
        ::openat(m_folderFd.Get(), m_fileName.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLogFileMode);
    if (fd == -1) {
        const int error = errno;
        throw posix::errno_exc_t("Cannot open the performance log [%1].", m_path, error);
    }
    // Without events of its own: writing the log must not feed the log.
    const posix::posix_file_ptr_t file =
        posix::posix_file_t::FromDescriptor(fd, util::str_t(m_path), false, true);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        throw posix::errno_exc_t("Cannot examine the performance log [%1].", m_path, error);
    }
    if (!S_ISREG(st.st_mode))
        throw exc::runtime_exc_t(FormatMessage("The performance log [%1] is not a regular file.", m_path));
    if (st.st_uid != ::geteuid())
        throw exc::runtime_exc_t(FormatMessage("The performance log [%1] belongs to another user.", m_path));
    // A file of ours left readable by others (made by an earlier version, or by hand) is narrowed.
    if ((st.st_mode & 07777) != kLogFileMode && ::fchmod(fd, kLogFileMode) != 0) {
        const int error = errno;
        throw posix::errno_exc_t("Cannot set the mode of the performance log [%1].", m_path, error);
    }
    // Appending: a writer being replaced and its successor, flushing at once into a log of the
    // same name, each add whole buffers instead of writing over each other at the same end.
    file->Write(static_cast<size_t>(m_fill), m_buffer.data());
    file->Flush();
    file->Close();
}

void CPerfLogWriter::BuildPath() {
    m_fileName = m_baseName;
    if (!m_extension.empty()) m_fileName += "." + m_extension;
    m_path = m_folder + m_fileName;
    logging::default_section.Message(FormatMessage("Performance logger path: [%1]", m_path));
}

void CPerfLogWriter::Write(int id, uint64_t size, const void* data) {
    // The header's size field is 32 bits wide: a longer payload could not be read back.
    if (size > std::numeric_limits<uint32_t>::max()) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_broken) return;
    const SPerfSeams& seams = GetPerfSeams();
    SPerfRecordHeader header;
    header.tick = static_cast<uint64_t>(seams.monotonicNs());
    header.threadTag = seams.threadTag();
    header.id = static_cast<uint32_t>(id);
    header.dataSize = static_cast<uint32_t>(size);
    const uint64_t need = size + kPerfRecordHeaderSize;
    if (m_buffer.size() < need) return;
    if (m_buffer.size() - m_fill < need) {
        Flush();
        if (m_broken) return;
    }
    unsigned char* out = m_buffer.data() + m_fill;
    StorePerfRecordHeader(header, out);
    if (size != 0) std::memcpy(out + kPerfRecordHeaderSize, data, size);
    m_fill += need;
}

void CPerfLogWriter::Retire() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Flush();
    m_broken = true;
    m_fill = 0;
    std::vector<unsigned char>().swap(m_buffer);
}

void CPerfLogWriter::Flush() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_broken || m_fill == 0) return;
    if (m_path.empty()) {
        logging::default_section.Error("Performance logger filepath is empty");
        m_broken = true;
        return;
    }
    if (!EnsureFolder()) m_broken = true;
    try {
        AppendBuffer();
    } catch (const std::exception& e) {
        logging::default_section.Error(
            "Unable to flush performance log data. Perflog buffer will be erased, data will be lost", e);
    }
    m_fill = 0;
}

}  // namespace perf
