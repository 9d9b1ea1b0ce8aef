#include "core/time/time_span.h"

#include <iomanip>
#include <sstream>

#include "core/exc/runtime_exc.h"
#include "core/time/calendar.h"
#include "core/time/zoned_date_time.h"

namespace util {
namespace {

CTimeSpan SpanOf(int64_t count, int64_t unitSeconds, const char* unitName) {
    int64_t seconds = 0;
    if (__builtin_mul_overflow(count, unitSeconds, &seconds))
        throw exc::runtime_exc_t("CTimeSpan: Failed to make a span of %1 %2: it does not fit 64-bit seconds.",
                                 count, unitName);
    return CTimeSpan(seconds);
}

int64_t LocalAsUtc(const CZonedDateTime& value) {
    const int64_t seconds = value.GetTime();
    return value.IsLocal() ? seconds - CZonedDateTime::GetUtcOffsetSeconds() : seconds;
}

}  // namespace

CTimeSpan::CTimeSpan(const CZonedDateTime& dateTime) : m_seconds(dateTime.GetTime()) {}

CZonedDateTime CTimeSpan::ToDateTime(const CTimeSpan& span) {
    return CZonedDateTime(span.m_seconds, false);
}

CTimeSpan CTimeSpan::FromMinutes(int64_t minutes) {
    return SpanOf(minutes, 60, "minutes");
}
CTimeSpan CTimeSpan::FromHours(int64_t hours) {
    return SpanOf(hours, 3600, "hours");
}
CTimeSpan CTimeSpan::FromDays(int64_t days) {
    return SpanOf(days, 86400, "days");
}

void CTimeSpan::Split(int64_t& days, int64_t& hours, int64_t& minutes, int64_t& seconds) const noexcept {
    days = m_seconds / 86400;
    int64_t rest = m_seconds - days * 86400;
    hours = rest / 3600;
    rest -= hours * 3600;
    minutes = rest / 60;
    seconds = rest - minutes * 60;
}

void CTimeSpan::SplitHours(int64_t& hours, int64_t& minutes, int64_t& seconds) const noexcept {
    int64_t days = 0;
    Split(days, hours, minutes, seconds);
    hours += days * 24;
}

int64_t CTimeSpan::GetDifference(int64_t a, int64_t b, int64_t unit) {
    if (unit <= 0)
        throw exc::runtime_exc_t(
            "CTimeSpan: Failed to count the time units between two times: the unit [%1] is "
            "not positive.",
            unit);
    return a / unit - b / unit;
}

int64_t CTimeSpan::GetDifference(const CZonedDateTime& a, const CZonedDateTime& b, int64_t unit) {
    return GetDifference(LocalAsUtc(a), LocalAsUtc(b), unit);
}

std::string CTimeSpan::ToHmsString(const std::string& separator) const {
    int64_t hours = 0;
    int64_t minutes = 0;
    int64_t seconds = 0;
    SplitHours(hours, minutes, seconds);
    std::ostringstream out;
    out << std::setfill('0') << std::setw(2) << hours << separator << std::setw(2) << minutes << separator
        << std::setw(2) << seconds;
    return out.str();
}

std::string CTimeSpan::ToString(const std::string& format) const {
    const std::time_t seconds = m_seconds;
    std::string text = FormatCalendarTime(*UnixTimeToTm(seconds), format);
    if (text.empty())
        throw exc::runtime_exc_t("Failed convert TimeSpan to string using format [%1].", format);
    return text;
}

}  // namespace util
