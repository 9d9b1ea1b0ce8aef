#include "threads/synch/stop_evt.h"

#include <boost/thread/lock_guard.hpp>

#include "core/exc/runtime_exc.h"

namespace synch {

void CStopEvt::Set(bool state) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (state == m_state) return;
    m_state = state;
    for (const auto& sink : m_sinks)
        sink->OnTrigger(state);
}

bool CStopEvt::IsSet() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_state;
}

void CStopEvt::AddTriggerSink(const boost::shared_ptr<trigger_sink_t>& sink) {
    if (!sink) throw exc::runtime_exc_t("CStopEvt: Failed to add trigger sink: no sink given.");
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_sinks.push_back(sink);
    sink->OnTrigger(m_state);
}

}  // namespace synch
