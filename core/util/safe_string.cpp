/*
 * Tests the pointer first, because constructing a std::string from null is undefined.
 */
#include "core/util/safe_string.h"

std::string SafeString(const char* text) {
    return text ? std::string(text) : std::string("<null>");
}
