/*
 * Pins down the parsing functions by exact results and exact failure texts. Failure runs a call
 * and returns the message it threw, With builds the message expected for a given text, and the two
 * are compared as plain strings. The cases concentrate on range limits, texts without digits and
 * characters left over after a number. The last test covers the arithmetic conversions of
 * NumericCast.
 */
#include "core/text/parse.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"

namespace {

const std::string kU = "Cannot convert string value to unsigned integer. Given string: [%1].";
const std::string kS = "Cannot convert string value to signed integer. Given string: [%1].";

// Only runtime_exc_t is turned into text, and any unrelated exception leaves the helper and fails
// the test. A call that returns normally yields a text that matches no expected message, so a
// missing throw shows up as a mismatch.
std::string Failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const exc::runtime_exc_t& e) {
        return e.what();
    }
    return "no failure";
}

std::string With(const std::string& format, const std::string& text) {
    return FormatPlaceholders(format, {text});
}

TEST(Parse, ParseIntReadsTheLeadingNumber) {
    EXPECT_EQ(ParseInt<int32_t>("  -42abc"), -42);
    EXPECT_EQ(ParseInt<int32_t>("+7"), 7);
    // Twenty nines exceed 2^64 as well as 2^63, so the same digits test the clamp for signed and
    // unsigned results.
    EXPECT_EQ(ParseInt<int64_t>("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(ParseInt<int64_t>("-99999999999999999999"), INT64_MIN);
    // The largest value itself has to parse exactly, while the line after it has to clamp.
    EXPECT_EQ(ParseInt<uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(ParseInt<uint64_t>("99999999999999999999"), UINT64_MAX);
    EXPECT_EQ(ParseInt<uint64_t>(L"12 files"), 12u);
    // Out of range for 32 bits saturates instead of keeping the low bits.
    EXPECT_EQ(ParseInt<int32_t>("4294967297"), INT32_MAX);
    EXPECT_EQ(ParseInt<int32_t>("-4294967297"), INT32_MIN);
    EXPECT_EQ(StringToUInt32("4294967296"), UINT32_MAX);
    EXPECT_EQ(StringToUInt64("17 "), 17u);
    EXPECT_EQ(StringToInt("ff", 16), 255);
    // Base 16 accepts the 0x prefix, and 1F is 1 * 16 + 15.
    EXPECT_EQ(StringToInt("0x1F", 16), 31);
    EXPECT_EQ(StringToInt("-12"), -12);
}

TEST(Parse, FailureTexts) {
    EXPECT_EQ(Failure([] { ParseInt<uint64_t>("abc"); }), With(kU, "abc"));
    EXPECT_EQ(Failure([] { StringToUInt64("abc"); }), With(kU, "abc"));
    EXPECT_EQ(Failure([] { ParseInt<int32_t>("abc"); }), With(kS, "abc"));
    EXPECT_EQ(Failure([] { ParseInt<int64_t>(""); }), With(kS, ""));
    // A sign alone is no number, and the wide input appears in the message in its UTF-8 form.
    EXPECT_EQ(Failure([] { ParseInt<uint64_t>(L"-"); }), With(kU, "-"));
    EXPECT_EQ(Failure([] { StringToInt("zz", 10); }), With(kS, "zz"));
    uint32_t u32 = 0;
    // For a text without digits this overload throws, while the two 64-bit ones below store 0.
    EXPECT_EQ(Failure([&] { FromString(" x", u32); }), With(kU, " x"));
    // Starting from 5 proves that the later 0 was written by the call.
    int64_t s64 = 5;
    EXPECT_EQ(Failure([&] { FromString("", s64); }), With(kS, ""));
    FromString("x", s64);
    EXPECT_EQ(s64, 0);
    FromString("-12x", s64);
    EXPECT_EQ(s64, -12);
    uint64_t u64 = 5;
    FromString("nothing", u64);
    EXPECT_EQ(u64, 0u);
    FromString("123", u32);
    EXPECT_EQ(u32, 123u);
}

TEST(Parse, FromStringStream) {
    // The negation wraps modulo 2^32, so -1 becomes 2^32 - 1.
    EXPECT_EQ(FromStringStream<unsigned int>("-1"), 4294967295u);
    EXPECT_EQ(FromStringStream<unsigned int>("99999999999"), UINT_MAX);
    EXPECT_EQ(FromStringStream<unsigned int>("+5"), 5u);
    EXPECT_EQ(FromStringStream<int>("  -12abc"), -12);
    EXPECT_EQ(FromStringStream<int>("99999999999"), INT_MAX);
    EXPECT_EQ(FromStringStream<int>("-99999999999"), INT_MIN);
    EXPECT_EQ(FromStringStream<int>(""), 0);
    EXPECT_EQ(FromStringStream<int>("x1"), 0);
    EXPECT_EQ(FromStringStream<uint64_t>("18446744073709551615"), UINT64_MAX);
    // The bound of short is 32767; keeping the low 16 bits of 40000 would give -25536 instead.
    EXPECT_EQ(FromStringStream<short>("40000"), SHRT_MAX);
    EXPECT_DOUBLE_EQ(FromStringStream<double>("2.5e3x"), 2500.0);
    EXPECT_EQ(FromStringStream<int>(L" 33"), 33);
    EXPECT_EQ(FromStringStream<unsigned int>(L"-1"), 4294967295u);
    EXPECT_EQ(ToInt("17"), 17);
    EXPECT_EQ(ToInt("?"), 0);
    EXPECT_EQ(util::StringToInt("-3"), -3);
}

TEST(Parse, ParseBoolAndIntegerList) {
    const struct {
        const char* text;
        bool value;
    } bools[] = {{"true", true}, {"TRUE", true}, {"False", false}, {"FALSE", false}, {"0", false},
                 {"", true},     {"no", true},   {"1", true},      {"falsey", true}};
    for (const auto& c : bools)
        EXPECT_EQ(ParseBool(c.text), c.value) << c.text;
    bool flag = true;
    FromString("false", flag);
    EXPECT_FALSE(flag);

    EXPECT_EQ(ParseIntegerList("1 2 -3", 10), (std::vector<int64_t>{1, 2, -3}));
    // Base 0 lets each number choose its own base, so 010 is octal 8. The z ends the list, and the
    // 4 behind it is never read.
    EXPECT_EQ(ParseIntegerList("0x10 010 9 z 4", 0), (std::vector<int64_t>{16, 8, 9}));
    EXPECT_EQ(ParseIntegerList("", 10), std::vector<int64_t>{});
}

TEST(Parse, NumericCast) {
    EXPECT_EQ(NumericCast<uint32_t>(uint64_t(4294967295u)), 4294967295u);
    EXPECT_EQ(NumericCast<int8_t>(-128), -128);
    EXPECT_EQ(NumericCast<int>(3.0), 3);
    try {
        // One more than the largest uint32_t, the value that the first check of this test accepts.
        NumericCast<uint32_t>(uint64_t(4294967296u));
        FAIL();
    } catch (const exc::CRuntimeExcWithStack& e) {
        // The letters are the type names used by GCC and Clang on 64-bit Linux, where uint64_t is
        // unsigned long.
        EXPECT_EQ(e.GetMessageParts().at(0).text,
                  "Unable to cast value from [m] to [j]. Value: [4294967296]");
    }
    try {
        NumericCast<uint16_t>(-1);
        FAIL();
    } catch (const exc::CRuntimeExcWithStack& e) {
        EXPECT_EQ(e.GetMessageParts().at(0).text, "Unable to cast value from [i] to [t]. Value: [-1]");
    }
    EXPECT_THROW(NumericCast<uint8_t>(256u), exc::CRuntimeExcWithStack);
    // 2.5 lies within the range of int and is refused because it is not whole, whereas 1e10 is
    // whole but too large.
    EXPECT_THROW(NumericCast<int>(2.5), exc::CRuntimeExcWithStack);
    EXPECT_THROW(NumericCast<int>(1e10), exc::CRuntimeExcWithStack);
    EXPECT_THROW(NumericCast<float>(1e300), exc::CRuntimeExcWithStack);
}

}  // namespace
