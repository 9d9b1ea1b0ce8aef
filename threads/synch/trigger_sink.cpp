/*
 * Logs failed reactions out of line, which keeps the logging header out of the template's header.
 */
#include "threads/synch/trigger_sink.h"

#include "logging/log_section.h"

namespace synch::trigger_sink_details {

void LogReactionFailure(const std::exception& e) noexcept {
    logging::default_section.Error("Trigger sink reaction failed.", e);
}

}  // namespace synch::trigger_sink_details
