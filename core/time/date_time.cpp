#include "core/time/date_time.h"

#include <cstdio>
#include <iomanip>
#include <limits>
#include <sstream>

#include "core/time/calendar.h"
#include "core/time/wall_clock.h"
#include "core/util/checked_cast.h"
#include "core/util/log_hook.h"

namespace util {
namespace {

constexpr const char* kIsoFormat = "%Y-%m-%dT%H:%M:%S";
constexpr const char* kRfc1123Format = "%a, %d %b %Y %H:%M:%S GMT";

std::string FormatFields(const std::tm& fields, const std::string& format) {
    char buffer[256];
    const size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &fields);
    if (length == 0) throw exc::runtime_exc_t("Can't convert DateTime to string with format [%1].", format);
    return std::string(buffer, length);
}

std::tm UtcReading(int64_t time) {
    std::tm fields;
    GmTimeChecked(time, fields);
    return fields;
}

uint16_t FullYear(const std::tm& fields) {
    const int64_t year = static_cast<int64_t>(fields.tm_year) + 1900;
    if (year > std::numeric_limits<int>::max()) return checked_cast<uint16_t, int64_t>(year);
    return checked_cast<uint16_t, int>(static_cast<int>(year));
}

// The zone part of an ISO 8601 text: the designator after the text's last sign, read as hours
// and minutes east of UTC. A text without one (no sign, a "Z", or a sign that ends no designator
// of 3, 5 or 6 characters) has none.
enum class ZoneOutcome { kNone, kRead, kUnreadable };

ZoneOutcome ReadZoneOffset(const std::string& text, int64_t& eastSeconds) {
    const size_t z = text.find('Z');
    if (z != std::string::npos && z + 1 == text.size()) return ZoneOutcome::kNone;
    const size_t sign = text.find_last_of("+-");
    if (sign == std::string::npos) return ZoneOutcome::kNone;
    const char* digits = text.c_str() + sign + 1;
    int hours = 0;
    int minutes = 0;
    bool read = false;
    // A text without zone ends here too: its last '-' is the one inside the date.
    switch (text.size() - sign) {
        case 5:
            read = std::sscanf(digits, "%02d%02d", &hours, &minutes) == 2;
            break;
        case 6:
            read = std::sscanf(digits, "%02d:%02d", &hours, &minutes) == 2;
            break;
        case 3:
            read = std::sscanf(digits, "%02d", &hours) == 1;
            break;
        default:
            return ZoneOutcome::kNone;
    }
    if (!read) return ZoneOutcome::kUnreadable;
    const int64_t offset = static_cast<int64_t>(hours) * 3600 + static_cast<int64_t>(minutes) * 60;
    eastSeconds = text[sign] == '+' ? offset : -offset;
    return ZoneOutcome::kRead;
}

}  // namespace

CDateTime::CDateTime(const SSystemTime& fields) : m_time(FromSystemTime(fields).m_time) {}

bool CDateTime::IsValid() const noexcept {
    std::tm fields;
    return m_time != 0 && TryGmTime(m_time, fields) && fields.tm_year >= 0 && fields.tm_mon >= 0 &&
           fields.tm_mday >= 1;
}

int CDateTime::GetYear() const {
    return UtcReading(m_time).tm_year;
}
int CDateTime::GetMonth() const {
    return UtcReading(m_time).tm_mon;
}
int CDateTime::GetDay() const {
    return UtcReading(m_time).tm_mday;
}
int CDateTime::GetHour() const {
    return UtcReading(m_time).tm_hour;
}
int CDateTime::GetMinute() const {
    return UtcReading(m_time).tm_min;
}
int CDateTime::GetSecond() const {
    return UtcReading(m_time).tm_sec;
}

template <class Setter>
void CDateTime::SetField(Setter setter) {
    std::tm fields = UtcReading(m_time);
    setter(fields);
    m_time = TimeGmChecked(fields);
}

void CDateTime::SetYear(int year) {
    SetField([year](std::tm& f) { f.tm_year = year; });
}
void CDateTime::SetMonth(int month) {
    SetField([month](std::tm& f) { f.tm_mon = month; });
}
void CDateTime::SetDay(int day) {
    SetField([day](std::tm& f) { f.tm_mday = day; });
}
void CDateTime::SetHour(int hour) {
    SetField([hour](std::tm& f) { f.tm_hour = hour; });
}
void CDateTime::SetMinute(int minute) {
    SetField([minute](std::tm& f) { f.tm_min = minute; });
}
void CDateTime::SetSecond(int second) {
    SetField([second](std::tm& f) { f.tm_sec = second; });
}

