#include "tests/host/host_log_recorder.h"

namespace testhost {

std::ostream& operator<<(std::ostream& out, const log_line_t& line) {
    return out << "{" << (line.sink == log_sink_t::primary ? "" : "secondary, ") << "level " << line.level
               << ", \"" << line.text << "\"}";
}

host_log_recorder_t& host_log_recorder_t::Instance() {
    static host_log_recorder_t recorder;
    return recorder;
}

void host_log_recorder_t::Primary(int32_t level, const char* text) {
    Instance().Record(level, text, log_sink_t::primary);
}

void host_log_recorder_t::Secondary(int32_t level, const char* text) {
    Instance().Record(level, text, log_sink_t::secondary);
}

std::vector<log_line_t> host_log_recorder_t::Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void host_log_recorder_t::Clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

void host_log_recorder_t::Record(int32_t level, const char* text, log_sink_t sink) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back({level, text ? text : "<null>", sink});
}

}  // namespace testhost
