#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(NumberText, Decimal) {
    EXPECT_EQ(ToString(0), "0");
    EXPECT_EQ(ToString(-42), "-42");
    EXPECT_EQ(ToString(static_cast<short>(-7)), "-7");
    EXPECT_EQ(ToString(static_cast<unsigned short>(65535)), "65535");
    EXPECT_EQ(ToString(LONG_MIN), "-9223372036854775808");
    EXPECT_EQ(ToString(ULONG_MAX), "18446744073709551615");
    EXPECT_EQ(ToString(uint8_t(255)), "255");
    EXPECT_EQ(ToString(int8_t(-128)), "-128");
    EXPECT_EQ(ToString(true), "1");
    EXPECT_EQ(ToString(false), "0");
    EXPECT_EQ(ToWideString(-12), L"-12");
    EXPECT_EQ(ToString(2.5, 3), "2.500");
    EXPECT_EQ(ToStringPrecise(3, 1234.56789), "1234.568");
    EXPECT_EQ(ToString(-0.5, 0), "-0");
}

TEST(NumberText, GroupedHexAndFlags) {
    const struct {
        uint64_t value;
        const char* grouped;
    } grouped[] = {{0, "0"},
                   {7, "7"},
                   {999, "999"},
                   {1000, "1,000"},
                   {1048577, "1,048,577"},
                   {1234567, "1,234,567"},
                   {UINT64_MAX, "18,446,744,073,709,551,615"}};
    for (const auto& c : grouped)
        EXPECT_EQ(ToGroupedString(c.value), c.grouped);

    EXPECT_EQ(ToHexString(uint32_t(258)), "0x00000102");
    EXPECT_EQ(ToHexString(uint32_t(0xDEADBEEF)), "0xdeadbeef");
    EXPECT_EQ(ToHexString(uint64_t(0x1234)), "0x0000000000001234");
    EXPECT_EQ(ToHexString(0xFFFFFFFFFFFFFFFFull), "0xffffffffffffffff");

    EXPECT_EQ(BytesToHexText(0, nullptr), "");
    EXPECT_EQ(BytesToHexText(3, "\x00\xab\x7f"), "00 ab 7f");

    EXPECT_TRUE(IsHexDigits(L"09afAF"));
    EXPECT_FALSE(IsHexDigits(L""));
    EXPECT_FALSE(IsHexDigits(L"12g"));
    EXPECT_FALSE(IsHexDigits("0x1"));

    EXPECT_EQ(BoolToString(true), "true");
    EXPECT_EQ(BoolToText(false), "false");
}

}  // namespace
