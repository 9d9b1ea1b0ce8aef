#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <string>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/time/system_time.h"

namespace util {

// The text forms that CDateTime::fromString reads.
enum EDateTimeFormat { EIso8601 = 0, ERfc1123 = 1 };

// The formats those forms are read with (the zone part of an ISO 8601 text is read apart).
inline constexpr const char* kIso8601Format = "%Y-%m-%dT%H:%M:%S";
inline constexpr const char* kRfc1123Format = "%a, %d %b %Y %H:%M:%S GMT";

// A point in time: signed 64-bit seconds since 1970-01-01 00:00:00 UTC, no zone flag, 0 = not
// set. Calendar readings are UTC unless an operation names local time. A plain value: any thread
// may use its own copy; a value shared between threads needs the caller's lock.
class CDateTime {
public:
    CDateTime() = default;
    explicit CDateTime(int64_t seconds) : m_time(seconds) {}
    explicit CDateTime(const SSystemTime& fields);

    // Not 0, convertible by the C library, and not before 1900-01-01 00:00:00 UTC.
    bool IsValid() const noexcept;
    // The seconds when valid, else 0.
    int64_t GetTime() const noexcept { return IsValid() ? m_time : 0; }
    int64_t GetRaw() const noexcept { return m_time; }

    // Fields of the UTC reading in the std::tm convention (years since 1900, month 0-11).
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    // Replace one field of the UTC reading (same convention, no range check: timegm normalises).
    void SetYear(int year);
    void SetMonth(int month);
    void SetDay(int day);
    void SetHour(int hour);
    void SetMinute(int minute);
    void SetSecond(int second);

    static CDateTime FromSystemTime(const SSystemTime& fields);
    SSystemTime ToSystemTime() const;

    static CDateTime Now();
    // 2038-01-19 03:14:07 UTC, the largest 32-bit time.
    static CDateTime MaxValue() noexcept { return CDateTime(2147483647); }
    // The local zone's offset from UTC now, in hours, positive east of Greenwich.
    static double GetUtcOffsetHours();
    // Local wall-clock seconds of this instant, shifted by the offset in force at the instant
    // itself (so a winter date read in summer is not an hour off).
    CDateTime ToLocal() const;
    CDateTime ToUtc(double offsetHours) const;

    bool operator==(const CDateTime& other) const noexcept { return GetTime() == other.GetTime(); }
    bool operator!=(const CDateTime& other) const noexcept { return GetTime() != other.GetTime(); }
    bool operator<(const CDateTime& other) const noexcept { return GetTime() < other.GetTime(); }
    bool operator>(const CDateTime& other) const noexcept { return GetTime() > other.GetTime(); }

    // strftime of the UTC (or local) reading of the stored seconds, valid or not.
    std::string ToString(const std::string& format) const;
    std::string ToString() const { return ToString("%Y-%m-%d %H:%M:%S"); }
    std::string ToLocalString(const std::string& format) const;

    // std::get_time of the text in the global locale; leading blanks skipped, trailing text
    // ignored, fields the format does not name are 0, out-of-range days normalised by timegm.
    static CDateTime Parse(const std::string& text, const std::string& format);
    // "YYYY-MM-DDTHH:MM:SS" with an optional "Z", "+hh:mm", "+hhmm" or "+hh" (or '-'); the result
    // is UTC. An unreadable offset is logged as a warning and ignored.
    static CDateTime FromIso8601(const std::string& text);
    static CDateTime fromString(const std::string& text, EDateTimeFormat kind);

    // The byte form: the 8 bytes of the seconds, little-endian. The stream is any type with
    // size_t Write(const void*, size_t) or size_t Read(void*, size_t) (the binary streams).
    template <class Stream>
    void Serialize(Stream& stream) const;
    // Leaves the value unchanged when the read fails.
    template <class Stream>
    void DeSerialize(Stream& stream);
    // A value read from the stream (C++ cannot overload the member form with a static one).
    template <class Stream>
    static CDateTime FromStream(Stream& stream);

private:
    static constexpr size_t kByteSize = 8;
    void ToBytes(unsigned char (&bytes)[kByteSize]) const noexcept;
    void FromBytes(const unsigned char (&bytes)[kByteSize]) noexcept;

    // Rewrites one field of the UTC reading and stores the normalised result.
    template <class Setter>
    void SetField(Setter setter);

    int64_t m_time = 0;
};

// Other pieces of the agent call the flagless value CUnixTime.
using CUnixTime = CDateTime;

// Ticks of 100 ns since 1601-01-01 to seconds since 1970.
int64_t FileTimeToUnixTime(const uint64_t& ticks) noexcept;

// Decimal text of an integer, '-' for negative values, no grouping.
std::string ToString(long value);

namespace detail {
// The failures of a short transfer of a value's byte form, shared by the date-time values.
[[noreturn]] void ThrowShortValueWrite(size_t written, size_t expected);
[[noreturn]] void ThrowShortValueRead(size_t read, size_t expected);
}  // namespace detail

template <class Stream>
void CDateTime::Serialize(Stream& stream) const {
    try {
        unsigned char bytes[kByteSize];
        ToBytes(bytes);
        const size_t written = stream.Write(bytes, kByteSize);
        if (written != kByteSize) detail::ThrowShortValueWrite(written, kByteSize);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("CDateTime::Serialize: Can't serialize data.", e);
    }
}

template <class Stream>
void CDateTime::DeSerialize(Stream& stream) {
    try {
        unsigned char bytes[kByteSize];
        const size_t read = stream.Read(bytes, kByteSize);
        if (read != kByteSize) detail::ThrowShortValueRead(read, kByteSize);
        FromBytes(bytes);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("CDateTime::DeSerialize: Can't deserialize data.", e);
    }
}

template <class Stream>
CDateTime CDateTime::FromStream(Stream& stream) {
    CDateTime value;
    value.DeSerialize(stream);
    return value;
}

}  // namespace util
