#pragma once

#include "logging/log_section.h"

namespace ddboost {

// The DD Boost client's section of the process log, "ddboost". Bound on first use, so static
// initialisers may write to it; any thread.
extern constinit logging::log_section_t ddboost_section;

}  // namespace ddboost
