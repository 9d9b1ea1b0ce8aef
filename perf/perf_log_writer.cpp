#include "perf/perf_log_writer.h"

#include <cstring>
#include <limits>

#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "os/paths/directories.h"
#include "os/paths/path_text.h"
#include "perf/perf_log_format.h"
#include "perf/perf_seams.h"
#include "posix/files/posix_file.h"

namespace perf {

namespace {

// Records carry file paths and command arguments: the log is for its owner only.
constexpr mode_t kLogFileMode = 0600;

}  // namespace

CPerfLogWriter::CPerfLogWriter(const std::string& path, uint64_t bufferSize) {
    std::string name;
    util::SplitPath(path, m_folder, name);
    if (!m_folder.empty()) {
        m_folder += "/";
        util::CreateDirectoryRecursive(m_folder);
    }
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

void CPerfLogWriter::BuildPath() {
    m_path = m_folder + m_baseName;
    if (!m_extension.empty()) m_path += "." + m_extension;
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
    if (!m_folder.empty()) {
        try {
            util::CreateDirectoryRecursive(m_folder);
        } catch (const std::exception& e) {
            // Later records are ignored, but what is buffered still gets its chance.
            logging::default_section.Error("Performance logger failed to create directory", e);
            m_broken = true;
        }
    }
    try {
        // Without events of its own: writing the log must not feed the log. Opened for appending,
        // so that a writer being replaced and its successor, flushing at once into a log of the
        // same name, each add whole buffers instead of writing over each other at the same end.
        posix::SFileOpenParams params;
        params.disposition = posix::SFileOpenParams::kOpenAlways;
        params.access = posix::SFileOpenParams::kAccessRead | posix::SFileOpenParams::kAccessWrite;
        params.flags = posix::SFileOpenParams::kNoPerfEvents | posix::SFileOpenParams::kAppend;
        const posix::posix_file_ptr_t file =
            posix::posix_file_t::OpenFile(util::str_t(m_path), params, kLogFileMode);
        file->Write(static_cast<size_t>(m_fill), m_buffer.data());
        file->Flush();
        file->Close();
    } catch (const std::exception& e) {
        logging::default_section.Error(
            "Unable to flush performance log data. Perflog buffer will be erased, data will be lost", e);
    }
    m_fill = 0;
}

}  // namespace perf
