#pragma once

#include <cstdint>

namespace logging {

// One indent level per thread for one log: scope traces move it, information and message lines
// follow it. Each thread sees only its own value, so no lock is needed; the object itself is
// immutable after construction and may be shared by any threads.
//
// A thread's value lives in thread-local storage keyed by the counter's identity (never reused,
// so a new log never inherits a dead log's level) and is freed at thread exit; a value back at 0
// is dropped at once (unless GetIndentPtr handed the cell out), so a thread keeps cells only for
// the logs it is indented in. Once the
// thread's storage is destroyed (late in thread or process exit) every level reads 0 and changes
// are ignored.
class indent_counter_t {
public:
    indent_counter_t();
    indent_counter_t(const indent_counter_t&) = delete;
    indent_counter_t& operator=(const indent_counter_t&) = delete;

    std::uint64_t GetId() const { return m_id; }

private:
    std::uint64_t m_id;
};

// The calling thread's level (0 when it has none yet). Never throws.
int GetIndent(const indent_counter_t& counter) noexcept;
// Adds one level; a failure to make the thread's cell is ignored.
void IncIndent(const indent_counter_t& counter) noexcept;
// Takes one level back; at 0 nothing changes.
void DecIndent(const indent_counter_t& counter) noexcept;
// The calling thread's own cell, made at 0 when it has none: a holder may read and set the level
// directly. Valid on that thread until it ends; null once the thread's storage is gone or when the
// cell cannot be made.
int* GetIndentPtr(const indent_counter_t& counter) noexcept;

}  // namespace logging
