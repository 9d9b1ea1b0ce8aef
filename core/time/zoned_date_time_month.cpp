// The month calendar queries of CZonedDateTime, over Boost.Date_Time's Gregorian date.
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <string>
#include <typeinfo>
#include <utility>

#include "core/time/zoned_date_time.h"
#include "core/util/checked_cast.h"

namespace util {
namespace {

// The month of the value's date, as the queries need it.
struct SMonthOfDate {
    boost::gregorian::date date;
    uint64_t firstDayOfWeek;  // of the 1st, 0 = Sunday ... 6 = Saturday
    uint64_t lastDay;
};

uint64_t LastDayOfMonth(uint64_t year, unsigned month) {
    switch (month) {
        case 2:
            return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

// Boost's year type holds 16 bits and then checks 1400..9999 itself; a wider year is refused as a
// failed cast to that type first.
SMonthOfDate MonthOfDate(uint64_t year, uint8_t month, uint8_t day) {
    using Year = boost::gregorian::greg_year;
    if (!std::in_range<Year::value_type>(year))
        detail::ThrowCastFailure(typeid(uint64_t), typeid(Year), std::to_string(year));
    const Year gregorianYear(static_cast<Year::value_type>(year));
    const boost::gregorian::date date(gregorianYear, month, day);
    const boost::gregorian::date first(gregorianYear, month, 1);
    return {date, first.day_of_week().as_number(), LastDayOfMonth(year, month)};
}

}  // namespace

void CZonedDateTime::GetMonthInfo(uint64_t& dayOfWeek, uint64_t& lastDay, uint64_t& weeksInMonth,
                                  uint64_t& weekOfMonth) const {
    InContext(
        [&] {
            uint64_t year = 0;
            uint8_t month = 0;
            uint8_t day = 0;
            GetDate(year, month, day);
            const SMonthOfDate m = MonthOfDate(year, month, day);
            // Weeks begin on Monday: the days of the first week that fall in the previous month.
            const uint64_t lead = (m.firstDayOfWeek + 6) % 7;
            dayOfWeek = m.date.day_of_week().as_number();
            lastDay = m.lastDay;
            weeksInMonth = (lead + m.lastDay + 6) / 7;
            weekOfMonth = (lead + day + 6) / 7;
        },
        "%1: Failed to get month info.");
}

uint64_t CZonedDateTime::MonthInfoItem(size_t index, std::string_view context) const {
    return InContext(
        [&] {
            uint64_t info[4] = {};
            GetMonthInfo(info[0], info[1], info[2], info[3]);
            return info[index];
        },
        context);
}

uint64_t CZonedDateTime::GetDayOfWeek() const {
    return MonthInfoItem(0, "%1: Failed to get today's day of week.");
}

uint64_t CZonedDateTime::GetLastDayOfMonth() const {
    return MonthInfoItem(1, "%1: Failed to get last day number for current month.");
}

uint64_t CZonedDateTime::GetWeeksInMonth() const {
    return MonthInfoItem(2, "%1: Failed to get number of weeks for current month.");
}

uint64_t CZonedDateTime::GetWeekOfMonth() const {
    return MonthInfoItem(3, "%1: Failed to get index of current week in month.");
}

std::vector<uint64_t> CZonedDateTime::GetDaysOfMonthByDayOfWeek(uint32_t dayOfWeek) const {
    return InContext(
        [&] {
            // Above 7 the arithmetic below would name days of other weekdays.
            if (dayOfWeek > 7) throw exc::runtime_exc_t("Incorrect value of day of week: [%1].", dayOfWeek);
            uint64_t year = 0;
            uint8_t month = 0;
            uint8_t day = 0;
            GetDate(year, month, day);
            const SMonthOfDate m = MonthOfDate(year, month, day);
            // Both counted 1 = Monday ... 7 = Sunday.
            const uint64_t first = m.firstDayOfWeek == 0 ? 7 : m.firstDayOfWeek;
            const uint64_t wanted = dayOfWeek == 0 ? 7 : dayOfWeek;
            std::vector<uint64_t> days;
            for (uint64_t d = (wanted + 7 - first) % 7 + 1; d <= m.lastDay; d += 7)
                days.push_back(d);
            return days;
        },
        "%1: Failed to get days of month by day of week.");
}

}  // namespace util