CDateTime CDateTime::FromSystemTime(const SSystemTime& source) {
    std::tm fields{};
    fields.tm_year = source.year - 1900;
    fields.tm_mon = source.month - 1;
    fields.tm_mday = source.day;
    fields.tm_hour = source.hour;
    fields.tm_min = source.minute;
    fields.tm_sec = source.second;
    fields.tm_isdst = -1;
    return CDateTime(TimeGmChecked(fields));
}

SSystemTime CDateTime::ToSystemTime() const {
    SSystemTime result;
    if (!IsValid()) return result;
    const std::tm fields = UtcReading(m_time);
    result.year = FullYear(fields);
    result.month = checked_cast<uint16_t, int>(fields.tm_mon + 1);
    result.day = checked_cast<uint16_t, int>(fields.tm_mday);
    result.hour = checked_cast<uint16_t, int>(fields.tm_hour);
    result.minute = checked_cast<uint16_t, int>(fields.tm_min);
    result.second = checked_cast<uint16_t, int>(fields.tm_sec);
    return result;
}

CDateTime CDateTime::Now() {
    return CDateTime(WallClockNow());
}

double CDateTime::GetUtcOffsetHours() {
    return GetUtcOffsetSeconds(WallClockNow()) / 3600.0;
}

CDateTime CDateTime::ToLocal() const {
    const int64_t time = GetTime();
    return CDateTime(time + GetUtcOffsetSeconds(time));
}

CDateTime CDateTime::ToUtc(double offsetHours) const {
    return CDateTime(static_cast<int64_t>(static_cast<double>(GetTime()) - offsetHours * 3600.0));
}

std::string CDateTime::ToString(const std::string& format) const {
    return FormatFields(UtcReading(m_time), format);
}

std::string CDateTime::ToLocalString(const std::string& format) const {
    std::tm fields;
    LocalTimeChecked(m_time, fields);
    return FormatFields(fields, format);
}

CDateTime CDateTime::Parse(const std::string& text, const std::string& format) {
    std::tm fields{};
    std::istringstream in(text);
    in >> std::get_time(&fields, format.c_str());
    if (in.fail())
        throw exc::runtime_exc_t("Unable to convert string [%1] with date format [%2] to DateTime.", text,
                                 format);
    return CDateTime(TimeGmChecked(fields));
}

CDateTime CDateTime::FromIso8601(const std::string& text) {
    const CDateTime value = Parse(text, kIsoFormat);
    int64_t eastSeconds = 0;
    switch (ReadZoneOffset(text, eastSeconds)) {
        case ZoneOutcome::kRead:
            return CDateTime(value.m_time - eastSeconds);
        case ZoneOutcome::kUnreadable:
            WriteWarningLog(FormatMessage("Cannot get timezone from DateTime string: '%1'", text));
            return value;
        case ZoneOutcome::kNone:
            break;
    }
    return value;
}

CDateTime CDateTime::fromString(const std::string& text, EDateTimeFormat kind) {
    switch (kind) {
        case EIso8601:
            return FromIso8601(text);
        case ERfc1123:
            return Parse(text, kRfc1123Format);
    }
    throw exc::runtime_exc_t("CDateTime::fromString unknown format");
}

void CDateTime::ToBytes(unsigned char (&bytes)[kByteSize]) const noexcept {
    const uint64_t bits = static_cast<uint64_t>(m_time);
    for (size_t i = 0; i < kByteSize; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

void CDateTime::FromBytes(const unsigned char (&bytes)[kByteSize]) noexcept {
    uint64_t bits = 0;
    for (size_t i = 0; i < kByteSize; ++i)
        bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    m_time = static_cast<int64_t>(bits);
}

void CDateTime::ThrowShortWrite(size_t written) {
    throw exc::runtime_exc_t(
        "Failed to write value to the binary stream: written less bytes (%1) than expected (%2).", written,
        kByteSize);
}

void CDateTime::ThrowShortRead(size_t read) {
    throw exc::runtime_exc_t(
        "Failed to retrieve value from the binary stream: received less bytes (%1) than expected (%2).", read,
        kByteSize);
}

int64_t FileTimeToUnixTime(const uint64_t& ticks) noexcept {
    return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

std::string ToString(long value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace util
