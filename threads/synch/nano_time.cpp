/*
 * Builds unsigned 64-bit nanosecond values from the wall clock or from counts of larger units, and
 * compares or subtracts them. The factories for signed counts share one widening multiplication.
 * Operations on shared pointers first pass them through one null check, which throws.
 */
#include "threads/synch/nano_time.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/time/wall_clock.h"

namespace synch {
namespace {

// A count of -1 with unit 1000 wraps to 2^64 - 1000, which Compare ranks above any clock reading.
boost::shared_ptr<CNanoTime> Scaled(int count, uint64_t unit) {
    // Widened with its sign, then multiplied modulo 2^64.
    return boost::make_shared<CNanoTime>(static_cast<uint64_t>(static_cast<int64_t>(count)) * unit);
}

// The reference is valid only while the caller's pointer keeps the object alive.
const CNanoTime& Given(const boost::shared_ptr<CNanoTime>& time, const char* operation) {
    if (!time) throw exc::runtime_exc_t("CNanoTime: Failed to %1: no time was given.", operation);
    return *time;
}

}  // namespace

void CNanoTime::Update() noexcept {
    const timeval now = util::WallClockNowPrecise();
    // Seconds are widened to 64 bits before multiplying; even the largest 32-bit count gives about
    // 4.3e18, which fits.
    m_value = static_cast<uint64_t>(static_cast<uint32_t>(now.tv_sec)) * 1000000000ULL +
              static_cast<uint64_t>(now.tv_usec) * 1000ULL;
}

int CNanoTime::Compare(const boost::shared_ptr<CNanoTime>& other) const {
    const uint64_t value = Given(other, "compare").m_value;
    return m_value < value ? -1 : m_value > value ? 1 : 0;
}

boost::shared_ptr<CNanoTime> CNanoTime::Now() {
    return boost::make_shared<CNanoTime>(kNow);
}

boost::shared_ptr<CNanoTime> CNanoTime::Diff(const boost::shared_ptr<CNanoTime>& a,
                                             const boost::shared_ptr<CNanoTime>& b) {
    const uint64_t x = Given(a, "subtract").m_value;
    const uint64_t y = Given(b, "subtract").m_value;
    // Ordering the operands keeps the unsigned subtraction from wrapping: 5 and 8 give 3 either
    // way round.
    return boost::make_shared<CNanoTime>(x > y ? x - y : y - x);
}

boost::shared_ptr<CNanoTime> CNanoTime::FromNanoseconds(uint64_t nanoseconds) {
    return boost::make_shared<CNanoTime>(nanoseconds);
}

boost::shared_ptr<CNanoTime> CNanoTime::FromNanoseconds(int nanoseconds) {
    return Scaled(nanoseconds, 1);
}

boost::shared_ptr<CNanoTime> CNanoTime::FromMicroseconds(int microseconds) {
    return Scaled(microseconds, 1000ULL);
}

boost::shared_ptr<CNanoTime> CNanoTime::FromMilliseconds(int milliseconds) {
    return Scaled(milliseconds, 1000000ULL);
}

boost::shared_ptr<CNanoTime> CNanoTime::FromSeconds(int seconds) {
    return Scaled(seconds, 1000000000ULL);
}

boost::shared_ptr<CNanoTime> CNanoTime::FromMinutes(int minutes) {
    return Scaled(minutes, 60000000000ULL);
}

boost::shared_ptr<CNanoTime> CNanoTime::FromHours(int hours) {
    // Counts above 5124095 hours exceed 64 bits and wrap.
    return Scaled(hours, 3600000000000ULL);
}

}  // namespace synch
