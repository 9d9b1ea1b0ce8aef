#pragma once

#include "logging/log_section.h"

namespace mongo {

// The process log section of the plug-in's MongoDB code (configuration reader, temporary
// directories, connections, oplog queues). Any thread.
extern constinit logging::log_section_t mongo_lib_section;

}  // namespace mongo
