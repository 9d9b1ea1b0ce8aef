#pragma once

#include <concepts>
#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/time/date_time.h"
#include "core/time/system_time.h"
#include "core/time/time_span.h"
#include "core/util/little_endian.h"

namespace util {

// True when the UTC reading of the seconds is 1900-01-01 or later; posix::errno_exc_t "Failed to
// convert UNIX time to struct tm" when the C library cannot read them at all.
bool IsValidUnixTime(int64_t seconds);

// A date-time with a zone kind: signed 64-bit seconds and a flag, true for a UTC instant, false
// for a local wall-clock reading stored as timegm of the local fields (14:00 local is kept as if
// it were 14:00 UTC). 0 seconds means not set. Calendar fields are always the UTC reading of the
// stored seconds, so a local value shows its local fields.
//
// Failures carry a trace line "CDateTime: Failed to ..." naming the operation (the name its
// callers know the type by). A plain value: any thread may use its own copy; a value shared
// between threads needs the caller's lock.
class CZonedDateTime {
public:
    explicit CZonedDateTime(bool utc = true) noexcept : m_utc(utc) {}
    // timegm of the record's fields, as CDateTime::FromSystemTime.
    CZonedDateTime(const SSystemTime& fields, bool utc);
    CZonedDateTime(const int64_t& seconds, bool utc) noexcept : m_seconds(seconds), m_utc(utc) {}
    // A lone number is seconds, never a flag: spell out the flag.
    template <std::integral T>
    requires(!std::same_as<T, bool>) explicit CZonedDateTime(T) = delete;

    static CZonedDateTime FromTime(const int64_t& seconds, bool utc) noexcept {
        return CZonedDateTime(seconds, utc);
    }
    static CZonedDateTime FromSystemTime(const SSystemTime& fields) { return CZonedDateTime(fields, true); }
    // Ticks of 100 ns since 1601 as a UTC value.
    static CZonedDateTime FromFileTime(const uint64_t& ticks) noexcept;

    // Not 0 and IsValidUnixTime; throws where that does.
    bool IsValid() const;
    bool IsUtc() const noexcept { return m_utc; }
    bool IsLocal() const noexcept { return !m_utc; }
    // The seconds when valid, else 0.
    int64_t GetTime() const { return IsValid() ? m_seconds : 0; }

    static CZonedDateTime NowUtc();
    static CZonedDateTime NowLocal();
    // 2038-01-19 00:00:00 when dateOnly, else 2038-01-19 03:14:07 (the largest 32-bit time).
    static CZonedDateTime MaxValue(bool utc, bool dateOnly) noexcept {
        return CZonedDateTime(MaxTime(dateOnly), utc);
    }
    static int64_t MaxTime(bool dateOnly) noexcept { return dateOnly ? 2147472000 : 2147483647; }

    // The local zone's offset from UTC in force at an instant (or now), positive east of
    // Greenwich, daylight saving included: in hours, in whole seconds, or split into whole hours
    // and the remaining seconds (both with the offset's sign).
    static double GetUtcOffset(std::time_t at);
    static double GetUtcOffset();
    static long GetUtcOffsetSeconds(std::time_t at);
    static long GetUtcOffsetSeconds();
    static void GetUtcOffset(int& hours, int& seconds);

    // A UTC value's local wall-clock reading at its own instant; a local value as it is.
    CZonedDateTime ToLocal() const;
    // A local value less a fixed offset; a UTC value as it is.
    CZonedDateTime ToUtc(double offsetHours) const;
    // The instant whose local reading is this local value's fields, found with the offsets of
    // the instants around it (LocalWallClockToUnix: a missing hour moves forward, the repeated
    // hour takes its first, daylight-saving instant); a UTC value as it is.
    CZonedDateTime ToUtc() const;

    // Fields of the UTC reading of the stored seconds: the full year, month 1-12, day 1-31.
    int64_t GetYear() const;
    uint8_t GetMonth() const;
    uint8_t GetMonthIndex() const;
    uint8_t GetDay() const;
    uint8_t GetHours() const;
    uint8_t GetMinutes() const;
    uint8_t GetSeconds() const;
    void GetTimeOfDay(uint8_t& hours, uint8_t& minutes, uint8_t& seconds) const;
    void GetDate(uint64_t& year, uint8_t& month, uint8_t& day) const;

