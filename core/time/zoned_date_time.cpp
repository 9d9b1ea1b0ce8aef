#include "core/time/zoned_date_time.h"

#include "core/text/number_text.h"
#include "core/time/calendar.h"
#include "core/time/date_time.h"
#include "core/time/wall_clock.h"
#include "core/util/checked_cast.h"

namespace util {
namespace {

constexpr uint64_t kMaxYear = 292277026596;

// The local wall-clock seconds of an instant (timegm of its local reading); a failure, not an
// empty answer, when the C library cannot make the reading.
int64_t LocalWallClockOf(std::time_t at) {
    std::tm fields;
    LocalTimeChecked(at, fields);
    return TimeGmChecked(fields);
}

void WriteYear(std::tm& fields, uint64_t year) {
    if (year < 1970 || year > kMaxYear)
        throw exc::runtime_exc_t("Incorrect value of Year: [%1]. Maximum possible value: [%2].", year,
                                 kMaxYear);
    fields.tm_year = checked_cast<int, uint64_t>(year) - 1900;
}

// One 8-bit field checked against its range and written with the shift of the std::tm convention.
struct FieldRule {
    int std::tm::*field;
    uint8_t low;
    uint8_t high;
    int shift;
    const char* failure;
};
constexpr FieldRule kMonthRule{&std::tm::tm_mon, 1, 12, -1, "Incorrect value of Month: [%1]."};
constexpr FieldRule kDayRule{&std::tm::tm_mday, 1, 31, 0, "Incorrect value of Day: [%1]."};
constexpr FieldRule kHoursRule{&std::tm::tm_hour, 0, 23, 0, "Incorrect value of Hours: [%1]."};
constexpr FieldRule kMinutesRule{&std::tm::tm_min, 0, 59, 0, "Incorrect value of Minutes: [%1]."};
constexpr FieldRule kSecondsRule{&std::tm::tm_sec, 0, 60, 0, "Incorrect value of Seconds: [%1]."};

void WriteField(std::tm& fields, const FieldRule& rule, uint8_t value) {
    // Widened, so the value prints as a number, not as a character.
    if (value < rule.low || value > rule.high)
        throw exc::runtime_exc_t(rule.failure, static_cast<unsigned>(value));
    fields.*rule.field = value + rule.shift;
}

}  // namespace

bool IsValidUnixTime(int64_t seconds) {
    const std::time_t time = seconds;
    const std::shared_ptr<std::tm> fields = UnixTimeToTm(time);
    return fields->tm_year >= 0 && fields->tm_mon >= 0 && fields->tm_mday >= 1;
}

CZonedDateTime::CZonedDateTime(const SSystemTime& fields, bool utc)
    : m_seconds(CDateTime::FromSystemTime(fields).GetRaw()), m_utc(utc) {}

CZonedDateTime CZonedDateTime::FromFileTime(const uint64_t& ticks) noexcept {
    return CZonedDateTime(FileTimeToUnixTime(ticks), true);
}

bool CZonedDateTime::IsValid() const {
    return m_seconds != 0 && IsValidUnixTime(m_seconds);
}

CZonedDateTime CZonedDateTime::NowUtc() {
    return CZonedDateTime(static_cast<int64_t>(WallClockNow()), true);
}

CZonedDateTime CZonedDateTime::NowLocal() {
    return InContext([] { return CZonedDateTime(LocalWallClockOf(WallClockNow()), false); },
                     "%1: Failed to get current Local time.");
}

long CZonedDateTime::GetUtcOffsetSeconds(std::time_t at) {
    return InContext([at] { return util::GetUtcOffsetSeconds(at); }, "%1: Failed to get UTC offset.");
}

long CZonedDateTime::GetUtcOffsetSeconds() {
    return GetUtcOffsetSeconds(WallClockNow());
}

double CZonedDateTime::GetUtcOffset(std::time_t at) {
    return GetUtcOffsetSeconds(at) / 3600.0;
}

double CZonedDateTime::GetUtcOffset() {
    return GetUtcOffset(WallClockNow());
}

void CZonedDateTime::GetUtcOffset(int& hours, int& seconds) {
    // From the whole seconds, so an offset such as 5:30 splits exactly.
    const long offset = GetUtcOffsetSeconds();
    hours = static_cast<int>(offset / 3600);
    seconds = static_cast<int>(offset % 3600);
}

CZonedDateTime CZonedDateTime::ToLocal() const {
    if (!m_utc) return *this;
    return InContext([this] { return CZonedDateTime(LocalWallClockOf(GetTime()), false); },
                     "%1: Failed to convert from UTC to Local time.");
}

CZonedDateTime CZonedDateTime::ToUtc(double offsetHours) const {
    if (m_utc) return *this;
    try {
        return CZonedDateTime(GetTime() - static_cast<int64_t>(offsetHours * 3600.0), true);
    } catch (const std::exception& e) {
        // The offset's text is made only on failure.
        exc::RethrowWithTrace("%1: Failed to convert from Local (offset: %2) to UTC time.", kName,
                              ToStringPrecise(3, offsetHours), e);
    }
}

CZonedDateTime CZonedDateTime::ToUtc() const {
    if (m_utc) return *this;
    return InContext(
        [this] { return CZonedDateTime(static_cast<int64_t>(LocalWallClockToUnix(GetTime())), true); },
        "%1: Failed to convert from Local to UTC time.");
}

std::tm CZonedDateTime::Reading() const {
    const std::time_t time = m_seconds;
    return *UnixTimeToTm(time);
}

uint8_t CZonedDateTime::ReadField(int std::tm::*field, int shift, std::string_view context) const {
    return InContext([&] { return checked_cast<uint8_t, int>(Reading().*field + shift); }, context);
}

int64_t CZonedDateTime::GetYear() const {
    return InContext([this] { return static_cast<int64_t>(Reading().tm_year) + 1900; },
                     "%1: Failed to get year.");
}

uint8_t CZonedDateTime::GetMonth() const {
    return ReadField(&std::tm::tm_mon, 1, "%1: Failed to get month.");
}

uint8_t CZonedDateTime::GetMonthIndex() const {
    return InContext(
        [this]() -> uint8_t {
            const uint8_t month = GetMonth();
            if (month == 0) return 0;
            if (month > 12) throw exc::runtime_exc_t("Wrong month [%1].", month - 1);
            return static_cast<uint8_t>(month - 1);
        },
        "%1: Failed to get current month.");
}

uint8_t CZonedDateTime::GetDay() const {
    return ReadField(&std::tm::tm_mday, 0, "%1: Failed to get day.");
}

uint8_t CZonedDateTime::GetHours() const {
    return ReadField(&std::tm::tm_hour, 0, "%1: Failed to get hours.");
}

uint8_t CZonedDateTime::GetMinutes() const {
    return ReadField(&std::tm::tm_min, 0, "%1: Failed to get minutes.");
}

uint8_t CZonedDateTime::GetSeconds() const {
    return ReadField(&std::tm::tm_sec, 0, "%1: Failed to get seconds.");
}

void CZonedDateTime::GetTimeOfDay(uint8_t& hours, uint8_t& minutes, uint8_t& seconds) const {
    InContext(
        [&] {
            const std::tm fields = Reading();
            const uint8_t h = checked_cast<uint8_t, int>(fields.tm_hour);
            const uint8_t m = checked_cast<uint8_t, int>(fields.tm_min);
            const uint8_t s = checked_cast<uint8_t, int>(fields.tm_sec);
            hours = h;
            minutes = m;
            seconds = s;
        },
        "%1: Failed to get time.");
}

void CZonedDateTime::GetDate(uint64_t& year, uint8_t& month, uint8_t& day) const {
    InContext(
        [&] {
            const std::tm fields = Reading();
            const uint64_t y = checked_cast<uint64_t, int64_t>(static_cast<int64_t>(fields.tm_year) + 1900);
            const uint8_t m = checked_cast<uint8_t, int>(fields.tm_mon + 1);
            const uint8_t d = checked_cast<uint8_t, int>(fields.tm_mday);
            year = y;
            month = m;
            day = d;
        },
        "%1: Failed to get date.");
}

template <class Writer>
void CZonedDateTime::Rewrite(const Writer& writer) {
    std::tm fields = Reading();
    writer(fields);
    m_seconds = TimeGmChecked(fields);
}

template <class Rule>
void CZonedDateTime::SetField(const Rule& rule, uint8_t value, std::string_view context) {
    InContext([&] { Rewrite([&](std::tm& f) { WriteField(f, rule, value); }); }, context,
              static_cast<unsigned>(value));
}

// The setters work on a copy of the reading and store only when every check passed.
void CZonedDateTime::SetYear(uint64_t year) {
    InContext([&] { Rewrite([&](std::tm& f) { WriteYear(f, year); }); }, "%1: Failed to set year: [%2].",
              year);
}

void CZonedDateTime::SetMonth(uint8_t month) {
    SetField(kMonthRule, month, "%1: Failed to set month: [%2].");
}

void CZonedDateTime::SetDay(uint8_t day) {
    SetField(kDayRule, day, "%1: Failed to set day: [%2].");
}

void CZonedDateTime::SetHours(uint8_t hours) {
    SetField(kHoursRule, hours, "%1: Failed to set hours: [%2].");
}

void CZonedDateTime::SetMinutes(uint8_t minutes) {
    SetField(kMinutesRule, minutes, "%1: Failed to set minutes: [%2].");
}

void CZonedDateTime::SetSeconds(uint8_t seconds) {
    SetField(kSecondsRule, seconds, "%1: Failed to set seconds: [%2].");
}

void CZonedDateTime::SetTimeOfDay(uint8_t hours, uint8_t minutes, uint8_t seconds) {
    InContext(
        [&] {
            Rewrite([&](std::tm& f) {
                WriteField(f, kHoursRule, hours);
                WriteField(f, kMinutesRule, minutes);
                WriteField(f, kSecondsRule, seconds);
            });
        },
        "%1: Failed to set time.");
}

void CZonedDateTime::SetDate(uint64_t year, uint8_t month, uint8_t day) {
    InContext(
        [&] {
            Rewrite([&](std::tm& f) {
                WriteYear(f, year);
                WriteField(f, kMonthRule, month);
                WriteField(f, kDayRule, day);
            });
        },
        "%1: Failed to set date.");
}

SSystemTime CZonedDateTime::ToSystemTime() const {
    if (!IsValid()) return SSystemTime{};
    return CDateTime(m_seconds).ToSystemTime();
}

}  // namespace util
