#pragma once

#include <string>

#include "core/exc/exc_base.h"

namespace exc {

// An operation that a class does not implement.
class CNotImplExc : public exc_base_t {
public:
    // "Method <method> is not implemented."
    explicit CNotImplExc(const std::string& method);
    // "Method <className>::<method> is not implemented."
    CNotImplExc(const std::string& className, const std::string& method);

    ZU_EXC_CLONEABLE(CNotImplExc)
};

}  // namespace exc
