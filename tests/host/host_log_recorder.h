#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/include/zu_plugin_api.h"

namespace testhost {

// Which of the host's two log callbacks received a line.
enum class log_sink_t { primary, secondary };

struct log_line_t {
    int32_t level = 0;
    std::string text;
    log_sink_t sink = log_sink_t::primary;
    bool operator==(const log_line_t&) const = default;
};
std::ostream& operator<<(std::ostream& out, const log_line_t& line);

// What the host's log callbacks received. The callbacks carry no context, so the recorder is one
// per process. The plug-in may call them from any thread; m_mutex guards the lines.
class host_log_recorder_t {
public:
    static host_log_recorder_t& Instance();

    // The host's log callback, and a second one for hosts that initialise again with another.
    static void Primary(int32_t level, const char* text);
    static void Secondary(int32_t level, const char* text);

    std::vector<log_line_t> Lines() const;
    void Clear();

private:
    void Record(int32_t level, const char* text, log_sink_t sink);

    mutable std::mutex m_mutex;
    std::vector<log_line_t> m_lines;
};

}  // namespace testhost
