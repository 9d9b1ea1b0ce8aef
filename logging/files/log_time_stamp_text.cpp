/*
 * Turns a second into local date and time text; the overload without argument passes the current
 * second on.
 */
#include "logging/files/log_time_stamp_text.h"

#include <cstdio>

#include "core/time/calendar.h"

namespace util {

std::string GetLogTimeStampText() {
    return GetLogTimeStampText(std::time(nullptr));
}

std::string GetLogTimeStampText(std::time_t seconds) {
    std::tm fields{};
    if (!TryLocalTime(seconds, fields)) return "TIME ---";
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900: February 2024 arrives as 1 and 124.
    std::snprintf(text, sizeof(text), "%02d.%02d.%04d %02d:%02d:%02d", fields.tm_mday, fields.tm_mon + 1,
                  fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

}  // namespace util
