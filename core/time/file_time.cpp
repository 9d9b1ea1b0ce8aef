#include "core/time/file_time.h"

#include <cstdio>

#include "core/text/parse.h"
#include "core/time/calendar.h"
#include "core/time/date_time.h"
#include "core/time/wall_clock.h"

namespace util {

uint64_t UnixTimeToFileTime(int64_t seconds) noexcept {
    return static_cast<uint64_t>(seconds) * CFileTime::kTicksPerSecond + CFileTime::kUnixEpochTicks;
}

uint64_t TimevalToFileTime(const timeval& time) noexcept {
    return UnixTimeToFileTime(time.tv_sec) + static_cast<uint64_t>(time.tv_usec) * 10;
}

uint64_t TimespecToMilliseconds(const timespec& time) noexcept {
    return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

uint64_t TimespecToMicroseconds(const timespec& time) noexcept {
    return static_cast<uint64_t>(time.tv_sec) * 1000000 + static_cast<uint64_t>(time.tv_nsec) / 1000;
}

CFileTime CFileTime::Now() {
    return CFileTime(TimevalToFileTime(WallClockNowPrecise()));
}

CFileTime CFileTime::NowLocal() {
    timeval now = WallClockNowPrecise();
    std::tm local;
    LocalTimeChecked(now.tv_sec, local);
    now.tv_sec = TimeGmChecked(local);
    return CFileTime(TimevalToFileTime(now));
}

CFileTime& CFileTime::AddMilliseconds(uint64_t milliseconds) noexcept {
    return *this = CFileTime(GetTicks() + milliseconds * kTicksPerMillisecond);
}

CFileTime& CFileTime::SubtractMilliseconds(uint64_t milliseconds) noexcept {
    return *this = CFileTime(GetTicks() - milliseconds * kTicksPerMillisecond);
}

CFileTime& CFileTime::SubtractSeconds(uint64_t seconds) noexcept {
    return *this = CFileTime(GetTicks() - seconds * kTicksPerSecond);
}

std::string CFileTime::ToString() const {
    const std::time_t seconds = FileTimeToUnixTime(GetTicks());
    const std::tm fields = *UnixTimeToTm(seconds);
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "%d/%d/%lld %02d:%02d:%02d", fields.tm_mday, fields.tm_mon + 1,
                      fields.tm_year + 1900LL, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string CFileTime::ToRawString() const {
    return std::to_string(m_high) + ":" + std::to_string(m_low);
}

void CFileTime::FromRawString(const std::string& text) {
    const size_t colon = text.find(':');
    uint32_t high = 0;
    uint32_t low = 0;
    ::FromString(colon == std::string::npos ? text : text.substr(0, colon), high);
    ::FromString(colon == std::string::npos ? text : text.substr(colon + 1), low);
    m_high = high;
    m_low = low;
}

}  // namespace util
