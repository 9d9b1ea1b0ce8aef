#pragma once

#include <string>
#include <vector>

namespace exc {

class exc_base_t;

// The calling thread's stack, innermost frame first, one text per frame ("module(function+offset)
// [address]", C++ names demangled), leaving out `skipFrames` frames above the caller.
std::vector<std::string> CaptureStackTrace(unsigned skipFrames = 0);

// Adds the trace parts "Stack:" and one per frame of the calling thread's stack. Keeps errno.
void AddStackTrace(exc_base_t& exception, unsigned skipFrames = 0);

}  // namespace exc
