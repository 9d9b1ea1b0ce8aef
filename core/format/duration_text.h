#pragma once

#include <cstdint>
#include <string>

// An elapsed time given in nanoseconds as "HH:MM:SS.mmm" (hours of the current day), preceded
// by the number of days and "d " when it is a day or more: 3.5 s gives "00:00:03.500", 30 h
// gives "1d 06:00:00.000". A negative time is the text of its absolute value after a "-".
std::string FormatDuration(int64_t nanoseconds);
