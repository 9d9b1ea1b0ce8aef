/*
 * Reduces a nanosecond count to whole milliseconds, splits them into days and clock fields and
 * prints these behind a separately kept sign.
 */
#include "core/format/duration_text.h"

#include <cstdio>

std::string FormatDuration(int64_t nanoseconds) {
    const bool negative = nanoseconds < 0;
    // Unsigned arithmetic so that the most negative value has an absolute value too.
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
    // The division drops what is below a millisecond, so 999999 ns prints as "00:00:00.000".
    const uint64_t totalMs = magnitude / 1000000;
    constexpr uint64_t kMsPerDay = 86400000;

    // The longest text, "-106751d 23:47:16.854" for the most negative input, has 21 characters, so
    // nothing is cut off and n is the real length.
    char buffer[64];
    const uint64_t days = totalMs / kMsPerDay;
    const uint64_t inDay = totalMs % kMsPerDay;
    const unsigned hours = static_cast<unsigned>(inDay / 3600000);
    const unsigned minutes = static_cast<unsigned>(inDay / 60000 % 60);
    const unsigned seconds = static_cast<unsigned>(inDay / 1000 % 60);
    const unsigned ms = static_cast<unsigned>(inDay % 1000);
    int n;
    if (days > 0)
        n = std::snprintf(buffer, sizeof buffer, "%s%llud %02u:%02u:%02u.%03u", negative ? "-" : "",
                          static_cast<unsigned long long>(days), hours, minutes, seconds, ms);
    else
        n = std::snprintf(buffer, sizeof buffer, "%s%02u:%02u:%02u.%03u", negative ? "-" : "", hours, minutes,
                          seconds, ms);
    return std::string(buffer, static_cast<size_t>(n));
}
