#pragma once

// Helpers shared by the logging tests (header only, not part of the library).

#include <sys/time.h>

#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "logging/time_stamp.h"

namespace logging::testing {

// The time stamps of lines written while it lives: a fixed instant, shown in UTC.
class fixed_time_stamp_t {
public:
    fixed_time_stamp_t(std::time_t seconds, long microseconds) {
        s_seconds = seconds;
        s_microseconds = microseconds;
        format::SetTimeStampSource(&Clock, &Utc);
    }
    ~fixed_time_stamp_t() { format::SetTimeStampSource(nullptr, nullptr); }
    fixed_time_stamp_t(const fixed_time_stamp_t&) = delete;
    fixed_time_stamp_t& operator=(const fixed_time_stamp_t&) = delete;

private:
    static bool Clock(timeval& now) {
        now.tv_sec = s_seconds;
        now.tv_usec = s_microseconds;
        return true;
    }
    static bool Utc(std::time_t seconds, std::tm& fields) { return gmtime_r(&seconds, &fields) != nullptr; }

    static inline std::time_t s_seconds = 0;
    static inline long s_microseconds = 0;
};

// One mode-0 line cut into its fields.
struct line_parts_t {
    std::string stamp;     // "[dd.mm.yyyy hh:mm:ss.mmm] " or "TIME ---"
    std::string threadId;  // the field between "<" and ">", blanks included
    std::string name;      // the 9 characters before "| "
    std::string tag;       // "WARN|", "ERR |", ">>  |" or empty
    std::string body;      // indentation and text
};

inline std::optional<line_parts_t> ParseLine(const std::string& line) {
    static const std::regex layout(
        R"(^(\[[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] |TIME ---))"
        R"(<( *[0-9]+)> ([^\n]{9})\| (WARN\||ERR \||>>  \|)?([^\n]*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, layout)) return std::nullopt;
    if (match[2].length() < 6) return std::nullopt;
    return line_parts_t{match[1], match[2], match[3], match[4], match[5]};
}

}  // namespace logging::testing
