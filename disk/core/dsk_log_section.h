#pragma once

#include "logging/log_section.h"

namespace disklib {

// The disk library's section of the process log, "dsk". Bound to the log on first use, so any
// static initialiser may write to it; any thread.
extern constinit logging::log_section_t dsk_section;

}  // namespace disklib
