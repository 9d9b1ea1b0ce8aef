/*
 * Defines the log section; constinit makes the build fail if it needed run-time initialisation.
 */
#include "disk/core/dsk_log_section.h"

namespace disklib {

constinit logging::log_section_t dsk_section{logging::bind_on_first_use, "dsk"};

}  // namespace disklib
