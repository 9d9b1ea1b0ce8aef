#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdio>
#include <list>
#include <string>

#include "logging/receiver/log_file.h"

namespace logging::receiver {

// The log on standard output, framed by a line of 74 "/" when made and when destroyed.
// Thread use: as any receiver (under the log's mutex once installed).
class stdout_log_file_t : public log_file_t {
public:
    // `out` is standard output unless a test gives another stream; it must outlive the receiver.
    explicit stdout_log_file_t(std::FILE* out = stdout);
    ~stdout_log_file_t() override;

    void Write(const std::string& block) override;
    const std::string& GetPath() const override { return m_path; }
    const std::string& GetEol() const override { return m_eol; }
    std::uint64_t GetSize() override { return 0; }
    void Compress(const boost::shared_ptr<util::zip_writer_t>& writer) override;

private:
    void WriteFrame() noexcept;

    std::FILE* m_out;
    std::string m_path;
    std::string m_eol = "\n";
};

}  // namespace logging::receiver

namespace logging {

// Makes the standard-output receiver; on failure appends "Error: " lines to setupLines and
// returns an empty pointer. Never throws.
boost::shared_ptr<receiver::log_file_t> OpenStdoutLog(std::list<std::string>& setupLines,
                                                      std::FILE* out = stdout);

}  // namespace logging
