/*
 * Defines the one log section object, constant-initialised, so no static initialiser can run
 * before it.
 */
#include "fs/log/fs_log_section.h"

namespace fslib {

constinit logging::log_section_t fs_section{logging::bind_on_first_use, "fs "};

}  // namespace fslib
