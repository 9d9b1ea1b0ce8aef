/*
 * Puts an atomic flag in front of a log section: a write form reads the flag once and forwards to
 * the wrapped section if it is set, so text given while it is clear is dropped, not kept for
 * later.
 */
#pragma once

#include <atomic>
#include <exception>
#include <string>

#include "logging/log_section.h"

namespace logging {

// A section behind an on/off switch: writes only while enabled. Any thread; the switch is atomic.
class log_section_conditional_t {
public:
    log_section_conditional_t(const std::string& name, bool enabled) : m_section(name), m_enabled(enabled) {}

    // Relaxed order suffices, as the flag guards no other data.
    void SetEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }
    bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }

    void Message(const std::string& text) const {
        if (IsEnabled()) m_section.Message(text);
    }
    void Warning(const std::string& text) const {
        if (IsEnabled()) m_section.Warning(text);
    }
    void Warning(const std::string& text, const std::exception& e) const {
        if (IsEnabled()) m_section.Warning(text, e);
    }

    // Writes made through this reference bypass the switch.
    const log_section_t& GetSection() const { return m_section; }

private:
    log_section_t m_section;
    std::atomic<bool> m_enabled;
};

}  // namespace logging
