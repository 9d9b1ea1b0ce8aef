#pragma once

// What the rest of the agent calls: whether an event is enabled, the emitting functions and the
// switches of the process-wide performance log.
//
// Every PerfEvent form tests the identifier first, so a disabled event costs the test alone: no
// argument is read and nothing is allocated. Any thread.

#include <cstdint>
#include <list>
#include <vector>

#include "perf/perf_event_arg.h"
#include "perf/perf_event_payload.h"
#include "perf/perf_manager.h"

class CAgentOptions;

namespace perf {

// Switch the process-wide log on; nothing ever leaves (failures are logged).
void EnablePerfLog() noexcept;
void EnablePerfLog(const CAgentOptions& options) noexcept;
bool IsPerfLogEnabled() noexcept;
void FlushPerfLog() noexcept;

inline bool IsPerfEventEnabled(unsigned id) noexcept {
    return detail::g_processTable.load(std::memory_order_acquire)->IsEventEnabled(id);
}
// Whether any event of the identifier's group is enabled.
inline bool IsPerfEventGroupEnabled(unsigned id) noexcept {
    return detail::g_processTable.load(std::memory_order_acquire)->IsGroupEnabled(id);
}

// The fixed forms build their payload on the stack.
inline void PerfEvent(int id) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) WriteFixedEvent(CPerfManager::Instance(), id);
}
inline void PerfEvent(int id, int32_t a) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) WriteFixedEvent(CPerfManager::Instance(), id, a);
}
inline void PerfEvent(int id, int32_t a, int32_t b) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) WriteFixedEvent(CPerfManager::Instance(), id, a, b);
}
inline void PerfEvent(int id, int32_t a, uint64_t b) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) WriteFixedEvent(CPerfManager::Instance(), id, a, b);
}
inline void PerfEvent(int id, int32_t a, uint64_t b, int32_t c) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) WriteFixedEvent(CPerfManager::Instance(), id, a, b, c);
}

// The generic forms serialise typed arguments into one heap buffer.
void PerfEvent(int id, const CPerfEventArg& a);
void PerfEvent(int id, const CPerfEventArg& a, const CPerfEventArg& b);
void PerfEvent(int id, const CPerfEventArg& a, const CPerfEventArg& b, const CPerfEventArg& c);
void PerfEvent(int id, const CPerfEventArg& a, const CPerfEventArg& b, const CPerfEventArg& c,
               const CPerfEventArg& d);
void PerfEvent(int id, const std::vector<const CPerfEventArg*>& args);
void PerfEvent(int id, const std::list<CPerfEventArg>& args);

// Serialises and writes through the process-wide manager without testing the identifier.
void SerializeEventArgs(int id, const std::vector<const CPerfEventArg*>& args);

}  // namespace perf
