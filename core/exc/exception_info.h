#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <string>

#include "core/exc/exc_base.h"

namespace exc {

// A copy of a failure that outlives the handler: a Clone (same dynamic type) of one of ours,
// otherwise a new runtime_exc_t made from what(). The argument is not changed.
boost::shared_ptr<exc_base_t> ToExcBase(const std::exception& e);

// The id of the thread that made one of our exceptions; 0 for any other exception.
uint64_t GetThrowingThreadId(const std::exception& e) noexcept;

// The text for a user: what() cut into lines (at "\n" and "\r"), each trimmed of blanks and
// tabs, empty lines and "--tr:" lines dropped, each line ended with "." when it lacks one, and
// the lines joined with " ".
std::string GetUserMessage(const std::exception& e);

}  // namespace exc
