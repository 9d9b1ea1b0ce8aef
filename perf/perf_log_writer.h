#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace perf {

// Collects event records in a buffer of fixed size and appends them to the log file when the
// buffer is full, on Flush and when destroyed. The file is open only during a flush. After a
// folder that cannot be made at flush time the writer gives up for good (the broken flag);
// a failed file write only loses the buffered records.
//
// Any thread may write and flush: m_mutex (recursive, since a write that fills the buffer flushes
// while holding it) guards every field; the path fields are fixed at construction.
//
// The file is created with mode 0600: records carry file paths and, for event 0x0405, command
// arguments. Callers that emit 0x0405 mask secrets before they pass the text.
class CPerfLogWriter {
public:
    // Makes the path's folder with its missing parents (a failure throws) and the buffer.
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

    std::recursive_mutex m_mutex;
    uint64_t m_fill = 0;
    std::vector<unsigned char> m_buffer;
    std::string m_path;
    std::string m_folder;     // with a trailing "/", or empty
    std::string m_baseName;   // the file name up to its last dot
    std::string m_extension;  // after the last dot, or empty
    bool m_broken = false;
};

}  // namespace perf
