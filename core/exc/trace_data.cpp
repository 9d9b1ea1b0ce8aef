/*
 * Changes the event list first and then lets the owning exception, if any, rebuild its text from
 * it.
 */
#include "core/exc/trace_data.h"

#include "core/exc/exc_base.h"

namespace exc {

trace_data_t& trace_data_t::operator=(const trace_data_t& other) {
    if (this != &other) {
        m_events = other.m_events;
        // Assignment takes over the events but keeps this object's own owner.
        if (m_owner) m_owner->Recompose();
    }
    return *this;
}

void trace_data_t::AddEvent(int id, const std::string& text) {
    m_events.push_back(trace_event_t{id, text});
    if (m_owner) m_owner->Recompose();
}

}  // namespace exc
