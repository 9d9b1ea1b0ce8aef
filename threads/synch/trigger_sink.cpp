#include "threads/synch/trigger_sink.h"

#include <string>

#include "core/util/log_hook.h"

namespace synch::trigger_sink_details {

void LogReactionFailure(const std::exception& e) noexcept {
    try {
        util::WriteErrorLog(std::string("Trigger sink reaction failed.\n") + e.what());
    } catch (...) {
        // No memory for the text: nothing more can be reported.
    }
}

}  // namespace synch::trigger_sink_details
