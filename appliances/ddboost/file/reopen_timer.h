#pragma once

#include <cstdint>

namespace ddboost {

// When a file opened for writing should be touched or reopened: with
// DDBoostReopenWriteFileOnTouchEnabled, a file written to is reopened once every
// DDBoostReopenWriteFileOnTouchIntervalSec (read at every check), so that an appliance session
// does not outlive what the appliance keeps. Ticks are the 32-bit millisecond counter and are
// subtracted modulo 2^32, so a wrap does not stall it. One thread at a time.
class CReopenTimer {
public:
    enum result_t : int { kWait = 0, kTouch = 1, kReopen = 2 };

    // Enabled when the access mode (the two low bits) writes and the option is on.
    explicit CReopenTimer(uint32_t openFlags);

    // kTouch when disabled; kWait within the interval; kReopen (restarting it) once it has passed.
    int Check();
    bool IsEnabled() const { return m_enabled; }

private:
    bool m_enabled;
    uint32_t m_lastTick;
};

}  // namespace ddboost
