/*
 * Tells a caller whether to wait, touch or reopen a file, from the access mode and the ticks
 * elapsed since construction or the last kReopen.
 */
#include "appliances/ddboost/file/reopen_timer.h"

#include "appliances/ddboost/options/ddboost_options.h"
#include "threads/synch/timing.h"

namespace ddboost {

namespace {

constexpr uint32_t kAccessModeMask = 3;

}  // namespace

CReopenTimer::CReopenTimer(uint32_t openFlags)
    : m_enabled((openFlags & kAccessModeMask) != 0 &&
                CDDBoostOptions::Instance()->GetReopenWriteFileOnTouchEnabled()),
      m_lastTick(synch::GetTickCountMs()) {}

int CReopenTimer::Check() {
    if (!m_enabled) return kTouch;
    const uint32_t now = synch::GetTickCountMs();
    const uint64_t intervalMs =
        static_cast<uint64_t>(CDDBoostOptions::Instance()->GetReopenWriteFileOnTouchIntervalSec()) * 1000;
    // Unsigned subtraction survives a wrap: from 4294967000 to 704 is 1000 ms, which meets a 1 s
    // interval.
    if (static_cast<uint32_t>(now - m_lastTick) < intervalMs) return kWait;
    m_lastTick = now;
    return kReopen;
}

}  // namespace ddboost
