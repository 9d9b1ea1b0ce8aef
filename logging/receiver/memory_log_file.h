#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logging/receiver/log_file.h"

namespace logging::receiver {

// Keeps every block in memory: a receiver for tests and for callers that collect log lines.
// Any thread; its own mutex guards the blocks, so they can be read while a log writes.
class memory_log_file_t : public log_file_t {
public:
    explicit memory_log_file_t(std::string path = std::string()) : m_path(std::move(path)) {}

    void Write(const std::string& block) override;
    const std::string& GetPath() const override { return m_path; }
    const std::string& GetEol() const override { return m_eol; }
    std::uint64_t GetSize() override;
    // Not supported: a memory log is never archived.
    void Compress(const boost::shared_ptr<util::zip_writer_t>& writer) override;

    std::vector<std::string> GetBlocks() const;
    // Every block joined, as a file receiver would hold them.
    std::string GetText() const;
    // The blocks cut into lines without their line ends.
    std::vector<std::string> GetLines() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_blocks;  // guarded by m_mutex
    std::uint64_t m_size = 0;           // guarded by m_mutex
    std::string m_path;
    std::string m_eol = "\n";
};

}  // namespace logging::receiver
