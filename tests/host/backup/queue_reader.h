#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/host/backup/chunk_sink.h"
#include "tests/host/plugin_host.h"

namespace testhost {

struct read_totals_t {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t documents = 0;
    double seconds = 0;  // from the first ZuFEFindNextPath to the end of the last file
};

// Reads every file of one oplog queue the way the agent does: ZuFEFindNextPath until it returns
// an empty text; each path opened with ZuOpenFile4Read, its size asked with ZuFileGetSize, read to
// its end with ZuFileReadBytes and the handle released. The bytes go to a sink.
//
// Beyond the plug-in's own reports (call_error_t), it checks what a careful host checks and throws
// std::runtime_error: a file whose bytes differ in number from its size, a file that does not
// end at a document boundary, an empty file, a path outside the queue's folder. The file handle is
// released on every way out. Made and used on one thread.
class queue_reader_t {
public:
    using progress_t = std::function<void(const chunk_file_t&, const read_totals_t&)>;

    queue_reader_t(plugin_host_t& host, ZuFsHandle fsHandle, size_t bufferSize = 4u << 20);

    // Called after each file with the totals so far.
    void OnProgress(progress_t progress) { m_progress = std::move(progress); }

    read_totals_t ReadAll(ZuFileEnumHandle hfe, chunk_sink_t& sink);
    // One file: false when the enumeration is over.
    bool ReadNext(ZuFileEnumHandle hfe, chunk_sink_t& sink);

    const read_totals_t& Totals() const { return m_totals; }

private:
    void ReadFile(const chunk_file_t& file, chunk_sink_t& sink);

    plugin_host_t& m_host;
    ZuFsHandle m_fsHandle;
    std::vector<char> m_buffer;
    progress_t m_progress;
    read_totals_t m_totals;
    bool m_started = false;
    int64_t m_startNs = 0;
};

// The file name of a mongoFS path: what follows "mongoFS://oplog/<queue GUID>/". Throws
// std::runtime_error when the path is not of that form.
std::string ChunkFileName(const std::string& path);

}  // namespace testhost
