#pragma once

#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>

#include "threads/events/manual_reset_event.h"

namespace synch {

// Where an apartment reads how long it may stay idle, in milliseconds. The option set lives in a
// higher layer, which installs its source when it is made; until then, and whenever the source gives
// 0 or less, the apartment waits the default 14 days.
using mta_max_idle_source_t = int32_t (*)();
// Installs a source (nullptr: the default) and returns the one it replaces. Any thread.
mta_max_idle_source_t SetMtaMaxIdleTimeSource(mta_max_idle_source_t source) noexcept;
// The maximum idle time in milliseconds as an apartment made now would use it.
int32_t GetMtaMaxIdleTimeMs();

// The wake-up event of an apartment's worker, shared by the apartment and its queue: set exactly
// while commands are queued or the apartment is terminating. The mutex guards the changes of the
// flags together with the event; the flags are atomics because IsTerminated reads them without it.
class CMtaAwakeEvt {
public:
    CMtaAwakeEvt();
    CMtaAwakeEvt(const CMtaAwakeEvt&) = delete;
    CMtaAwakeEvt& operator=(const CMtaAwakeEvt&) = delete;

    void SignalCommand();
    // No more commands queued: the event stays set only while terminating.
    void ResetCommand();
    void SetTermination();
    bool IsTerminated() const { return m_terminated.load(); }
    // Brings the event in line with the flags (caller holds whatever keeps the flags still).
    void Update();

    // Endless mode: waits in rounds of the maximum idle time, with a warning after each round,
    // until the event is set.
    void WaitCycles();
    // Idle mode: waits 20 minutes, warns, waits the maximum idle time and then throws.
    void WaitIdle();
    [[noreturn]] void ThrowEmptyQueue() const;

    int32_t GetMaxIdleTimeMs() const { return m_maxIdleTimeMs; }

private:
    boost::recursive_mutex m_mutex;
    posix::posix_manual_reset_event_t m_event{false};
    std::atomic<bool> m_hasCommands{false};
    std::atomic<bool> m_terminated{false};
    const int32_t m_maxIdleTimeMs;
};

}  // namespace synch
