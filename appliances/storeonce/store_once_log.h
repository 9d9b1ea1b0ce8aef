#pragma once

#include "logging/log_section.h"

namespace logging {

// The StoreOnce client's section of the process log, "storeonce" ("nfs" carries the session-log
// location). Bound on first use, so static initialisers may write to it; any thread.
extern constinit log_section_t storeonce_section;

}  // namespace logging
