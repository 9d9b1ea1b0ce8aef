#pragma once

#include <ctime>
#include <string>

namespace util {

// The local time of the current second as "dd.mm.yyyy hh:mm:ss"; "TIME ---" when it cannot be
// converted.
std::string GetLogTimeStampText();
// The same for a given second.
std::string GetLogTimeStampText(std::time_t seconds);

}  // namespace util
