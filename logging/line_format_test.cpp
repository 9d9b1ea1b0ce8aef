/*
 * Checks the exact characters that line_format_t produces in its modes, with the time held fixed
 * so that whole lines can be compared. Tables of cases drive the layout tests, and the helpers
 * build the parts that vary by thread or cut a block back into lines. The expected thread fields
 * come from the same AppendNumber calls as the real ones, so these tests check where the number
 * stands rather than how it is formatted.
 */
#include "logging/line_format.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cctype>
#include <vector>

#include "core/util/thread_id.h"
#include "logging/line_transformer.h"
#include "logging/log_kind.h"
#include "logging/number_field.h"
#include "logging/test_support.h"

namespace logging::format {
namespace {

// 2024-03-05 07:08:09.012345 UTC
constexpr std::time_t kSeconds = 1709622489;
constexpr long kMicroseconds = 12345;
// The fraction is cut to milliseconds: 12345 microseconds show as .012.
const std::string kStamp = "[05.03.2024 07:08:09.012] ";

// Has to run on the thread that calls Format, since both take the id of the calling thread.
std::string ThreadField() {
    std::string field = "<";
    AppendNumber(field, util::GetCurrentThreadId(), 6, ' ');
    return field + "> ";
}

// Returns the lines without their ends; an empty block gives an empty list.
std::vector<std::string> SplitBlock(const std::string& block) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < block.size()) {
        const auto end = block.find('\n', position);
        EXPECT_NE(end, std::string::npos) << "every line ends with the line end";
        // Without this break, npos + 1 would wrap to 0 and the loop would start over for ever.
        if (end == std::string::npos) break;
        lines.push_back(block.substr(position, end - position));
        position = end + 1;
    }
    return lines;
}

class LineFormatTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this clock is made again even after
    // a test has replaced the time source.
    testing::fixed_time_stamp_t m_clock{kSeconds, kMicroseconds};
};

struct SLayoutCase {
    const char* what;
    std::string name;
    int kind;
    int indent;
    std::string text;
    std::vector<std::string> expected;  // each line after the time stamp and the thread id
};

// The expected strings hold only what follows the thread id. For a warning at indent 1 that is the
// padded name, "| ", the five-character tag and two blanks before the text.
TEST_F(LineFormatTest, Mode0LaysOutEveryLineWithHeadTagAndIndent) {
    const std::vector<SLayoutCase> cases = {
        {"information", "cli", LK_INFO, 0, "hello", {"cli      | hello"}},
        {"message lines carry no tag",
         "cli",
         LK_MESSAGE,
         2,
         "a\nb",
         {"cli      |     a", "cli      |     b"}},
        {"warning continuation",
         "cli",
         LK_WARNING,
         0,
         "first\nsecond",
         {"cli      | WARN|first", "cli      | >>  |second"}},
        {"error continuations",
         "srv",
         LK_ERROR,
         0,
         "x\ny\nz",
         {"srv      | ERR |x", "srv      | >>  |y", "srv      | >>  |z"}},
        {"tag then indentation, no blank", "srv", LK_WARNING, 1, "w", {"srv      | WARN|  w"}},
        {"indent 3 is six blanks", "", LK_INFO, 3, "deep", {"         |       deep"}},
        {"negative indent is none", "", LK_INFO, -2, "flat", {"         | flat"}},
        {"empty text is one line", "cli", LK_MESSAGE, 1, "", {"cli      |   "}},
        {"trailing newline adds no line", "cli", LK_INFO, 0, "a\n", {"cli      | a"}},
        {"two newlines give an empty line",
         "cli",
         LK_INFO,
         0,
         "a\n\nb",
         {"cli      | a", "cli      | ", "cli      | b"}},
        {"carriage return is text", "cli", LK_INFO, 0, "a\r", {"cli      | a\r"}},
        {"long name is cut to 9", "abcdefghijkl", LK_INFO, 0, "t", {"abcdefghi| t"}},
        {"name of exactly 9", "storeonce", LK_ERROR, 0, "t", {"storeonce| ERR |t"}},
        {"short name padded", "vhd", LK_INFO, 0, "t", {"vhd      | t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const line_format_t format(c.name);
        // Starting with old content shows that Format replaces the string instead of appending to
        // it.
        std::string out = "former content";
        format.Format(0, c.kind, c.indent, "\n", c.text, out, nullptr);
        std::vector<std::string> expected;
        for (const auto& line : c.expected)
            expected.push_back(kStamp + ThreadField() + line);
        EXPECT_EQ(SplitBlock(out), expected);
        // Every line laid out in mode 0 must also be accepted by ParseLine, including those with
        // empty text or a cut name.
        for (const auto& line : SplitBlock(out))
            EXPECT_TRUE(testing::ParseLine(line)) << line;
    }
}

// Nine characters of name plus "| " make eleven. A blank inside the name counts towards the nine,
// so "dt " gets six more.
TEST_F(LineFormatTest, PrefixIsAlwaysElevenCharacters) {
    EXPECT_EQ(line_format_t::MakePrefix("dt "), "dt       | ");
    EXPECT_EQ(line_format_t::MakeEmptyPrefix(), "         | ");
    EXPECT_EQ(line_format_t().GetPrefix(), "         | ");
    line_format_t format("cli");
    format.SetName("a-very-long-section");
    EXPECT_EQ(format.GetPrefix(), "a-very-lo| ");
    EXPECT_EQ(line_format_t::GetNameWidth(), 9);
}

// Indent 1 puts two blanks before the text in every case, even where mode 2 has no name for kind 0
// and the line is just "  t". Mode 7 stands for any unlisted mode and must look like mode 1.
TEST_F(LineFormatTest, OtherModes) {
    struct SModeCase {
        int mode;
        int kind;
        std::string expected;
    };
    const std::string shortId = [] {
        std::string field = "   <";
        AppendNumber(field, util::GetCurrentThreadId() % 100, 2, '0');
        return field + "> ";
    }();
    const std::vector<SModeCase> cases = {
        {2, LK_INFO, "Info       t"},
        {2, LK_MESSAGE, "Info       t"},
        {2, LK_WARNING, "Warning    t"},
        {2, LK_ERROR, "Error      t"},
        {2, 0, "  t"},
        {1, 0, kStamp + shortId + "   Info (5)      t"},
        {1, LK_INFO, kStamp + shortId + "   Info (6)      t"},
        {1, LK_MESSAGE, kStamp + shortId + "   Info (3)      t"},
        {1, LK_WARNING, kStamp + shortId + "Warning (3)      t"},
        {1, LK_ERROR, kStamp + shortId + "  Error (3)      t"},
        {7, LK_ERROR, kStamp + shortId + "  Error (3)      t"},
    };
    // This name must not turn up in any expected line, because the prefix belongs to mode 0 alone.
    const line_format_t format("ignored");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " kind " << c.kind);
        std::string out;
        // A two-character line end shows that the caller's end is copied as given, although the
        // text is split at "\n" only.
        format.Format(c.mode, c.kind, 1, "\r\n", "t", out, nullptr);
        EXPECT_EQ(out, c.expected + "\r\n");
    }
}

