#pragma once

#include <cstdint>
#include <string>

// The text forms in which an argument set keeps its scalar values, and the lenient readings of
// them: the integer readings never fail (no digits read as 0, out of range as the nearest bound),
// except the unsigned 64-bit one, which fails when it finds no digit at all.
namespace pqx {

// How date-time values are written and read, always in UTC.
inline constexpr const char* kArgDateTimeFormat = "%Y-%m-%d %H:%M:%S";

// "true" or "false".
std::string BooleanToArgText(bool value);
// Exactly "true" or "false"; any other text throws "Agent: Failed to parse boolean value '...'".
bool ArgTextToBoolean(const std::string& text);

// Standard stream insertion: six significant digits, "%g" style.
std::string DoubleToArgText(double value);
// Standard stream extraction; 0 when nothing can be read.
double ArgTextToDouble(const std::string& text);

// Decimal readings of the leading number (leading white space, optional sign, digits up to the
// first other character).
int32_t ArgTextToInt32(const std::string& text);    // saturates at the 32-bit bounds
uint32_t ArgTextToUInt32(const std::string& text);  // "-1" gives 4294967295; beyond: 4294967295
int64_t ArgTextToInt64(const std::string& text);    // saturates at the 64-bit bounds
uint64_t ArgTextToUInt64(const std::string& text);  // strtoull; throws when no digit is read

}  // namespace pqx
