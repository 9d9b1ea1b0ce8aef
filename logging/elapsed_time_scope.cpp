/*
 * Times a piece of work and logs how it ended. The constructor reads the clock and raises the
 * section's indent counter; Ok or the destructor lowers it again and writes the closing line, with
 * m_done making sure that the level is given back once.
 */
#include "logging/elapsed_time_scope.h"

#include <atomic>
#include <ctime>

#include "core/format/duration_text.h"
#include "core/format/format_message.h"

namespace logging {
namespace {

std::int64_t MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constinit std::atomic<monotonic_clock_fn> g_clock{&MonotonicNow};

std::int64_t Now() {
    return g_clock.load(std::memory_order_acquire)();
}

}  // namespace

void SetElapsedTimeClock(monotonic_clock_fn clock) noexcept {
    g_clock.store(clock ? clock : &MonotonicNow, std::memory_order_release);
}

CElapsedTimeScope::CElapsedTimeScope(const ILogSection& section, const std::string& text)
    : CElapsedTimeScope(false, section, text) {}

CElapsedTimeScope::CElapsedTimeScope(bool quiet, const ILogSection& section, const std::string& text)
    : m_section(section), m_start(Now()), m_text(text) {
    if (!quiet) m_section.Info(m_text);
    // Raised after the opening line, so that line stays at the outer level.
    IncIndent(m_section.GetIndentCounter());
}

CElapsedTimeScope::~CElapsedTimeScope() {
    if (m_done) return;
    DecIndent(m_section.GetIndentCounter());
    try {
        m_section.Error(FormatMessage("%1. Failed. Elapsed time: [%2]", m_text, ElapsedText()));
    } catch (...) {
        // a destructor never throws
    }
}

void CElapsedTimeScope::Ok(const std::string& text) {
    if (m_done)
        m_section.Warning("ok method called twice");
    else
        DecIndent(m_section.GetIndentCounter());
    // Set before the closing line is composed: if that throws, the destructor does not lower the
    // indent a second time or report a failure.
    m_done = true;
    m_section.Info(FormatMessage("%1. Ok. Elapsed time: [%2]", text, ElapsedText()));
}

void CElapsedTimeScope::Ok() {
    Ok(m_text);
}

std::string CElapsedTimeScope::ElapsedText() const {
    return FormatDuration(Now() - m_start);
}

}  // namespace logging
