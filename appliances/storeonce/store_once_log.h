#pragma once

#include "logging/log_section.h"

namespace storeonce {

// The section of every line of the StoreOnce client ("nfs" carries the session-log location).
extern constinit logging::log_section_t so_section;

}  // namespace storeonce
