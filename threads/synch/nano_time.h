#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

namespace synch {

// A point in time or a duration in nanoseconds. A current time is read from the wall clock
// (util::WallClockNowPrecise, gettimeofday): seconds since 1970 taken as an unsigned 32-bit
// number, times 10^9, plus the microseconds times 1000, so its resolution is one microsecond.
// The int factories widen their argument with its sign and keep the product as unsigned, so a
// negative count gives a value near 2^64. Used by one thread at a time.
class CNanoTime {
public:
    struct now_t {};
    static constexpr now_t kNow{};

    CNanoTime() noexcept = default;
    explicit CNanoTime(now_t) noexcept { Update(); }
    explicit CNanoTime(uint64_t nanoseconds) noexcept : m_value(nanoseconds) {}
    virtual ~CNanoTime() = default;
    CNanoTime(const CNanoTime&) = default;
    CNanoTime& operator=(const CNanoTime&) = default;

    // Takes the current time.
    void Update() noexcept;
    uint64_t Get() const noexcept { return m_value; }
    double GetSeconds() const noexcept { return static_cast<double>(m_value) / 1e9; }
    // -1, 0 or 1 as this value is smaller than, equal to or larger than the other (unsigned).
    int Compare(const boost::shared_ptr<CNanoTime>& other) const;

    static boost::shared_ptr<CNanoTime> Now();
    // The larger value less the smaller.
    static boost::shared_ptr<CNanoTime> Diff(const boost::shared_ptr<CNanoTime>& a,
                                             const boost::shared_ptr<CNanoTime>& b);
    static boost::shared_ptr<CNanoTime> FromNanoseconds(uint64_t nanoseconds);
    static boost::shared_ptr<CNanoTime> FromNanoseconds(int nanoseconds);
    static boost::shared_ptr<CNanoTime> FromMicroseconds(int microseconds);
    static boost::shared_ptr<CNanoTime> FromMilliseconds(int milliseconds);
    static boost::shared_ptr<CNanoTime> FromSeconds(int seconds);
    static boost::shared_ptr<CNanoTime> FromMinutes(int minutes);
    static boost::shared_ptr<CNanoTime> FromHours(int hours);

private:
    uint64_t m_value = 0;
};

}  // namespace synch
