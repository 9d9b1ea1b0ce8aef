#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace util {
class zip_writer_t;  // the gzip archive writer of the log-file layer
}

namespace logging::receiver {

// Where finished log blocks go: a log file, standard output, memory, or nowhere.
//
// Once installed in a log, Write, GetSize and Compress are called only under that log's mutex;
// GetPath and GetEol return texts fixed at construction and may be read from any thread.
class log_file_t {
public:
    virtual ~log_file_t() = default;

    // Stores one block (one or more whole lines) unchanged; throws on failure.
    virtual void Write(const std::string& block) = 0;
    // The path of the storage; empty when there is none.
    virtual const std::string& GetPath() const = 0;
    // The line end the layout must use.
    virtual const std::string& GetEol() const = 0;
    // The current size of the storage in bytes.
    virtual std::uint64_t GetSize() = 0;
    // Moves the whole content into the writer and empties the storage.
    virtual void Compress(const boost::shared_ptr<util::zip_writer_t>& writer) = 0;

    // When set, a file receiver flushes to disk after each block; set before installing.
    void SetFlush(bool flush) { m_flush = flush; }
    bool GetFlush() const { return m_flush; }

private:
    bool m_flush = false;
};

}  // namespace logging::receiver