    // Each argument is checked against its range (year 1970 to 292277026596 and an int, month
    // 1-12, day 1-31, hours 0-23, minutes 0-59, seconds 0-60), written into the UTC reading, and
    // timegm of the result kept: day 31 of April is May 1. A failed setter changes nothing.
    void SetYear(uint64_t year);
    void SetMonth(uint8_t month);
    void SetDay(uint8_t day);
    void SetHours(uint8_t hours);
    void SetMinutes(uint8_t minutes);
    void SetSeconds(uint8_t seconds);
    void SetTimeOfDay(uint8_t hours, uint8_t minutes, uint8_t seconds);
    void SetDate(uint64_t year, uint8_t month, uint8_t day);

    // As CDateTime::ToSystemTime; all zeros for a value that is not valid.
    SSystemTime ToSystemTime() const;

    // Compare GetTime (every invalid value counts as 0); the flags are not compared.
    bool operator==(const CZonedDateTime& other) const { return GetTime() == other.GetTime(); }
    bool operator!=(const CZonedDateTime& other) const { return GetTime() != other.GetTime(); }
    bool operator<(const CZonedDateTime& other) const { return GetTime() < other.GetTime(); }
    bool operator<=(const CZonedDateTime& other) const { return GetTime() <= other.GetTime(); }
    bool operator>(const CZonedDateTime& other) const { return GetTime() > other.GetTime(); }
    bool operator>=(const CZonedDateTime& other) const { return GetTime() >= other.GetTime(); }
    // Sums and differences of two date-times are UTC; a span keeps this value's flag.
    CZonedDateTime operator-(const CZonedDateTime& other) const {
        return {GetTime() - other.GetTime(), true};
    }
    CZonedDateTime operator+(const CZonedDateTime& other) const {
        return {GetTime() + other.GetTime(), true};
    }
    CZonedDateTime operator-(const CTimeSpan& span) const {
        return {GetTime() - span.GetTotalSeconds(), m_utc};
    }
    CZonedDateTime operator+(const CTimeSpan& span) const {
        return {GetTime() + span.GetTotalSeconds(), m_utc};
    }

    // Texts: strftime (at most 255 characters) of the UTC reading of the stored seconds, so of
    // the value's own kind; the default format is "%Y-%m-%d %H:%M:%S". Validity is not tested.
    std::string ToString(const std::string& format) const;
    std::string ToString() const { return ToString("%Y-%m-%d %H:%M:%S"); }
    std::wstring ToString(const std::wstring& format) const;
    // The text of the value brought to UTC (ToUtc) or to local time (ToLocal) first.
    std::string ToUtcString(const std::string& format) const;
    std::string ToLocalString(const std::string& format) const;
    // "G <UTC time as %Y-%m-%dT%H:%M:%S>.0000000", or "N 0001-01-01T00:00:00.0000000" for a value
    // that is not valid.
    std::string ToTaggedString() const;

    // Reads the calendar fields the format names through Boost.Date_Time's time input facet in
    // the "C" locale and keeps timegm of them with the given flag (the flag does not change how
    // the text is read). Fractions of a second are dropped.
    static CZonedDateTime Parse(const std::string& text, const std::string& format, bool utc);
    static CZonedDateTime Parse(const std::wstring& text, const std::wstring& format, bool utc);
    // "YYYY-MM-DDTHH:MM:SS" and a zone designator ("Z", "+hh:mm", "+hhmm", "+hh" or '-'), brought
    // to UTC seconds by the designator; the flag is kept as given. An unreadable designator is
    // logged as a warning and ignored.
    static CZonedDateTime FromIso8601(const std::string& text, bool utc);
    // kind EIso8601 (0): FromIso8601; ERfc1123 (1): Parse with "%a, %d %b %Y %H:%M:%S GMT".
    static CZonedDateTime FromString(const std::string& text, int kind, bool utc);

