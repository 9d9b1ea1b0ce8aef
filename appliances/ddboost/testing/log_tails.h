#pragma once

#include <string>
#include <vector>

#include "logging/log_capture.h"

namespace ddboost::testing {

// Of each captured line that contains the text, the part from the text on (time stamp, thread,
// section and tag cut off), in order.
inline std::vector<std::string> LogTails(const logging::log_capture_t& capture, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : capture.GetLines())
        if (line.find(text) != std::string::npos) found.push_back(line.substr(line.find(text)));
    return found;
}

}  // namespace ddboost::testing
