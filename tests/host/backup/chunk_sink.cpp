#include "tests/host/backup/chunk_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testhost {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A plain file name: no folder part, nothing that leads out of the folder.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

void memory_sink_t::BeginFile(const chunk_file_t& file) {
    m_files.emplace_back(file, std::string());
    m_files.back().second.reserve(file.size);
}

void memory_sink_t::Write(const char* data, size_t size) {
    if (m_files.empty()) throw std::logic_error("memory_sink_t: Write before BeginFile");
    m_files.back().second.append(data, size);
}

std::string memory_sink_t::Concatenated() const {
    std::string all;
    for (const auto& [file, bytes] : m_files)
        all += bytes;
    return all;
}

folder_sink_t::folder_sink_t(std::string folder) : m_folder(std::move(folder)) {
    std::filesystem::create_directories(m_folder);
}

folder_sink_t::~folder_sink_t() {
    if (m_fd >= 0) ::close(m_fd);
}

void folder_sink_t::BeginFile(const chunk_file_t& file) {
    if (m_fd >= 0) throw std::logic_error("folder_sink_t: the previous file is still open");
    if (!IsPlainFileName(file.name))
        throw std::runtime_error("refusing to write a file named [" + file.name + "] outside " + m_folder);
    m_path = (std::filesystem::path(m_folder) / file.name).string();
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) ThrowErrno("cannot create " + m_path);
}

void folder_sink_t::Write(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("cannot write " + m_path);
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void folder_sink_t::EndFile() {
    CloseFile();
}

void folder_sink_t::CloseFile() {
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0) ThrowErrno("cannot close " + m_path);
}

}  // namespace testhost
