#pragma once

#include <string>
#include <vector>

#include "logging/log_capture.h"

namespace iotest {

// The captured log lines that contain the text.
inline std::vector<std::string> LinesWith(const logging::log_capture_t& log, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : log.GetLines())
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

}  // namespace iotest
