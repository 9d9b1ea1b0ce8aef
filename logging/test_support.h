#pragma once

// Helpers shared by the logging tests (header only, not part of the library).

#include <sys/time.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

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

// Cuts a line by the layout "[dd.mm.yyyy hh:mm:ss.mmm] " or "TIME ---", "<", the thread id right-
// aligned in at least 6, "> ", 9 characters of name, "| ", an optional tag, the rest. (Python's
// re module checks the same layout on real output in log_layout_test.cpp.)
inline std::optional<line_parts_t> ParseLine(const std::string& line) {
    static const std::string stampShape = "[00.00.0000 00:00:00.000] ";
    line_parts_t parts;
    std::size_t position = 0;
    if (line.compare(0, 8, "TIME ---") == 0) {
        position = 8;
    } else {
        if (line.size() < stampShape.size()) return std::nullopt;
        for (std::size_t i = 0; i < stampShape.size(); ++i) {
            const bool digit = line[i] >= '0' && line[i] <= '9';
            if (stampShape[i] == '0' ? !digit : line[i] != stampShape[i]) return std::nullopt;
        }
        position = stampShape.size();
    }
    parts.stamp = line.substr(0, position);
    if (position >= line.size() || line[position] != '<') return std::nullopt;
    const std::size_t close = line.find("> ", position);
    if (close == std::string::npos) return std::nullopt;
    parts.threadId = line.substr(position + 1, close - position - 1);
    const std::size_t firstDigit = parts.threadId.find_first_not_of(' ');
    if (parts.threadId.size() < 6 || firstDigit == std::string::npos ||
        parts.threadId.find_first_not_of("0123456789", firstDigit) != std::string::npos)
        return std::nullopt;
    position = close + 2;
    if (line.size() < position + 11 || line.compare(position + 9, 2, "| ") != 0) return std::nullopt;
    parts.name = line.substr(position, 9);
    position += 11;
    for (const char* tag : {"WARN|", "ERR |", ">>  |"}) {
        if (line.compare(position, 5, tag) == 0) {
            parts.tag = tag;
            position += 5;
            break;
        }
    }
    parts.body = line.substr(position);
    if (parts.body.find('\n') != std::string::npos) return std::nullopt;
    return parts;
}

// Each captured line without its time stamp and thread id: the 9-character name, "| ", the tag
// and the body, for tests that compare whole lines of any section.
inline std::vector<std::string> LineTails(const std::vector<std::string>& lines) {
    std::vector<std::string> tails;
    for (const auto& line : lines) {
        const auto parts = ParseLine(line);
        tails.push_back(parts ? parts->name + "| " + parts->tag + parts->body : "<not a log line> " + line);
    }
    return tails;
}

}  // namespace logging::testing
