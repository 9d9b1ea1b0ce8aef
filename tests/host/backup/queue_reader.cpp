/*
 * Pulls the files of a queue one after another and passes their bytes to a sink. ReadAll repeats
 * ReadNext, which fetches a path from the host and gives it to ReadFile; that copies the file in
 * buffer-sized pieces while a counter follows the BSON document boundaries. A file enters the
 * totals only after its size and last boundary have been checked. Buffer, totals and start time
 * belong to the reader and carry over from call to call, so a reader used for a second queue keeps
 * adding up.
 */
#include "tests/host/backup/queue_reader.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "tests/host/backup/bson_document_counter.h"

namespace testhost {
namespace {

int64_t NowNs() {
    // The steady clock never runs backwards, so a change of the system time cannot distort the
    // measured duration.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Releases a file handle on every way out.
class file_handle_guard_t {
public:
    file_handle_guard_t(plugin_host_t& host, ZuFileHandle handle) : m_host(host), m_handle(handle) {}
    ~file_handle_guard_t() {
        if (auto release = m_host.Api().ZuReleaseFileHandle) release(m_handle);
    }
    file_handle_guard_t(const file_handle_guard_t&) = delete;
    file_handle_guard_t& operator=(const file_handle_guard_t&) = delete;

private:
    plugin_host_t& m_host;
    ZuFileHandle m_handle;
};

}  // namespace

std::string ChunkFileName(const std::string& path) {
    static const std::string kPrefix = "mongoFS://oplog/";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0)
        throw std::runtime_error("the plug-in named a file outside mongoFS://oplog/: [" + path + "]");
    const size_t slash = path.find('/', kPrefix.size());
    if (slash == std::string::npos || slash + 1 == path.size())
        throw std::runtime_error("the plug-in named a path without a file name: [" + path + "]");
    return path.substr(slash + 1);
}

queue_reader_t::queue_reader_t(plugin_host_t& host, ZuFsHandle fsHandle, size_t bufferSize)
    : m_host(host), m_fsHandle(fsHandle), m_buffer(bufferSize) {}

read_totals_t queue_reader_t::ReadAll(ZuFileEnumHandle hfe, chunk_sink_t& sink) {
    while (ReadNext(hfe, sink)) {
    }
    return m_totals;
}

bool queue_reader_t::ReadNext(ZuFileEnumHandle hfe, chunk_sink_t& sink) {
    // Started before the first path is asked for, so the wait for the first file counts in the
    // seconds.
    if (!m_started) {
        m_started = true;
        m_startNs = NowNs();
    }
    const std::string path = m_host.FindNextPath(hfe);
    if (path.empty()) return false;
    chunk_file_t file;
    // The number of files finished before this one, so the first file is number 0.
    file.number = m_totals.files;
    file.path = path;
    file.name = ChunkFileName(path);
    ReadFile(file, sink);
    return true;
}

void queue_reader_t::ReadFile(const chunk_file_t& announced, chunk_sink_t& sink) {
    ZuFileHandle handle = m_host.OpenFile4Read(m_fsHandle, announced.path);
    // Set up directly after the open, so that the throws below cannot leak the handle.
    file_handle_guard_t guard(m_host, handle);
    chunk_file_t file = announced;
    file.size = m_host.FileGetSize(handle);
    if (file.size == 0) throw std::runtime_error("the plug-in handed out an empty file: " + file.path);

    auto read = m_host.Api().ZuFileReadBytes;
    if (read == nullptr) throw std::logic_error("The plug-in library has no export ZuFileReadBytes.");
    bson_document_counter_t documents;
    sink.BeginFile(file);
    uint64_t got = 0;
    for (;;) {
        err_slot_t slot(m_host.Api());
        const uint64_t count = read(handle, m_buffer.data(), m_buffer.size(), slot.Out());
        // The error record decides before the count does; otherwise a failed read that returned 0
        // would look like the end of the file.
        if (auto record = slot.Take()) throw call_error_t("ZuFileReadBytes", std::move(*record));
        if (count == 0) break;
        // Tested before the bytes are used, so the sink never receives more than the announced
        // size.
        if (count > m_buffer.size() || got + count > file.size)
            throw std::runtime_error("ZuFileReadBytes gave more bytes than " + file.name + " holds");
        documents.Feed(m_buffer.data(), count);
        sink.Write(m_buffer.data(), count);
        got += count;
    }
    if (got != file.size)
        throw std::runtime_error(file.name + " ended after " + std::to_string(got) + " of its " +
                                 std::to_string(file.size) + " bytes");
    if (!documents.AtBoundary()) throw std::runtime_error(file.name + " ends inside a BSON document");
    // Reached only when size and boundary are right. A file that fails earlier leaves the sink
    // with BeginFile but no EndFile.
    sink.EndFile();

    ++m_totals.files;
    m_totals.bytes += got;
    m_totals.documents += documents.Documents();
    // Measured from the start of the reading, not of this file, to match the accumulated bytes.
    m_totals.seconds = static_cast<double>(NowNs() - m_startNs) / 1e9;
    if (m_progress) m_progress(file, m_totals);
}

}  // namespace testhost
