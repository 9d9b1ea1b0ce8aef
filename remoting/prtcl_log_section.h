#pragma once

#include "logging/log_section.h"

namespace remoting {

// The remoting layer's section of the process log, "prtcl". Bound on first use; any thread.
extern constinit logging::log_section_t prtcl_section;

}  // namespace remoting
