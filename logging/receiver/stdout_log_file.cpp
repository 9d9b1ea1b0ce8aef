#include "logging/receiver/stdout_log_file.h"

#include <boost/make_shared.hpp>
#include <exception>

#include "core/exc/runtime_exc.h"

namespace logging::receiver {
namespace {

const std::string& FrameLine() {
    static const std::string line(74, '/');
    return line;
}

}  // namespace

stdout_log_file_t::stdout_log_file_t(std::FILE* out) : m_out(out) {
    if (!m_out) throw exc::runtime_exc_t("stdout_log_file_t: Failed to open the log: no output stream.");
    WriteFrame();
}

stdout_log_file_t::~stdout_log_file_t() {
    WriteFrame();
}

void stdout_log_file_t::WriteFrame() noexcept {
    // A frame that cannot be written leaves nothing to repair; the log goes on without it.
    std::fwrite(FrameLine().data(), 1, FrameLine().size(), m_out);
    std::fwrite(m_eol.data(), 1, m_eol.size(), m_out);
    std::fflush(m_out);
}

void stdout_log_file_t::Write(const std::string& block) {
    if (std::fwrite(block.data(), 1, block.size(), m_out) != block.size())
        throw exc::runtime_exc_t("stdout_log_file_t: Failed to write a log block to standard output.");
}

void stdout_log_file_t::Compress(const boost::shared_ptr<util::zip_writer_t>&) {
    // Standard output has nothing to archive; its size is always 0, so rotation never asks.
}

}  // namespace logging::receiver

namespace logging {

boost::shared_ptr<receiver::log_file_t> OpenStdoutLog(std::list<std::string>& setupLines, std::FILE* out) {
    try {
        return boost::make_shared<receiver::stdout_log_file_t>(out);
    } catch (const std::exception& e) {
        try {
            setupLines.push_back("Error: Failed to initialize stdout log.");
            setupLines.push_back(std::string("Error: ") + e.what());
        } catch (const std::exception&) {
            // Out of memory for the report itself: the empty result still tells the caller.
        }
        return {};
    }
}

}  // namespace logging
