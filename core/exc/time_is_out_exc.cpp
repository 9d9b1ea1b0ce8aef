/*
 * Turns the length of the wait into the exception text through FormatMessage's duration argument.
 */
#include "core/exc/time_is_out_exc.h"

#include "core/format/format_message.h"

namespace exc {

CTimeIsOutExc::CTimeIsOutExc(std::chrono::nanoseconds duration)
    : exc_base_t(FormatMessage("Timeout is exceeded. Duration: %1", duration)) {}

}  // namespace exc
