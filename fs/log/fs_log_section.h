#pragma once

#include "logging/log_section.h"

namespace fslib {

// The file-system library's section of the process log, "fs " (with its trailing blank). Bound to
// the log on first use, so any static initialiser may write to it; any thread.
extern constinit logging::log_section_t fs_section;

}  // namespace fslib
