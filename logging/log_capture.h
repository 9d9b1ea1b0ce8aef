#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "logging/log.h"
#include "logging/receiver/memory_log_file.h"

namespace logging {

// Collects what a log (the process log unless another is given) receives from now on, and puts
// the log's former receiver back when destroyed. Meant for tests of any layer that check their
// log lines; blocks the log kept before are discarded, not captured. The capture reports the path
// of the receiver it replaces.
// Made and destroyed on one thread; the lines may be read from any thread.
class log_capture_t {
public:
    explicit log_capture_t(boost::shared_ptr<log_t> log = log_t::Instance());
    ~log_capture_t();
    log_capture_t(const log_capture_t&) = delete;
    log_capture_t& operator=(const log_capture_t&) = delete;

    std::vector<std::string> GetLines() const { return m_receiver->GetLines(); }
    std::string GetText() const { return m_receiver->GetText(); }
    // How many captured lines contain text.
    size_t CountLinesWith(const std::string& text) const;
    const boost::shared_ptr<receiver::memory_log_file_t>& GetReceiver() const { return m_receiver; }

private:
    boost::shared_ptr<log_t> m_log;
    boost::shared_ptr<receiver::log_file_t> m_previous;
    boost::shared_ptr<receiver::memory_log_file_t> m_receiver;
};

}  // namespace logging
