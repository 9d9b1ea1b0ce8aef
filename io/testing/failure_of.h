#pragma once

#include <exception>
#include <string>

namespace iotest {

// The what() text of the exception f throws, or "(no failure)".
template <class F>
std::string FailureOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

}  // namespace iotest
