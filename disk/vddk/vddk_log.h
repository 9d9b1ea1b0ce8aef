#pragma once

#include <cstdint>

#include "logging/log_section.h"

namespace disklib::vddk {

// The section every layer of the virtual disk library stack writes to: the bindings, the library's
// message callbacks and the decorators around them.
extern constinit logging::log_section_t vdl_section;

// How much of the library's own output reaches the log, process-wide, initially 1: 0 silences the
// library (the bindings hand it a callback that drops everything), 1 drops its known noise, 3
// drops nothing, any other value drops only its "trivia" lines. Read without a lock by the
// library's threads.
int32_t GetVddkLogLevel() noexcept;
void SetVddkLogLevel(int32_t level) noexcept;

}  // namespace disklib::vddk
