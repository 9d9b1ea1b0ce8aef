/*
 * Turns start and stop times into busy and elapsed totals, a percentage and an amount. A stop only
 * notes its time; the next start closes the pair, hands busy and idle time to the accounting step
 * and opens a new period. A checkpoint feeds the same step while the counter runs. That step takes
 * no lock itself, so its callers must already hold the mutex. The ratio of a nonempty period
 * covers everything gathered since the totals were last taken.
 */
#include "threads/workload/time_ratio_counter.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <ctime>

namespace workload {

int64_t NowMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The seconds are widened before multiplying so that a narrow time_t cannot overflow.
    // Nanoseconds are cut down: 1 s and 2500999 ns give 1002500.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

utc_stamp_t UtcSecondNow() {
    // Asked at every timed file transfer: the calendar time is made once a second per thread.
    thread_local std::time_t t_second = -1;
    thread_local utc_stamp_t t_stamp;
    const std::time_t now = std::time(nullptr);
    if (now != t_second) {
        t_stamp = boost::posix_time::second_clock::universal_time();
        t_second = now;
    }
    return t_stamp;
}

CTimeRatioCounter::CTimeRatioCounter(boost::optional<uint64_t> owner)
    : CTimeRatioCounter(owner, UtcSecondNow()) {}

// The creation stamp stands in for a last stop, so idleness is measured from creation until a real
// stop comes.
CTimeRatioCounter::CTimeRatioCounter(boost::optional<uint64_t> owner, const utc_stamp_t& created)
    : m_owner(owner), m_lastStop(created) {}

// Adds one period of `busy` time followed by `other` (idle or gap) time to the totals. A counter that
// was never started has no busy period to account: its first period counts as empty.
void CTimeRatioCounter::Account(int64_t busy, int64_t other) {
    // The amount moves before the empty-period return, so it is counted even when the period has
    // no length.
    m_amountTotal += m_pendingAmount;
    m_pendingAmount = 0;
    if (!m_started) busy = other = 0;
    // The wall clock can be set back, and a checkpoint passes a negative second value; clamping
    // keeps either from lowering the totals.
    const int64_t period = std::max<int64_t>(busy, 0) + std::max<int64_t>(other, 0);
    if (period == 0) {
        m_ratio = 0.0f;
        return;
    }
    m_elapsedTotal += period;
    m_busyTotal += std::max<int64_t>(busy, 0);
    m_ratio = m_elapsedTotal == 0 ? 0.0f
                                  : static_cast<float>(static_cast<double>(m_busyTotal) * 100.0 /
                                                       static_cast<double>(m_elapsedTotal));
}

void CTimeRatioCounter::StartAt(int64_t nowUs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_state) {
        case stateNew:
            m_startUs = nowUs;
            m_started = true;
            break;
        case stateRunning:
            return;
        case stateStopped: {
            const int64_t busy = m_stopUs - m_startUs;
            const int64_t idle = nowUs - m_stopUs;
            Account(busy, idle);
            m_startUs = nowUs;
            m_started = true;
            break;
        }
    }
    m_state = stateRunning;
}

void CTimeRatioCounter::StopAt(const utc_stamp_t& stamp, uint64_t amount, int64_t nowUs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastStop = stamp;
    // A zero keeps an amount still waiting. This runs before the state check, so a stop on a
    // stopped counter can still replace the amount.
    if (amount != 0) m_pendingAmount = amount;
    if (m_state == stateStopped) return;
    m_stopUs = nowUs;
    m_state = stateStopped;
}

void CTimeRatioCounter::PauseAt(const utc_stamp_t& stamp, int64_t nowUs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastStop = stamp;
    if (m_state == stateStopped) return;
    m_stopUs = nowUs;
    m_state = stateStopped;
}

void CTimeRatioCounter::CheckpointAt(const utc_stamp_t& stamp, int64_t nowUs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastStop = stamp;
    if (m_state == stateStopped) return;
    m_stopUs = nowUs;
    Account(m_stopUs - m_startUs, m_startUs - m_stopUs);
}

int CTimeRatioCounter::GetRatio() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!(m_ratio > 0.0f)) return 0;
    if (m_ratio >= 100.0f) return 100;
    return static_cast<int>(m_ratio);
}

void CTimeRatioCounter::TakeTotals(int64_t& busyUs, uint64_t& amount) {
    std::lock_guard<std::mutex> lock(m_mutex);
    busyUs = m_busyTotal;
    amount = m_amountTotal;
    // The ratio and the waiting amount stay; the next period starts fresh sums.
    m_busyTotal = 0;
    m_elapsedTotal = 0;
    m_amountTotal = 0;
}

bool CTimeRatioCounter::IsIdle(const utc_stamp_t& now, int limitSeconds) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t diffUs = (now - m_lastStop).total_microseconds();
    if (diffUs < 0) return true;
    // Whole seconds are compared strictly: 120.9 s with a limit of 120 gives 120 > 120, so not
    // idle.
    return diffUs / 1000000 > limitSeconds;
}

CTimeRatioCounter::state_t CTimeRatioCounter::GetState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

int64_t CTimeRatioCounter::GetBusyTotal() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busyTotal;
}

int64_t CTimeRatioCounter::GetElapsedTotal() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_elapsedTotal;
}

uint64_t CTimeRatioCounter::GetAmountTotal() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_amountTotal;
}

}  // namespace workload
