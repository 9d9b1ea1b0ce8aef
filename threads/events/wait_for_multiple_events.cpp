/*
 * Waits for whichever of several manual-reset events is set first by linking one extra event, the
 * signaller, to all of them and blocking on that alone. A signaller already common to the whole
 * list is reused, so repeated calls don't pile up links. After a wake the events are scanned
 * again, since the signaller doesn't tell which one fired.
 */
#include <boost/make_shared.hpp>
#include <map>

#include "core/exc/runtime_exc.h"
#include "threads/events/manual_reset_event.h"

namespace posix {

namespace {

using event_ptr_t = posix_manual_reset_event_t::ptr_t;

int FirstSet(const std::vector<event_ptr_t>& events) {
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i]->IsSet()) return static_cast<int>(i);
    return -1;
}

// The signaller left by an earlier call over the same events: an event linked to every one of them.
// Returns an empty pointer, or sets `found` to the index of an event that is already set.
event_ptr_t FindCommonSignaller(const std::vector<event_ptr_t>& events, int& found) {
    std::map<event_ptr_t, size_t, boost::owner_less<event_ptr_t>> counts;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i]->IsSet()) {
            found = static_cast<int>(i);
            return {};
        }
        const auto linked = events[i]->GetConditionEventSet();
        if (linked.empty()) return {};
        for (const auto& l : linked)
            ++counts[l];
    }
    // With links {s}, {s, t} and {s} the counts are s = 3 and t = 1, so s is returned for three
    // events.
    for (const auto& [candidate, count] : counts)
        if (count == events.size()) return candidate;
    return {};
}

}  // namespace

int WaitForMultipleEvents(const std::vector<event_ptr_t>& events, int timeoutMs, bool* timedOut) {
    for (const auto& e : events)
        if (!e)
            throw exc::runtime_exc_t("WaitForMultipleEvents: Failed to wait: the list holds an empty event.");
    int found = -1;
    event_ptr_t signaller = FindCommonSignaller(events, found);
    if (found >= 0) return found;
    if (signaller) {
        // Clears a signal left by an earlier call. An event set just before this line loses its
        // signal too, so the scan has to follow the Reset.
        signaller->Reset();
        found = FirstSet(events);
        if (found >= 0) {
            signaller->Set();
            return found;
        }
    } else {
        signaller = boost::make_shared<posix_manual_reset_event_t>(false);
        for (const auto& e : events)
            e->SetSignalledConditionEvent(signaller);
    }
    if (!signaller->WaitAndReset(timeoutMs)) {
        if (timedOut) *timedOut = true;
        return -1;
    }
    // The lowest set index is returned, which need not be the event that ended the wait.
    found = FirstSet(events);
    if (found < 0) throw exc::runtime_exc_t("Signaller was signalled but no event is finished");
    return found;
}

}  // namespace posix
