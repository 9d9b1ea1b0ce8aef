/*
 * Defines the one log section object that the StoreOnce client writes to.
 */
#include "appliances/storeonce/store_once_log.h"

namespace logging {

constinit log_section_t storeonce_section{bind_on_first_use, "storeonce"};

}  // namespace logging
