#pragma once

#include <string>

#include "logging/receiver/log_file.h"

namespace logging::receiver {

// A receiver that discards every block: the destination of the private "dbg" log.
// Stateless after construction; any thread.
class COutputDebugStringLog : public log_file_t {
public:
    void Write(const std::string&) override {}
    const std::string& GetPath() const override { return m_path; }
    const std::string& GetEol() const override { return m_eol; }
    std::uint64_t GetSize() override { return 0; }
    void Compress(const boost::shared_ptr<util::zip_writer_t>&) override {}

private:
    std::string m_path;
    std::string m_eol = "\n";
};

}  // namespace logging::receiver
