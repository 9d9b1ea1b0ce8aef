#pragma once

#include <cstdint>

namespace util {

// A broken-down time as the agent's records carry it. Conversions from it read year, month, day,
// hour, minute and second only; conversions to it leave dayOfWeek and milliseconds 0.
struct SSystemTime {
    uint16_t year = 0;   // full year, e.g. 2024
    uint16_t month = 0;  // 1-12
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;  // 1-31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

}  // namespace util
