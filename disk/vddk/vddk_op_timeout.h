#pragma once

#include <string>

#include "core/exc/exc_base.h"

namespace disklib::vddk::fail {

// A library call that overran its wait limit: "VDDK operation timed out: <command>". The apartment
// keeps the first one and refuses every later call with a copy of it.
class vddk_op_timeout_t : public exc::exc_base_t {
public:
    explicit vddk_op_timeout_t(const std::string& commandName);

    ZU_EXC_CLONEABLE(vddk_op_timeout_t)
};

}  // namespace disklib::vddk::fail
