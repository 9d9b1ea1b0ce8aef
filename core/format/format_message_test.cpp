/*
 * Pins down the exact texts the formatters give, mostly with tables that pair the result of a call
 * with the expected string. The small types at the top stand for different ways an argument gets
 * its text: an overload found by lookup, one that throws, a stream operator and an enumeration.
 * Later tests cover errno, durations, numbered-only placeholders and wide texts.
 */
#include "core/format/format_message.h"

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {

// A type of a higher layer with its own text, found by argument-dependent lookup.
namespace ranges {
struct range_t {
    int begin, end;
};
// Calls FormatMessage while an outer FormatMessage is converting its arguments, so nested
// formatting is exercised too.
std::string FormatArgument(const range_t& r) {
    return FormatMessage("[{},{}]", r.begin, r.end);
}
}  // namespace ranges

// A type whose text cannot be made.
struct broken_t {};
// The exception leaves through SafeArgumentText, which puts its what() text into the message.
std::string FormatArgument(const broken_t&) {
    throw std::runtime_error("no text for you");
}

// A type printed through its stream operator.
struct streamed_t {};
std::ostream& operator<<(std::ostream& s, const streamed_t&) {
    return s << "streamed!";
}

// With uint8_t underneath, blue has to print as the number 200 and not as a character.
enum class color_t : uint8_t { red = 1, blue = 200 };

// Digits are read as far as they go, so "%10%1" takes the tenth argument and then the first,
// leaving two to nine as skipped. "%0" and "{0}" are no placeholders and cause no format error.
TEST(FormatMessage, Placeholders) {
    const struct {
        std::string got, expected;
    } cases[] = {
        {FormatMessage("%1 and %1 again", "x"), "x and x again"},
        {FormatMessage("%2 before %1", "one", "two"), "two before one"},
        {FormatMessage("{} then {}", 1, 2), "1 then 2"},
        {FormatMessage("{0} stays, {} fills", "a"), "{0} stays, a fills"},
        {FormatMessage("100% sure: %1", true), "100% sure: true"},
        {FormatMessage("%0 stays, %1 fills", "a"), "%0 stays, a fills"},
        {FormatMessage("%1%2", "a", "b"), "ab"},
        {FormatMessage("{}{}", "a", "b"), "ab"},
        {FormatMessage("%10%1", 1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"),
         "ten1. Skipped arguments: [2];[3];[4];[5];[6];[7];[8];[9];"},
        // Numbered and sequential placeholders count independently.
        {FormatMessage("{} %1 {}", "a", "b"), "a a b"},
        // Without arguments the text is returned as it is.
        {FormatMessage("{} %1 stay"), "{} %1 stay"},
    };
    // EXPECT_EQ does not stop the test, so one run reports each row that differs.
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// In the last row the first "{}" has already taken "a" when the second finds nothing. The result
// still shows the raw format and lists [a], because an error discards the filled text.
TEST(FormatMessage, SkippedArgumentsAndFormatErrors) {
    const struct {
        std::string got, expected;
    } cases[] = {
        {FormatMessage("Value %1", 1, 2), "Value 1. Skipped arguments: [2];"},
        {FormatMessage("Done.", "a", 7), "Done. Skipped arguments: [a];[7];"},
        {FormatMessage("%2 only", "a", "b", "c"), "b only. Skipped arguments: [a];[c];"},
        {FormatMessage("Value %3", 1, 2),
         "Value %3. Message format error: [No argument for placeholder %3 (2 arguments given)]. "
         "Skipped arguments: [1];[2];"},
        {FormatMessage("{} and {}", "a"),
         "{} and {}. Message format error: [No argument for placeholder {} (1 arguments given)]. "
         "Skipped arguments: [a];"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(FormatMessage, ArgumentTexts) {
    // Typed variables are needed here: a bare nullptr would be deduced as std::nullptr_t and not
    // as a character pointer.
    const char* nullText = nullptr;
    const wchar_t* nullWide = nullptr;
    const boost::optional<int> none;
    const boost::optional<std::string> some(std::string("here"));
    // The integer rows check that 8-bit types print as numbers and that both ends of the 64-bit
    // ranges fit. The path row expects the quotes and "&" escapes written by Boost's stream
    // operator for paths. The "0" for a null void pointer is what libstdc++ streams print; other
    // standard libraries may differ.
    const struct {
        std::string got, expected;
    } cases[] = {
        {FormatMessage("{}", nullText), "<null>"},
        {FormatMessage("{}", nullWide), "<null>"},
        {FormatMessage("{} {}", std::string("s"), std::string_view("v")), "s v"},
        {FormatMessage("{} {}", std::wstring(L"\u00fc\U0001F600"), L"w"), "\xc3\xbc\xf0\x9f\x98\x80 w"},
        {FormatMessage("{} {}", 'c', L'\u00e9'), "c \xc3\xa9"},
        {FormatMessage("{} {} {}", int8_t(-5), uint8_t(200), int16_t(-300)), "-5 200 -300"},
        {FormatMessage("{} {}", INT64_MIN, UINT64_MAX), "-9223372036854775808 18446744073709551615"},
        {FormatMessage("{} {}", 4294967295u, -1), "4294967295 -1"},
        {FormatMessage("{} {}", true, false), "true false"},
        {FormatMessage("{} {}", color_t::blue, color_t::red), "200 1"},
        {FormatMessage("{} {}", 0.5, 2.0f), "0.5 2"},
        {FormatMessage("{} {}", none, some), "undefined here"},
        {FormatMessage("{}", typeid(ranges::range_t)), "(anonymous namespace)::ranges::range_t"},
        {FormatMessage("{}", ranges::range_t{3, 9}), "[3,9]"},
        {FormatMessage("{}", streamed_t{}), "streamed!"},
        {FormatMessage("{}", boost::filesystem::path("a \"q\" & b")), "\"a &\"q&\" && b\""},
        {FormatMessage("{}", std::chrono::milliseconds(1500)), "00:00:01.500"},
        {FormatMessage("{}", static_cast<const void*>(nullptr)), "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(FormatMessage, NeverThrows) {
    // Each argument is converted under its own try block, so the failure of the first leaves the 2
    // to fill its place.
    EXPECT_EQ(FormatMessage("a=%1 b=%2", broken_t{}, 2),
              "a=[Cannot format argument. Exception: no text for you] b=2");
    // A wide text that is not Unicode cannot be converted; the rest still formats.
    const std::wstring badWide(1, static_cast<wchar_t>(0xD800));
    // 0xD800 is half of a surrogate pair and no character by itself. Just the two ends of the
    // result are compared, since the middle is the converter's own failure text.
    const std::string text = FormatMessage("{} {}", badWide, "ok");
    EXPECT_TRUE(text.starts_with("[Cannot format argument. Exception: ")) << text;
    EXPECT_TRUE(text.ends_with("] ok")) << text;
}

TEST(FormatMessage, KeepsErrno) {
    // This call goes through a thrown and caught exception and also through the note for skipped
    // arguments.
    errno = EINTR;
    (void)FormatMessage("{} %1", broken_t{}, 1, 2);
    EXPECT_EQ(errno, EINTR);
    // A second, different value makes sure that the EINTR set above cannot satisfy the next check.
    // "%5" with one argument takes the format error path.
    errno = ENOSPC;
    (void)FormatMessage("%5", 1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(FormatDuration, Texts) {
    using namespace std::chrono;
    // The rows on either side of 86400000 ms check where the day part appears. INT64_MIN has no
    // positive counterpart in int64_t; its size is 9223372036854 whole ms, which is 106751 days
    // and 85636854 ms, or 23:47:16.854.
    const struct {
        nanoseconds value;
        const char* text;
    } cases[] = {
        {milliseconds(3500), "00:00:03.500"},
        {hours(30), "1d 06:00:00.000"},
        {milliseconds(1500), "00:00:01.500"},
        {nanoseconds(999999), "00:00:00.000"},
        {milliseconds(86399999), "23:59:59.999"},
        {milliseconds(86400000), "1d 00:00:00.000"},
        {hours(24 * 400) + minutes(7), "400d 00:07:00.000"},
        {milliseconds(-1500), "-00:00:01.500"},
        {nanoseconds(INT64_MIN), "-106751d 23:47:16.854"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.value.count()), c.text);
}

// Unlike FormatMessage, a number above the count leaves no note, and "{}" is plain text. The row
// with the very long number checks that reading the digits cannot wrap around to a valid index.
TEST(FormatPlaceholders, NumberedOnly) {
    const struct {
        std::string got, expected;
    } cases[] = {
        {FormatPlaceholders("File %1 at %2", {"a", "b"}), "File a at b"},
        {FormatPlaceholders("%2 with one text", {"a"}), "%2 with one text"},
        {FormatPlaceholders("% and %x and %0", {"a"}), "% and %x and %0"},
        {FormatPlaceholders("{} stays %1%1", {"a"}), "{} stays aa"},
        {FormatPlaceholders("nfs://%1:%2", std::vector<std::string>{"host", "2049"}), "nfs://host:2049"},
        {FormatPlaceholders("trailing %", {}), "trailing %"},
        {FormatPlaceholders("%99999999999999999999999", {"a"}), "%99999999999999999999999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(FormatMessageW, WideTexts) {
    // Separate arguments go through the template, which turns each into a wstring_view.
    EXPECT_EQ(FormatMessageW(L"%1%2:%3@%4", L"nfs://", L"host", L"2049", L"/export"),
              L"nfs://host:2049@/export");
    // The braced list selects the initializer_list overload; "%3" has no text and stays, without a
    // note.
    EXPECT_EQ(FormatMessageW(L"{}-{} %3", {L"a", L"b"}), L"a-b %3");
    const std::vector<std::wstring> texts{L"\u00e9"};
    // A vector does not convert to wstring_view, so the template drops out and the span overload
    // is called.
    EXPECT_EQ(FormatMessageW(L"[%1]", texts), L"[\u00e9]");
}

}  // namespace