bool FailingClock(timeval&) {
    return false;
}
bool FailingLocalTime(std::time_t, std::tm&) {
    return false;
}
// Reads the real time, so that in the second failure case the conversion is the step that fails.
bool ValidClock(timeval& now) {
    return gettimeofday(&now, nullptr) == 0;
}

// Either failure must give the same dashes in place of the stamp, with the rest of the line
// intact.
TEST_F(LineFormatTest, FailedClockOrConversionWritesTimeDashes) {
    struct SFailure {
        wall_clock_fn clock;
        local_time_fn localTime;
    };
    for (const auto& failure : {SFailure{&FailingClock, nullptr}, SFailure{&ValidClock, &FailingLocalTime}}) {
        // Takes the place of the fixture's fixed time for the rest of this test.
        SetTimeStampSource(failure.clock, failure.localTime);
        std::string out;
        line_format_t("cli").Format(0, LK_WARNING, 0, "\n", "w", out, nullptr);
        // The thread field follows the dashes directly, whereas a normal stamp ends with a blank.
        EXPECT_EQ(out, "TIME ---" + ThreadField() + "cli      | WARN|w\n");
        // ParseLine is given the line without its one-character end.
        const auto parts = testing::ParseLine(out.substr(0, out.size() - 1));
        // An assertion that stops the test is needed here, as the next line dereferences the
        // result.
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->stamp, "TIME ---");
    }
}

// Unlike kStamp, this form has no fraction, only the closing bracket and a blank after the
// seconds.
TEST_F(LineFormatTest, SecondsTimeStamp) {
    std::string out;
    WriteSecondsTimeStamp(out);
    EXPECT_EQ(out, "[05.03.2024 07:08:09] ");
}

// The angle brackets mark exactly which part of a line was handed to the transformer.
class upper_case_t : public ILineTransformer {
public:
    std::string Transform(std::string_view line) const override {
        std::string text(line);
        for (auto& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The cast to unsigned char above matters because toupper is undefined for negative values
        // other than EOF.
        return "<" + text + ">";
    }
};

// Two pairs of brackets prove one call per line, and the lower-case "cli" proves that the prefix
// is left alone.
TEST_F(LineFormatTest, TransformerRewritesEachLineTextOnly) {
    std::string out;
    line_format_t("cli").Format(0, LK_ERROR, 0, "\n", "ab\ncd", out, boost::make_shared<upper_case_t>());
    EXPECT_EQ(SplitBlock(out), (std::vector<std::string>{kStamp + ThreadField() + "cli      | ERR |<AB>",
                                                         kStamp + ThreadField() + "cli      | >>  |<CD>"}));
}

}  // namespace
}  // namespace logging::format
