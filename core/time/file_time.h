#pragma once

#include <sys/time.h>

#include <compare>
#include <cstdint>
#include <ctime>
#include <string>
#include <type_traits>

namespace util {

// Ticks of 100 ns since 1601-01-01 00:00:00 UTC from the C library's times (modulo 2^64, so a
// time before 1970 but after 1601 converts as well).
uint64_t UnixTimeToFileTime(int64_t seconds) noexcept;
uint64_t TimevalToFileTime(const timeval& time) noexcept;
// A timespec in whole milliseconds or microseconds (truncated).
uint64_t TimespecToMilliseconds(const timespec& time) noexcept;
uint64_t TimespecToMicroseconds(const timespec& time) noexcept;

// A point in time in ticks of 100 ns since 1601-01-01 00:00:00 UTC, held as two unsigned 32-bit
// halves, low first: its 8 bytes are the little-endian tick count and records copy them as they
// stand. Arithmetic wraps modulo 2^64; comparisons take the high halves first. A plain value: any
// thread may use its own copy; a value shared between threads needs the caller's lock.
class CFileTime {
public:
    static constexpr uint64_t kTicksPerMillisecond = 10000;
    static constexpr uint64_t kTicksPerSecond = 10000000;
    // 1970-01-01 00:00:00 UTC, 11644473600 seconds after 1601-01-01.
    static constexpr uint64_t kUnixEpochTicks = 116444736000000000;

    constexpr CFileTime() noexcept = default;
    constexpr explicit CFileTime(uint64_t ticks) noexcept
        : m_low(static_cast<uint32_t>(ticks)), m_high(static_cast<uint32_t>(ticks >> 32)) {}

    uint64_t GetTicks() const noexcept { return static_cast<uint64_t>(m_high) << 32 | m_low; }
    uint32_t GetLowPart() const noexcept { return m_low; }
    uint32_t GetHighPart() const noexcept { return m_high; }

    // The current UTC time from the wall-clock seam (util::WallClockNowPrecise).
    static CFileTime Now();
    // The current local wall-clock time in the same ticks (the local fields read as if UTC);
    // fails when the C library cannot make the local reading.
    static CFileTime NowLocal();

    // Counted from 1601.
    uint64_t GetMilliseconds() const noexcept { return GetTicks() / kTicksPerMillisecond; }
    uint64_t GetSeconds() const noexcept { return GetTicks() / kTicksPerSecond; }

    CFileTime& AddMilliseconds(uint64_t milliseconds) noexcept;
    CFileTime& SubtractMilliseconds(uint64_t milliseconds) noexcept;
    CFileTime& SubtractSeconds(uint64_t seconds) noexcept;

    friend bool operator==(const CFileTime&, const CFileTime&) noexcept = default;
    friend std::strong_ordering operator<=>(const CFileTime& a, const CFileTime& b) noexcept {
        if (a.m_high != b.m_high) return a.m_high <=> b.m_high;
        return a.m_low <=> b.m_low;
    }

    // "d/m/yyyy hh:mm:ss" in UTC, day, month and year without leading zeros: the epoch is
    // "1/1/1970 00:00:00".
    std::string ToString() const;
    // "<high>:<low>" in unsigned decimal.
    std::string ToRawString() const;
    // Reads a raw text; a text without colon sets both halves to its number. Both halves are read
    // before either is stored, so a failure ("Cannot convert string value to unsigned integer.
    // Given string: [...].") leaves the value as it was.
    void FromRawString(const std::string& text);

private:
    uint32_t m_low = 0;
    uint32_t m_high = 0;
};

static_assert(sizeof(CFileTime) == 8 && std::is_trivially_copyable_v<CFileTime>,
              "records copy the 8 bytes of a CFileTime as they stand");

}  // namespace util
