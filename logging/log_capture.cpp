#include "logging/log_capture.h"

#include <boost/make_shared.hpp>

#include "logging/log_kind.h"

namespace logging {

log_capture_t::log_capture_t(boost::shared_ptr<log_t> log)
    : m_log(std::move(log)),
      m_previous(m_log->GetReceiver()),
      // The same path as before: code that asks the log where its file lies gets the same answer.
      m_receiver(boost::make_shared<receiver::memory_log_file_t>(m_previous ? m_previous->GetPath()
                                                                            : std::string())) {
    m_log->SetReceiver(m_receiver);
    // One write hands over what the log kept before; those blocks are not part of the capture.
    m_log->Write(LK_MESSAGE, 0, boost::make_shared<format::line_format_t>(), "log capture starts");
    m_receiver->Clear();
}

log_capture_t::~log_capture_t() {
    m_log->SetReceiver(m_previous);
}

size_t log_capture_t::CountLinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : GetLines())
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

}  // namespace logging
