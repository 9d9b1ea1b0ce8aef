#include "appliances/ddboost/log/ddboost_log_section.h"

namespace ddboost {

constinit logging::log_section_t ddboost_section{logging::bind_on_first_use, "ddboost"};

}  // namespace ddboost
