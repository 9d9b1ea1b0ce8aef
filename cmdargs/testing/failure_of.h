#pragma once

#include <exception>
#include <functional>
#include <string>

namespace pqx::testutil {

inline const std::string kNoFailure = "<no failure>";

// The text of what `action` throws, or kNoFailure: lets a table hold results and failures alike.
inline std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return kNoFailure;
}

}  // namespace pqx::testutil
