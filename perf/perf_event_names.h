#pragma once

#include <cstdint>
#include <string>

namespace perf {

class CPerfEvent;

// The name the report prints for an event: from the name table of the identifier's group, a
// group prefix with the identifier in decimal (file backup groups), or the identifier's signed
// decimal text. Any thread.
std::string GetPerfEventName(const CPerfEvent& event);
std::string GetPerfEventName(uint32_t id);
// The names of tasks and pipelines (groups 0x0000, 0x2000 and 0x2100); others in decimal.
std::string GetPipelineEventName(unsigned id);

// Enter/exit pairs laid out two apart: base + 2 * index.
constexpr uint32_t PairedEventId(uint32_t base, uint32_t index) noexcept {
    return base + 2 * index;
}

}  // namespace perf
