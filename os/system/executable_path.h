#pragma once

#include <string>

namespace lin {

// The running executable: the target of the link "/proc/self/exe", or that text itself where
// there is no such link (no /proc). Failures of reading the link are Boost's filesystem_error.
std::string GetExecutablePath();
// The same in the locale's wide form; the conversion's failure passes on.
std::wstring GetExecutablePathW();

}  // namespace lin
