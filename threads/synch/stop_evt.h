#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <vector>

#include "threads/synch/trigger_sink.h"

namespace synch {

// A boolean stop flag with observers (trigger sinks) told of every change.
// Any thread may call it; the mutex guards the state and the sink list. Sinks run under that mutex,
// so a sink must not call back into the event.
class CStopEvt {
public:
    explicit CStopEvt(bool initialState = false) : m_state(initialState) {}
    CStopEvt(const CStopEvt&) = delete;
    CStopEvt& operator=(const CStopEvt&) = delete;

    // Stores the state and, when it changed, tells every sink in the order they were added. A sink
    // that throws ends the round: the state stays stored and the later sinks are not told.
    void Set(bool state);
    bool IsSet() const;
    // Appends the sink for the event's lifetime and tells it the current state at once.
    void AddTriggerSink(const boost::shared_ptr<trigger_sink_t>& sink);

private:
    mutable boost::mutex m_mutex;
    bool m_state;
    std::vector<boost::shared_ptr<trigger_sink_t>> m_sinks;
};

}  // namespace synch
