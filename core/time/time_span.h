#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace util {

class CZonedDateTime;

// A signed length of time in whole seconds. Every division truncates toward zero, so a negative
// span splits into parts that are all zero or negative. A plain value: any thread may use its own
// copy.
class CTimeSpan {
public:
    constexpr explicit CTimeSpan(int64_t seconds = 0) noexcept : m_seconds(seconds) {}
    // The date-time's GetTime: its seconds since 1970, 0 when it is not valid.
    explicit CTimeSpan(const CZonedDateTime& dateTime);
    static CTimeSpan FromDateTime(const CZonedDateTime& dateTime) { return CTimeSpan(dateTime); }
    // A local date-time whose seconds are the span's.
    static CZonedDateTime ToDateTime(const CTimeSpan& span);

    // count x 60, x 3600, x 86400; fails when the seconds do not fit 64 bits.
    static CTimeSpan FromMinutes(int64_t minutes);
    static CTimeSpan FromHours(int64_t hours);
    static CTimeSpan FromDays(int64_t days);

    int64_t GetTotalSeconds() const noexcept { return m_seconds; }
    int64_t GetTotalMinutes() const noexcept { return m_seconds / 60; }
    int64_t GetTotalHours() const noexcept { return m_seconds / 3600; }
    int64_t GetTotalDays() const noexcept { return m_seconds / 86400; }

    // 90061 gives 1 day, 1 hour, 1 minute, 1 second; SplitHours counts the days as 24 hours each.
    void Split(int64_t& days, int64_t& hours, int64_t& minutes, int64_t& seconds) const noexcept;
    void SplitHours(int64_t& hours, int64_t& minutes, int64_t& seconds) const noexcept;

    auto operator<=>(const CTimeSpan&) const noexcept = default;

    // The unit boundaries crossed from b to a: a / unit - b / unit, each divided on its own, so
    // with a unit of a day 23:00 and 01:00 of the next day are 1 apart. A unit of 0 or below fails.
    static int64_t GetDifference(int64_t a, int64_t b, int64_t unit);
    // The same over the date-times' seconds; a local operand is first brought to UTC with the
    // offset in force now (CZonedDateTime::GetUtcOffsetSeconds).
    static int64_t GetDifference(const CZonedDateTime& a, const CZonedDateTime& b, int64_t unit);

    // Hours (any number of digits, SplitHours), minutes and seconds, each at least two digits,
    // joined by the separator: 90061 with ":" gives "25:01:01".
    std::string ToHmsString(const std::string& separator) const;
    // strftime of the span read as an instant after 1970-01-01 00:00:00 UTC, so "%H:%M:%S" shows a
    // span below a day; at most 255 characters.
    std::string ToString(const std::string& format) const;

private:
    int64_t m_seconds;
};

}  // namespace util
