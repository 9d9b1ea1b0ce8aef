#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/util/scoped_fd.h"

namespace perf {

// Collects event records in a buffer of fixed size and appends them to the log file when the
// buffer is full, on Flush and when destroyed. The file is open only during a flush. After a
// folder that cannot be made at flush time the writer gives up for good (the broken flag);
// a failed file write only loses the buffered records.
//
// The log lives in a shared temporary folder: its folder is opened once (util::OpenCheckedFolder:
// no link on the way, every folder the agent's user's or root's, the folder itself not writable by
// others) and held, and every flush reopens the file below that descriptor without following a
// link. Renaming a folder on the way and putting another one there changes nothing for the
// writer; only a folder that was removed is opened (and checked) again by name.
//
// Any thread may write and flush: m_mutex (recursive, since a write that fills the buffer flushes
// while holding it) guards every field; the path fields are fixed at construction.
//
// The file is created with mode 0600: records carry file paths and, for event 0x0405, command
// arguments. Callers that emit 0x0405 mask secrets before they pass the text.
class CPerfLogWriter {
public:
    // Makes the path's folder with its missing parents (mode 0700) and checks it (a failure or a
    // refusal throws), and the buffer.
    CPerfLogWriter(const std::string& path, uint64_t bufferSize);
    ~CPerfLogWriter();
    CPerfLogWriter(const CPerfLogWriter&) = delete;
    CPerfLogWriter& operator=(const CPerfLogWriter&) = delete;

    // Stamps the record with the monotonic clock and the calling thread and stores it, flushing
    // first when it does not fit into what is left. A record larger than the whole buffer (or
    // with more data than the 32-bit size field holds) is dropped silently.
    void Write(int id, uint64_t size, const void* data);
    // Appends what is buffered to the file; a flush with nothing buffered touches no file.
    void Flush();

    // Flushes, frees the buffer and falls silent for good: the manager retires a writer it
    // replaces, while threads that fetched it just before may still write (those records are
    // dropped).
    void Retire();

    const std::string& GetPath() const noexcept { return m_path; }

private:
    void BuildPath();
    void OpenFolder();
    // The held folder, opened again when it was removed; false (after logging) when that fails.
    bool EnsureFolder();
    void AppendBuffer();

    std::recursive_mutex m_mutex;
    uint64_t m_fill = 0;
    std::vector<unsigned char> m_buffer;
    std::string m_path;
    std::string m_folder;     // with a trailing "/", or empty
    std::string m_baseName;   // the file name up to its last dot
    std::string m_extension;  // after the last dot, or empty
    std::string m_fileName;   // the last component of m_path
    util::CScopedFd m_folderFd;
    bool m_broken = false;
};

}  // namespace perf
