#include "appliances/ddboost/log/ddboost_log_section.h"

namespace logging {

constinit log_section_t ddboost_section{bind_on_first_use, "ddboost"};

}  // namespace logging
