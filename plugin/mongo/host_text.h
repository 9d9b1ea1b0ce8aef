#pragma once

#include <cstdint>
#include <string_view>

namespace mongo {

// A text handed to the host: a new array of length + 1 bytes with a zero byte appended, freed by
// ZuReleaseString. The length without the zero is stored through pSize when it is given.
char* MakeHostText(std::string_view text, uint64_t* pSize = nullptr);

}  // namespace mongo
