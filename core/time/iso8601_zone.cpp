#include "core/time/iso8601_zone.h"

#include <cstdio>

#include "core/format/format_message.h"
#include "core/util/log_hook.h"

namespace util {

int64_t ApplyIso8601Zone(const std::string& text, int64_t seconds) {
    const size_t z = text.find('Z');
    if (z != std::string::npos && z + 1 == text.size()) return seconds;
    const size_t sign = text.find_last_of("+-");
    if (sign == std::string::npos) return seconds;
    const char* digits = text.c_str() + sign + 1;
    int hours = 0;
    int minutes = 0;
    bool read = false;
    switch (text.size() - sign) {
        case 5:
            read = std::sscanf(digits, "%02d%02d", &hours, &minutes) == 2;
            break;
        case 6:
            read = std::sscanf(digits, "%02d:%02d", &hours, &minutes) == 2;
            break;
        case 3:
            read = std::sscanf(digits, "%02d", &hours) == 1;
            break;
        default:
            return seconds;
    }
    if (!read) {
        WriteWarningLog(FormatMessage("Cannot get timezone from DateTime string: '%1'", text));
        return seconds;
    }
    const int64_t offset = static_cast<int64_t>(hours) * 3600 + static_cast<int64_t>(minutes) * 60;
    return text[sign] == '+' ? seconds - offset : seconds + offset;
}

}  // namespace util
