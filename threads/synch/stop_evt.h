#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <deque>
#include <thread>
#include <vector>

#include "threads/synch/trigger_sink.h"

namespace synch {

// A boolean stop flag with observers (trigger sinks) told of every change.
// Any thread may call it; the mutex guards the state, the sink list, the telling thread and the
// changes left to tell. Sinks are told on the thread that makes the change, one thread at a time and
// without the mutex: another thread's change or sink waits until the telling has ended, so every
// sink hears every change in order. What a sink sets off on the telling thread may call back into
// the event: IsSet answers at once, a sink added then is told the current state at once, and a
// change made then is told to every sink after the change being told.
class CStopEvt {
public:
    explicit CStopEvt(bool initialState = false) : m_state(initialState) {}
    CStopEvt(const CStopEvt&) = delete;
    CStopEvt& operator=(const CStopEvt&) = delete;

    // Stores the state and, when it changed, tells every sink in the order they were added. A sink
    // that throws ends the telling: the state stays stored and the later sinks, and the changes made
    // during the telling, are not told.
    void Set(bool state);
    bool IsSet() const;
    // Appends the sink for the event's lifetime and tells it the current state at once; it is told
    // of no change made before it was added.
    void AddTriggerSink(const boost::shared_ptr<trigger_sink_t>& sink);

private:
    // A change to tell, to the sinks [first, end) of the list.
    struct change_t {
        bool state;
        size_t first;
        size_t end;
    };

    // Ends the calling thread's turn as it leaves, whichever way: the changes left untold are
    // dropped and the threads waiting for a turn go on. The mutex is held again first.
    struct turn_end_t {
        CStopEvt& evt;
        boost::unique_lock<boost::mutex>& lock;
        ~turn_end_t();
    };

    bool IsTellingHere() const;
    // Waits until no other thread is telling, then makes the calling thread the teller.
    void TakeTurn(boost::unique_lock<boost::mutex>& lock);
    // Tells the changes queued, in order, with the mutex let go around each sink.
    void TellChanges(boost::unique_lock<boost::mutex>& lock);

    // Left unmarked, as the primitive's own: let go around each sink, and its turn's wait is for
    // another teller of this event only.
    mutable boost::mutex m_mutex;
    boost::condition_variable m_turnEnded;  // notified under m_mutex when a telling ends
    bool m_state;
    std::vector<boost::shared_ptr<trigger_sink_t>> m_sinks;
    std::thread::id m_teller;        // the thread telling sinks; not-a-thread while none does
    std::deque<change_t> m_changes;  // changes left to tell by the teller; empty while none tells
};

}  // namespace synch
