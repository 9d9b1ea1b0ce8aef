#include "core/text/case_table.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/failure_of.h"

namespace {

using pair_list_t = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(CaseTableTest, Conversions) {
    struct case_case_t {
        std::wstring text;
        std::wstring lower;
        std::wstring upper;
    };
    const case_case_t cases[] = {
        {L"\u00c0B1\u03c9", L"\u00e0b1\u03c9", L"\u00c0B1\u03a9"},
        {L"\u00e0b1\u03c9", L"\u00e0b1\u03c9", L"\u00c0B1\u03a9"},
        {L"", L"", L""},
        {L"0-9 .,;!?", L"0-9 .,;!?", L"0-9 .,;!?"},
        // Dotted capital I and dotless i have no round trip: unchanged both ways.
        {L"\u0130\u0131", L"\u0130\u0131", L"\u0130\u0131"},
        // The ohm sign and capital sharp s lower-case only one way: left alone.
        {L"\u2126\u1e9e", L"\u2126\u1e9e", L"\u2126\u1e9e"},
        {L"\u0178\u00ff", L"\u00ff\u00ff", L"\u0178\u0178"},
        // Above the BMP (Deseret) and values that are no character at all: copied.
        {L"\U00010400\U00010428", L"\U00010400\U00010428", L"\U00010400\U00010428"},
        {std::wstring{static_cast<wchar_t>(-1), static_cast<wchar_t>(0x110000)},
         std::wstring{static_cast<wchar_t>(-1), static_cast<wchar_t>(0x110000)},
         std::wstring{static_cast<wchar_t>(-1), static_cast<wchar_t>(0x110000)}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].lower, util::ToLowerWide(cases[i].text));
        EXPECT_EQ(cases[i].upper, util::ToUpperWide(cases[i].text));
    }
    EXPECT_EQ(
        "\xc3\xa0"
        "b1\xcf\x89",
        util::ToLowerUtf8("\xc3\x80"
                          "B1\xcf\x89"));
    EXPECT_EQ(
        "\xc3\x80"
        "B1\xce\xa9",
        util::ToUpperUtf8("\xc3\xa0"
                          "b1\xcf\x89"));
    EXPECT_EQ("Multibyte UTF8 string cannot be converted to unicode string. Source string: [a\xc3].",
              testsupport::FailureOf([] { util::ToLowerUtf8("a\xc3"); }));
    EXPECT_NE(testsupport::kNoFailure, testsupport::FailureOf([] { util::ToUpperUtf8("\xed\xa0\x80"); }));
}

pair_list_t OurPairs() {
    pair_list_t pairs;
    for (const util::SCasePair& pair : util::GetCasePairs())
        pairs.emplace_back(pair.upper, pair.lower);
    return pairs;
}

TEST(CaseTableTest, PairListIsUnicode51RoundTripsAsIcuGivesThem) {
    const pair_list_t ours = OurPairs();
    ASSERT_EQ(973u, ours.size());
    EXPECT_EQ(std::make_pair(0x41u, 0x61u), ours.front());
    EXPECT_EQ(std::make_pair(0xFF3Au, 0xFF5Au), ours.back());
    for (const uint32_t c : {0x01C5u, 0x01C8u, 0x01CBu, 0x01F2u, 0x03F4u, 0x1E9Eu, 0x2126u, 0x212Au, 0x212Bu,
                             0x2C70u, 0xA660u, 0xA790u})
        EXPECT_TRUE(std::none_of(ours.begin(), ours.end(),
                                 [c](const auto& p) { return p.first == c || p.second == c; }))
            << std::hex << c;

    const auto assignedBy51 = [](UChar32 c) {
        UVersionInfo age;
        u_charAge(c, age);
        const bool assigned = age[0] != 0 || age[1] != 0 || age[2] != 0 || age[3] != 0;
        return assigned && (age[0] < 5 || (age[0] == 5 && age[1] <= 1));
    };
    pair_list_t icus;
    for (UChar32 upper = 0; upper <= 0xFFFF; ++upper) {
        const UChar32 lower = u_tolower(upper);
        if (lower != upper && lower <= 0xFFFF && u_toupper(lower) == upper && assignedBy51(upper) &&
            assignedBy51(lower))
            icus.emplace_back(upper, lower);
    }
    EXPECT_EQ(icus, ours);
}

TEST(CaseTableTest, TwoThreadsAtFirstUseBothSeeCompleteTables) {
    // Each test runs in a process of its own under ctest, so this is the first use of the tables;
    // ThreadSanitizer checks that the build is published to both threads.
    std::wstring uppers;
    std::wstring lowers;
    for (const util::SCasePair& pair : util::GetCasePairs()) {
        uppers += static_cast<wchar_t>(pair.upper);
        lowers += static_cast<wchar_t>(pair.lower);
    }
    std::latch start(2);
    std::wstring lowered;
    std::wstring uppered;
    std::thread first([&] {
        start.arrive_and_wait();
        lowered = util::ToLowerWide(uppers);
    });
    std::thread second([&] {
        start.arrive_and_wait();
        uppered = util::ToUpperWide(lowers);
    });
    first.join();
    second.join();
    EXPECT_TRUE(lowered == lowers);
    EXPECT_TRUE(uppered == uppers);
}

}  // namespace
