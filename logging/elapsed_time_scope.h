#pragma once

#include <cstdint>
#include <string>

#include "logging/log_section_interface.h"

namespace logging {

// Nanoseconds of a monotonic clock; CLOCK_MONOTONIC unless a test installs another.
using monotonic_clock_fn = std::int64_t (*)();
void SetElapsedTimeClock(monotonic_clock_fn clock) noexcept;  // nullptr restores the default

// A scope that writes its text when opened, indents the thread's later lines by one level, and
// ends with "<text>. Ok. Elapsed time: [<time>]" (Ok) or, destroyed without Ok, the error
// "<text>. Failed. Elapsed time: [<time>]". Used by one thread; the section must outlive it.
class CElapsedTimeScope {
public:
    CElapsedTimeScope(const ILogSection& section, const std::string& text);
    // A quiet scope does not write its opening line; it still indents.
    CElapsedTimeScope(bool quiet, const ILogSection& section, const std::string& text);
    ~CElapsedTimeScope();
    CElapsedTimeScope(const CElapsedTimeScope&) = delete;
    CElapsedTimeScope& operator=(const CElapsedTimeScope&) = delete;

    // A second Ok writes the warning "ok method called twice" and another Ok line, but takes no
    // second indent level back.
    void Ok(const std::string& text);
    void Ok();

private:
    std::string ElapsedText() const;

    const ILogSection& m_section;
    std::int64_t m_start;
    std::string m_text;
    bool m_done = false;
};

}  // namespace logging
