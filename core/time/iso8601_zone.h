#pragma once

#include <cstdint>
#include <string>

namespace util {

// Brings the seconds read from the date and time of an ISO 8601 text to UTC by the text's zone
// designator: "+hh:mm", "+hhmm" or "+hh" (or '-') after its last sign. A text without one (no
// sign, a final "Z", or a last sign that ends no designator of 3, 5 or 6 characters, such as the
// '-' inside the date) keeps its seconds. A designator of those lengths whose numbers cannot be
// read is no failure: it writes the warning "Cannot get timezone from DateTime string: '<text>'"
// through the core warning hook and keeps the seconds.
int64_t ApplyIso8601Zone(const std::string& text, int64_t seconds);

}  // namespace util
