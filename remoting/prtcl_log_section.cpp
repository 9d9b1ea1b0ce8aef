#include "remoting/prtcl_log_section.h"

namespace remoting {

constinit logging::log_section_t prtcl_section{logging::bind_on_first_use, "prtcl"};

}  // namespace remoting
