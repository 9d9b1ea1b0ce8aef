// The text forms of CZonedDateTime: strftime formats, the tagged form, and parsing through
// Boost.Date_Time's time input facet.
#include <boost/date_time/posix_time/posix_time.hpp>
#include <locale>
#include <sstream>

#include "core/text/encoding.h"
#include "core/time/calendar.h"
#include "core/time/iso8601_zone.h"
#include "core/time/zoned_date_time.h"

namespace util {
namespace {

constexpr const char* kTaggedFormat = "G %Y-%m-%dT%H:%M:%S.0000000";
constexpr const char* kUntaggedText = "N 0001-01-01T00:00:00.0000000";

// The POSIX time the text holds under the format, read in the "C" locale (each call its own facet
// and stream), or not-a-date-time when the text does not match.
template <class Char>
boost::posix_time::ptime ReadPosixTime(const std::basic_string<Char>& text,
                                       const std::basic_string<Char>& format) {
    std::basic_istringstream<Char> in(text);
    // The locale owns the facet and deletes it with the last copy of the locale.
    in.imbue(std::locale(std::locale::classic(),
                         new boost::date_time::time_input_facet<boost::posix_time::ptime, Char>(format)));
    boost::posix_time::ptime time(boost::date_time::not_a_date_time);
    in >> time;
    return time;
}

}  // namespace

std::string CZonedDateTime::ToString(const std::string& format) const {
    std::string text = FormatCalendarTime(Reading(), format);
    if (text.empty())
        throw exc::runtime_exc_t("Failed to convert %1 to string with format [%2].", kName, format);
    return text;
}

std::wstring CZonedDateTime::ToString(const std::wstring& format) const {
    return MultiByteToWide(ToString(WideToMultiByte(format)));
}

std::string CZonedDateTime::ToUtcString(const std::string& format) const {
    return ToUtc().ToString(format);
}

std::string CZonedDateTime::ToLocalString(const std::string& format) const {
    return ToLocal().ToString(format);
}

std::string CZonedDateTime::ToTaggedString() const {
    return IsValid() ? ToUtcString(kTaggedFormat) : kUntaggedText;
}

CZonedDateTime CZonedDateTime::ParseFields(const std::tm& fields, bool utc) {
    std::tm copy = fields;
    return CZonedDateTime(static_cast<int64_t>(TimeGmChecked(copy)), utc);
}

CZonedDateTime CZonedDateTime::Parse(const std::string& text, const std::string& format, bool utc) {
    return InContext(
        [&] {
            const boost::posix_time::ptime time = ReadPosixTime(text, format);
            if (time.is_not_a_date_time())
                throw exc::runtime_exc_t("Failed to convert string [%1] with date format [%2] to %3.", text,
                                         format, kName);
            // A special value such as "+infinity" has no calendar fields: to_tm fails on it.
            return ParseFields(boost::posix_time::to_tm(time), utc);
        },
        "%1: Failed to convert from string [%2].", text);
}

CZonedDateTime CZonedDateTime::Parse(const std::wstring& text, const std::wstring& format, bool utc) {
    // The texts shown in failures never fail themselves.
    const std::string shownText = WideToMultiByteNoThrow(text);
    return InContext(
        [&] {
            const boost::posix_time::ptime time = ReadPosixTime(text, format);
            if (time.is_not_a_date_time())
                throw exc::runtime_exc_t("Unable to convert string [%1] with date format [%2] to %3.",
                                         shownText, WideToMultiByteNoThrow(format), kName);
            return ParseFields(boost::posix_time::to_tm(time), utc);
        },
        "%1: Failed to convert from wide string [%2].", shownText);
}

CZonedDateTime CZonedDateTime::FromIso8601(const std::string& text, bool utc) {
    return InContext(
        [&] {
            const CZonedDateTime value = Parse(text, kIso8601Format, utc);
            return CZonedDateTime(ApplyIso8601Zone(text, value.m_seconds), utc);
        },
        "%1: Failed to convert from ISO 8601 string [%2].", text);
}

CZonedDateTime CZonedDateTime::FromString(const std::string& text, int kind, bool utc) {
    return InContext(
        [&] {
            switch (kind) {
                case EIso8601:
                    return FromIso8601(text, utc);
                case ERfc1123:
                    return Parse(text, kRfc1123Format, utc);
                default:
                    throw exc::runtime_exc_t("Unknown format: [%1]", kind);
            }
        },
        "%1: Failed to convert from formatted string [%2]", text);
}

}  // namespace util
