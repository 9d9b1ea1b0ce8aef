#pragma once

#include <functional>
#include <string>

#include "tests/support/failure_lines.h"

namespace msgtest {

// The message parts of what action throws, leaving out trace parts such as the stack frames that
// internal errors carry.
inline std::string FailureText(const std::function<void()>& action) {
    return testsupport::FailureLines(action, std::string(1, '\0'));
}

}  // namespace msgtest
