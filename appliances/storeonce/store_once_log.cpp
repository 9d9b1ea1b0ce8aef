#include "appliances/storeonce/store_once_log.h"

namespace storeonce {

constinit logging::log_section_t so_section{logging::bind_on_first_use, "storeonce"};

}  // namespace storeonce