    // Month of the date of the UTC reading (for a local value its local date), over Boost's
    // Gregorian calendar (years 1400 to 9999). Weekdays count 0 = Sunday ... 6 = Saturday;
    // weeks begin on Monday and week 1 holds the 1st of the month.
    void GetMonthInfo(uint64_t& dayOfWeek, uint64_t& lastDay, uint64_t& weeksInMonth,
                      uint64_t& weekOfMonth) const;
    uint64_t GetDayOfWeek() const;
    uint64_t GetLastDayOfMonth() const;
    uint64_t GetWeeksInMonth() const;
    uint64_t GetWeekOfMonth() const;
    // The days of the month that fall on a weekday given as 1 = Monday ... 7 = Sunday, or 0 =
    // Sunday (so GetDayOfWeek's answer can be passed as it is); ascending. A weekday above 7
    // fails.
    std::vector<uint64_t> GetDaysOfMonthByDayOfWeek(uint32_t dayOfWeek) const;

    // The byte form: the flag as a signed 32-bit integer (1 UTC, 0 local; any other value reads
    // as UTC), then the seconds, 12 bytes little-endian. The stream is any type with
    // size_t Write(const void*, size_t) or size_t Read(void*, size_t) (the binary streams).
    template <class Stream>
    void Serialize(Stream& stream) const;
    // Leaves the value unchanged when a read fails.
    template <class Stream>
    void Deserialize(Stream& stream);
    // A value read from the stream (C++ cannot overload the member form with a static one).
    template <class Stream>
    static CZonedDateTime FromStream(Stream& stream);

private:
    static constexpr const char* kName = "CDateTime";

    // Runs the action; a std::exception from it is rethrown with the trace line made of the
    // context text, "%1" being kName and "%2" onwards the arguments.
    template <class Action, class... Args>
    static auto InContext(const Action& action, std::string_view context, const Args&... args)
        -> decltype(action()) {
        try {
            return action();
        } catch (const std::exception& e) {
            exc::RethrowWithTrace(context, kName, args..., e);
        }
    }

    // The UTC reading of the stored seconds; posix::errno_exc_t when the C library cannot read it.
    std::tm Reading() const;
    // One field of the reading plus a shift, narrowed to 8 bits, with the getter's context.
    uint8_t ReadField(int std::tm::*field, int shift, std::string_view context) const;
    // Rewrites fields of the UTC reading and keeps the normalised result.
    template <class Writer>
    void Rewrite(const Writer& writer);
    // One of GetMonthInfo's four numbers, with the query's own context.
    uint64_t MonthInfoItem(size_t index, std::string_view context) const;
    // One checked 8-bit field (the rules live with the setters), with the setter's context.
    template <class Rule>
    void SetField(const Rule& rule, uint8_t value, std::string_view context);
    static CZonedDateTime ParseFields(const std::tm& fields, bool utc);

    int64_t m_seconds = 0;
    bool m_utc = true;
};

template <class Stream>
void CZonedDateTime::Serialize(Stream& stream) const {
    InContext(
        [&] {
            unsigned char flag[4] = {static_cast<unsigned char>(m_utc ? 1 : 0), 0, 0, 0};
            unsigned char seconds[8];
            util::WriteLittleEndian64(seconds, static_cast<uint64_t>(m_seconds));
            const size_t flagWritten = stream.Write(flag, sizeof flag);
            if (flagWritten != sizeof flag) detail::ThrowShortValueWrite(flagWritten, sizeof flag);
            const size_t secondsWritten = stream.Write(seconds, sizeof seconds);
            if (secondsWritten != sizeof seconds)
                detail::ThrowShortValueWrite(secondsWritten, sizeof seconds);
        },
        "%1: Failed to serialize.");
}

template <class Stream>
void CZonedDateTime::Deserialize(Stream& stream) {
    InContext(
        [&] {
            unsigned char flag[4];
            unsigned char seconds[8];
            const size_t flagRead = stream.Read(flag, sizeof flag);
            if (flagRead != sizeof flag) detail::ThrowShortValueRead(flagRead, sizeof flag);
            const size_t secondsRead = stream.Read(seconds, sizeof seconds);
            if (secondsRead != sizeof seconds) detail::ThrowShortValueRead(secondsRead, sizeof seconds);
            m_utc = (flag[0] | flag[1] | flag[2] | flag[3]) != 0;
            m_seconds = static_cast<int64_t>(util::ReadLittleEndian64(seconds));
        },
        "%1: Failed to deserialize.");
}

template <class Stream>
CZonedDateTime CZonedDateTime::FromStream(Stream& stream) {
    CZonedDateTime value(true);
    value.Deserialize(stream);
    return value;
}

}  // namespace util
