#pragma once

#include <chrono>
#include <string>

#include "core/exc/exc_base.h"

namespace exc {

// A wait that ran out of time.
class CTimeIsOutExc : public exc_base_t {
public:
    explicit CTimeIsOutExc(const std::string& message) : exc_base_t(message) {}
    // "Timeout is exceeded. Duration: <duration text>" (00:00:01.500 for 1500 ms).
    explicit CTimeIsOutExc(std::chrono::nanoseconds duration);
    explicit CTimeIsOutExc(std::chrono::milliseconds duration)
        : CTimeIsOutExc(std::chrono::nanoseconds(duration)) {}

    ZU_EXC_CLONEABLE(CTimeIsOutExc)
};

}  // namespace exc
