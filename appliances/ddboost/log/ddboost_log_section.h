#pragma once

#include "logging/log_section.h"

namespace logging {

// The DD Boost client's section of the process log, "ddboost". Bound on first use, so static
// initialisers may write to it; any thread.
extern constinit log_section_t ddboost_section;

}  // namespace logging
