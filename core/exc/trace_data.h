#pragma once

#include <string>
#include <vector>

namespace exc {

class exc_base_t;

// One numbered event recorded on an exception, shown as "--tr:event:<id>:<text>".
struct trace_event_t {
    int id = 0;
    std::string text;

    bool operator==(const trace_event_t&) const = default;
};

// Events attached to an exception. The trace data of an exception belongs to it: adding an
// event updates the owner's composed text. Not shared between threads (like its exception).
class trace_data_t {
public:
    trace_data_t() = default;
    // A copy carries the events but belongs to no exception.
    trace_data_t(const trace_data_t& other) : m_events(other.m_events) {}
    trace_data_t& operator=(const trace_data_t& other);

    void AddEvent(int id, const std::string& text = std::string());
    const std::vector<trace_event_t>& GetEvents() const { return m_events; }
    bool IsEmpty() const { return m_events.empty(); }

private:
    friend class exc_base_t;

    std::vector<trace_event_t> m_events;
    exc_base_t* m_owner = nullptr;
};

}  // namespace exc
