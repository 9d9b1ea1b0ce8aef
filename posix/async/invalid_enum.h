#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>

#include "core/exc/invalid_enum_value.h"
#include "core/format/format_message.h"

namespace io::async {

// The failure of a value outside an enumeration of this layer: its hexadecimal and signed forms and
// the enumeration's type name.
template <class Enum>
[[noreturn]] void ThrowInvalidEnum(Enum value) {
    const auto number = static_cast<uint32_t>(value);
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%08" PRIx32, number);
    throw exc::CInvalidEnumValue(
        FormatMessage("Invalid enum value: [%1 (%2)], Enum type: [%3]", std::string(hex),
                      static_cast<int64_t>(static_cast<int32_t>(number)), std::string(typeid(Enum).name())),
        "");
}

}  // namespace io::async
