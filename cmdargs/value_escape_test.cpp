#include "cmdargs/value_escape.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <random>
#include <string>

#include "cmdargs/command_args.h"
#include "cmdargs/feature_set.h"
#include "cmdargs/testing/failure_of.h"
#include "cmdargs/testing/random_bytes.h"

namespace pqx {
namespace {

using testutil::FailureOf;
using testutil::kNoFailure;

std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

using Codec = std::string (*)(const std::string&);
struct SEscaping {
    const char* name;
    Codec escape;
    Codec unescape;
};
const SEscaping kEscapings[] = {
    {"95U4", SerialValueEscape95U4, UnserialValueEscape95U4},
    {"95U3A", SerialValueEscape95U3A, UnserialValueEscape95U3A},
};

TEST(ValueEscapeTest, BothEscapingsRoundTripEveryByteAndRandomTexts) {
    std::mt19937 rng(20240611);
    for (const auto& escaping : kEscapings) {
        SCOPED_TRACE(escaping.name);
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            EXPECT_EQ(escaping.unescape(escaping.escape(one)), one) << "byte " << b;
        }
        const std::string all = AllBytes();
        EXPECT_EQ(escaping.unescape(escaping.escape(all)), all);
        EXPECT_EQ(escaping.escape(""), "");
        EXPECT_EQ(escaping.unescape(""), "");
        EXPECT_EQ(escaping.unescape(escaping.escape("~~~~~")), "~~~~~");
        for (int i = 0; i < 2000; ++i) {
            const std::string text = testutil::RandomBytesUpTo(rng, 64);
            ASSERT_EQ(escaping.unescape(escaping.escape(text)), text);
        }
    }
}

TEST(ValueEscapeTest, EscapedTextHoldsNoQuoteApostropheOrLineBreak) {
    const std::string all = AllBytes();
    for (const auto& escaping : kEscapings) {
        const std::string escaped = escaping.escape(all);
        EXPECT_EQ(escaped.find_first_of("\"'\r\n"), std::string::npos) << escaping.name;
    }
    // The newer one leaves no byte below 0x20 at all.
    for (char c : SerialValueEscape95U4(all))
        EXPECT_GE(static_cast<unsigned char>(c), 0x20);
}

TEST(ValueEscapeTest, EscapedForms) {
    struct SCase {
        std::string input;
        std::string u4;
        std::string u3a;
    };
    const SCase cases[] = {
        {"~", "~~", "~~"},
        {"\"", "~=", "~="},
        {"'", "~-", "~-"},
        {"\t", "~t", "\t"},
        {"\r", "~r", "~r"},
        {"\n", "~n", "~n"},
        {std::string(1, '\0'), "~c00", std::string(1, '\0')},
        {"\x01", "~c01", "\x01"},
        {"\x1f", "~c31", "\x1f"},
        {"\x7f", "\x7f", "\x7f"},
        {"\x80\xff\xc3\xa4", "\x80\xff\xc3\xa4", "\x80\xff\xc3\xa4"},
        {"a <b> & c", "a <b> & c", "a <b> & c"},
        {"x~\"\n", "x~~~=~n", "x~~~=~n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerialValueEscape95U4(c.input), c.u4);
        EXPECT_EQ(SerialValueEscape95U3A(c.input), c.u3a);
    }
}

TEST(ValueEscapeTest, NewerUnescapeReadsTheOlderEscaping) {
    std::mt19937 rng(7);
    const std::string all = AllBytes();
    EXPECT_EQ(UnserialValueEscape95U4(SerialValueEscape95U3A(all)), all);
    for (int i = 0; i < 2000; ++i) {
        const std::string text = testutil::RandomBytesUpTo(rng, 64);
        ASSERT_EQ(UnserialValueEscape95U4(SerialValueEscape95U3A(text)), text);
    }
}

TEST(ValueEscapeTest, FaultPointsOfTheUnescapes) {
    const auto point = [](int n) {
        return "Failed to parse value (at point: " + std::to_string(n) + "): bad sequence";
    };
    struct SCase {
        Codec unescape;
        std::string input;
        std::string failure;
    };
    const SCase cases[] = {
        {UnserialValueEscape95U4, "abc~", point(1)},
        {UnserialValueEscape95U4, "~", point(1)},
        {UnserialValueEscape95U4, "a~c", point(2)},
        {UnserialValueEscape95U4, "~c3", point(3)},
        {UnserialValueEscape95U4, "~c32", point(4)},
        {UnserialValueEscape95U4, "~c99x", point(4)},
        {UnserialValueEscape95U4, "~x", point(5)},
        {UnserialValueEscape95U4, "~C01", point(5)},
        {UnserialValueEscape95U4, "~cx1", point(7)},
        {UnserialValueEscape95U4, "~c1x", point(7)},
        {UnserialValueEscape95U4, "~c-1", point(7)},
        {UnserialValueEscape95U3A, "abc~", point(6)},
        {UnserialValueEscape95U3A, "~t", "Failed to parse PQX argument value."},
        {UnserialValueEscape95U3A, "~c01", "Failed to parse PQX argument value."},
        {UnserialValueEscape95U3A, "~x", "Failed to parse PQX argument value."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailureOf([&] { c.unescape(c.input); }), c.failure) << c.input;
    }
    // The largest control value and the raw control bytes the older escaping leaves in place.
    EXPECT_EQ(UnserialValueEscape95U4("~c31"), "\x1f");
    EXPECT_EQ(UnserialValueEscape95U4("a\tb\x01"), "a\tb\x01");
}

TEST(ValueEscapeTest, WideFormsGoThroughUtf8) {
    const std::wstring text = L"Gr\u00fc\u00dfe\t\"~\n\U0001F600";
    for (const auto& [escape, unescape] :
         {std::pair{static_cast<std::wstring (*)(const std::wstring&)>(SerialValueEscape95U4),
                    static_cast<std::wstring (*)(const std::wstring&)>(UnserialValueEscape95U4)},
          std::pair{static_cast<std::wstring (*)(const std::wstring&)>(SerialValueEscape95U3A),
                    static_cast<std::wstring (*)(const std::wstring&)>(UnserialValueEscape95U3A)}}) {
        EXPECT_EQ(unescape(escape(text)), text);
    }
    EXPECT_EQ(SerialValueEscape95U4(std::wstring(L"\u00e4\t")), L"\u00e4~t");
}

TEST(ValueEscapeTest, FeatureSetChoosesTheEscaping) {
    const std::string text = "a\tb";
    auto onlyBinary = boost::make_shared<CPqxFeatureSet>();
    onlyBinary->AddFeature(EBinaryTransferSupport12A);
    auto onlyNew = boost::make_shared<CPqxFeatureSet>();
    onlyNew->AddFeature(EEscape95U4);

    EXPECT_EQ(CPQXCommandArgs::SerialValue(MakeDefaultFeatureSet(), text), "a~tb");
    EXPECT_EQ(CPQXCommandArgs::SerialValue(onlyNew, text), "a~tb");
    EXPECT_EQ(CPQXCommandArgs::SerialValue(MakeLegacyFeatureSet(), text), "a\tb");
    EXPECT_EQ(CPQXCommandArgs::UnserialValue(MakeDefaultFeatureSet(), "a~tb"), text);
    EXPECT_EQ(FailureOf([&] { CPQXCommandArgs::UnserialValue(MakeLegacyFeatureSet(), "a~tb"); }),
              "Failed to parse PQX argument value.");

    const std::string serialFailure =
        "CPQXCommandArgs::SerialValue(): Failed to serialize value. No one serialization algorithm can be "
        "used.";
    const std::string unserialFailure =
        "CPQXCommandArgs::UnserialValue(): Failed to deserialize value. No one deserialization algorithm can "
        "be "
        "used.";
    for (const auto& features : {onlyBinary, boost::make_shared<CPqxFeatureSet>(), feature_set_ptr_t()}) {
        EXPECT_EQ(FailureOf([&] { CPQXCommandArgs::SerialValue(features, ""); }), serialFailure);
        EXPECT_EQ(FailureOf([&] { CPQXCommandArgs::UnserialValue(features, ""); }), unserialFailure);
    }
}

}  // namespace
}  // namespace pqx
