#include "core/exc/invalid_enum_value.h"

namespace exc {

CInvalidEnumValue::CInvalidEnumValue(const std::string& message, const std::string& trace)
    : exc_base_t(message) {
    if (!trace.empty()) AddTrace(trace);
}

}  // namespace exc
