#pragma once

#include <string>

#include "core/exc/exc_base.h"

namespace exc {

// A value of an enumeration outside the values the code handles. It adds nothing but its type, so
// that it keeps that type through cloning, rethrowing and the binary exception form.
class CInvalidEnumValue : public exc_base_t {
public:
    // The message as one part; a non-empty trace text as a trace part.
    CInvalidEnumValue(const std::string& message, const std::string& trace);
    explicit CInvalidEnumValue(const exc_base_t& other) : exc_base_t(other) {}

    ZU_EXC_CLONEABLE(CInvalidEnumValue)
};

}  // namespace exc
