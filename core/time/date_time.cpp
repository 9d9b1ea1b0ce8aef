/*
 * Implements a date-time value that holds nothing but a count of seconds, so calendar fields are
 * worked out anew on each call. Readings go through GmTimeChecked, and setters, system times and
 * parsed text come back through TimeGmChecked, which carries out-of-range fields into their
 * neighbours. GetTime turns an invalid value into 0, whereas the field readers and text forms use
 * the stored seconds as they are. A shift to local time changes the count itself and leaves no
 * mark on the value.
 */
#include "core/time/date_time.h"

#include <iomanip>
#include <limits>
#include <sstream>

#include "core/time/calendar.h"
#include "core/time/iso8601_zone.h"
#include "core/time/wall_clock.h"
#include "core/util/checked_cast.h"
#include "core/util/little_endian.h"

namespace util {
namespace {

std::string FormatFields(const std::tm& fields, const std::string& format) {
    std::string text = FormatCalendarTime(fields, format);
    // Text that is too long and a format that yields nothing both come back empty, so either one
    // throws here.
    if (text.empty()) throw exc::runtime_exc_t("Can't convert DateTime to string with format [%1].", format);
    return text;
}

std::tm UtcReading(int64_t time) {
    std::tm fields;
    GmTimeChecked(time, fields);
    return fields;
}

// The sum is made in 64 bits because 1900 added to a tm_year near INT_MAX would overflow int. A
// tm_year of 124 gives 2024.
uint16_t FullYear(const std::tm& fields) {
    const int64_t year = static_cast<int64_t>(fields.tm_year) + 1900;
    if (year > std::numeric_limits<int>::max()) return checked_cast<uint16_t, int64_t>(year);
    return checked_cast<uint16_t, int>(static_cast<int>(year));
}

}  // namespace

CDateTime::CDateTime(const SSystemTime& fields) : m_time(FromSystemTime(fields).m_time) {}

bool CDateTime::IsValid() const noexcept {
    std::tm fields;
    // The order matters: fields are looked at only after a successful conversion. tm_year counts
    // from 1900, so the earliest second that passes is -2208988800.
    return m_time != 0 && TryGmTime(m_time, fields) && fields.tm_year >= 0 && fields.tm_mon >= 0 &&
           fields.tm_mday >= 1;
}

int CDateTime::GetYear() const {
    // Reads the stored seconds without asking IsValid, so a value that was never set reads as 70,
    // the year 1970.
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

// Setting one field can move others: January 31 with the month set to 1 becomes February 31, which
// normalises to March 2 or 3. When several fields are set in turn, their order can therefore
// change the result. If either conversion throws, m_time keeps its old value.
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
    // Zero is not rejected: month 0 becomes -1, which timegm turns into December of the year
    // before.
    fields.tm_mon = source.month - 1;
    fields.tm_mday = source.day;
    fields.tm_hour = source.hour;
    fields.tm_min = source.minute;
    fields.tm_sec = source.second;
    // timegm reads the fields as UTC, so this "unknown" daylight flag does not shift the result.
    fields.tm_isdst = -1;
    return CDateTime(TimeGmChecked(fields));
}

SSystemTime CDateTime::ToSystemTime() const {
    SSystemTime result;
    // Unset, unconvertible and pre-1900 times give a default SSystemTime and no exception.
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
    // The UTC reading of the result shows the local clock: 1000 in a UTC+2 zone becomes 8200.
    // Passing it to ToLocalString would apply the offset twice.
    return CDateTime(time + GetUtcOffsetSeconds(time));
}

CDateTime CDateTime::ToUtc(double offsetHours) const {
    // A positive offset is east of Greenwich and is subtracted: 9000 with 1.5 hours gives 3600.
    // The cast drops any fraction of a second.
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
    // A format without a day leaves tm_mday at 0, the day before the 1st: "2024-03" read with
    // "%Y-%m" becomes 2024-02-29.
    std::tm fields{};
    std::istringstream in(text);
    in >> std::get_time(&fields, format.c_str());
    // Reaching the end of the text sets only eof, which is normal, so fail() is tested and not
    // good().
    if (in.fail())
        throw exc::runtime_exc_t("Unable to convert string [%1] with date format [%2] to DateTime.", text,
                                 format);
    return CDateTime(TimeGmChecked(fields));
}

CDateTime CDateTime::FromIso8601(const std::string& text) {
    // Parse stops after the seconds and takes them as UTC; the zone step then reads the same text
    // for its offset, so 12:00:00+02:00 ends as 10:00:00 UTC.
    return CDateTime(ApplyIso8601Zone(text, Parse(text, kIso8601Format).m_time));
}

CDateTime CDateTime::fromString(const std::string& text, EDateTimeFormat kind) {
    switch (kind) {
        case EIso8601:
            return FromIso8601(text);
        case ERfc1123:
            return Parse(text, kRfc1123Format);
    }
    // Reached only when kind holds a number that matches neither enumerator, as a cast from an
    // integer can produce.
    throw exc::runtime_exc_t("CDateTime::fromString unknown format");
}

void CDateTime::ToBytes(unsigned char (&bytes)[kByteSize]) const noexcept {
    // The unsigned cast keeps the bit pattern, so -1 is written as eight 0xFF bytes and FromBytes
    // reads it back as -1.
    util::WriteLittleEndian64(bytes, static_cast<uint64_t>(m_time));
}

void CDateTime::FromBytes(const unsigned char (&bytes)[kByteSize]) noexcept {
    m_time = static_cast<int64_t>(util::ReadLittleEndian64(bytes));
}

void detail::ThrowShortValueWrite(size_t written, size_t expected) {
    throw exc::runtime_exc_t(
        "Failed to write value to the binary stream: written less bytes (%1) than expected (%2).", written,
        expected);
}

void detail::ThrowShortValueRead(size_t read, size_t expected) {
    throw exc::runtime_exc_t(
        "Failed to retrieve value from the binary stream: received less bytes (%1) than expected (%2).", read,
        expected);
}

int64_t FileTimeToUnixTime(const uint64_t& ticks) noexcept {
    // Dividing first brings even the largest tick count down to about 1.8e12, which fits the
    // signed type. Times before 1970 come out negative: 0 ticks give -11644473600.
    return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

std::string ToString(long value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace util
