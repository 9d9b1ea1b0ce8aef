#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <exception>
#include <utility>

namespace synch {

// An observer of a stop event: told every change of the event's state, and its current state when
// it is attached. It runs on the thread that changes the event, while no other thread tells that
// event's sinks, but without the event's mutex or the completion port's: it may ask the event or the
// port, add sinks to them and change them (CStopEvt says when such a change is told).
class trigger_sink_t {
public:
    virtual ~trigger_sink_t() = default;
    virtual void OnTrigger(bool state) = 0;
};

namespace trigger_sink_details {

// Writes a failure of a sink's reaction to the process log; a sink never passes it on to the thread
// that set the event.
void LogReactionFailure(const std::exception& e) noexcept;

// Runs a reaction when the event becomes set, as long as the object it was made for still lives; the
// object is kept alive for the duration of the call.
template <class Fn>
class TTriggerSink : public trigger_sink_t {
public:
    TTriggerSink(boost::weak_ptr<void> owner, Fn fn) : m_owner(std::move(owner)), m_fn(std::move(fn)) {}

    void OnTrigger(bool state) override {
        if (!state) return;
        const boost::shared_ptr<void> owner = m_owner.lock();
        if (!owner) return;
        try {
            m_fn();
        } catch (const std::exception& e) {
            LogReactionFailure(e);
        }
    }

private:
    boost::weak_ptr<void> m_owner;
    Fn m_fn;
};

}  // namespace trigger_sink_details

// A sink that runs `fn` each time the event becomes set while `owner` still lives.
template <class Owner, class Fn>
boost::shared_ptr<trigger_sink_t> MakeTriggerSink(const boost::shared_ptr<Owner>& owner, Fn fn) {
    return boost::shared_ptr<trigger_sink_t>(
        new trigger_sink_details::TTriggerSink<Fn>(boost::weak_ptr<void>(owner), std::move(fn)));
}

}  // namespace synch
