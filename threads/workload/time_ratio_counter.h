#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <mutex>

namespace workload {

using utc_stamp_t = boost::posix_time::ptime;

// Microseconds since the Unix epoch on the wall clock.
int64_t NowMicroseconds();
// The current UTC time of whole-second resolution (the stamps of stops, pauses and checkpoints).
utc_stamp_t UtcSecondNow();

// For one thread and one activity: the share of wall-clock time spent inside the activity (busy ratio
// in percent) and the amount it moved. Busy periods run from a start to a stop, idle periods from a
// stop to the next start; a finished pair is accounted when the counter starts again.
//
// The owning thread starts, stops, pauses and resumes it (also through its timer stack, under another
// activity set's mutex) while collectors on other threads read its totals; every operation therefore
// takes the counter's own small mutex.
//
// Each operation that reads the clock has an `...At` form taking the microsecond time, for tests.
class CTimeRatioCounter {
public:
    enum state_t : int32_t { stateNew = 0, stateRunning = 1, stateStopped = 2 };

    explicit CTimeRatioCounter(boost::optional<uint64_t> owner);
    CTimeRatioCounter(boost::optional<uint64_t> owner, const utc_stamp_t& created);
    CTimeRatioCounter(const CTimeRatioCounter&) = delete;
    CTimeRatioCounter& operator=(const CTimeRatioCounter&) = delete;

    void Start() { StartAt(NowMicroseconds()); }
    void Resume() { StartAt(NowMicroseconds()); }
    // Records the stamp and, when not 0, the amount for the next accounting.
    void Stop(const utc_stamp_t& stamp, uint64_t amount) { StopAt(stamp, amount, NowMicroseconds()); }
    void Pause() { PauseAt(UtcSecondNow(), NowMicroseconds()); }
    // Accounts the running busy period so far without leaving the running state.
    void Checkpoint(const utc_stamp_t& stamp) { CheckpointAt(stamp, NowMicroseconds()); }

    void StartAt(int64_t nowUs);
    void StopAt(const utc_stamp_t& stamp, uint64_t amount, int64_t nowUs);
    void PauseAt(const utc_stamp_t& stamp, int64_t nowUs);
    void CheckpointAt(const utc_stamp_t& stamp, int64_t nowUs);

    // The ratio truncated towards zero, within 0..100.
    int GetRatio() const;
    // Hands out the busy total (microseconds) and the amount total and sets the totals to 0.
    void TakeTotals(int64_t& busyUs, uint64_t& amount);
    const boost::optional<uint64_t>& GetOwner() const { return m_owner; }
    // True when the last stop lies more than `limitSeconds` whole seconds back, or in the future.
    bool IsIdle(const utc_stamp_t& now, int limitSeconds) const;

    state_t GetState() const;
    int64_t GetBusyTotal() const;
    int64_t GetElapsedTotal() const;
    uint64_t GetAmountTotal() const;

private:
    void Account(int64_t busy, int64_t other);

    const boost::optional<uint64_t> m_owner;
    mutable std::mutex m_mutex;
    state_t m_state = stateNew;
    bool m_started = false;  // a start time exists
    int64_t m_startUs = 0;
    int64_t m_stopUs = 0;
    uint64_t m_pendingAmount = 0;
    utc_stamp_t m_lastStop;
    int64_t m_busyTotal = 0;
    int64_t m_elapsedTotal = 0;
    float m_ratio = 0.0f;
    uint64_t m_amountTotal = 0;
};

}  // namespace workload
