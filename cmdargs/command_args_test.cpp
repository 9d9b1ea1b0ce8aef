#include "cmdargs/command_args.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <limits>

#include "cmdargs/testing/failure_of.h"

namespace pqx {
namespace {

using testutil::FailureOf;
using testutil::kNoFailure;

std::vector<std::string> Keys(const CPQXCommandArgs& args) {
    std::vector<std::string> keys;
    for (const auto& entry : args.Items())
        keys.push_back(entry.first);
    return keys;
}

TEST(CommandArgsTest, KeysAreOrderedByteWiseAndCaseSensitive) {
    CPQXCommandArgs args;
    for (const char* key : {"b", "a", "\x80", "ab", "A", "Port", "port"})
        args.SetString(key, key);
    EXPECT_EQ(Keys(args), (std::vector<std::string>{"A", "Port", "a", "ab", "b", "port", "\x80"}));
    EXPECT_TRUE(args.HasArgument("Port"));
    EXPECT_FALSE(args.HasArgument("PORT"));
}

TEST(CommandArgsTest, StoringReplacesTheWholeItem) {
    CPQXCommandArgs args;
    args.SetInt32("n", 5);
    args.SetString("n", std::string("x"));
    ASSERT_EQ(args.Items().size(), 1u);
    EXPECT_EQ(args.GetArgType("n"), EString);
    EXPECT_EQ(args.GetString("n"), "x");

    args.SetStringArray("n", std::vector<std::string>{"a"});
    args.SetBoolean("n", true);
    const auto& item = args.Items().at("n");
    EXPECT_FALSE(item.isArray);
    EXPECT_FALSE(item.values);
    EXPECT_EQ(item.value, "true");

    args.RemoveArgument("n");
    args.RemoveArgument("never there");
    EXPECT_FALSE(args.HasArgument("n"));
}

TEST(CommandArgsTest, ClearKeepsTheBinaryPayload) {
    CPQXCommandArgs args;
    EXPECT_FALSE(args.HasBinaryData());
    args.SetBinaryData(boost::make_shared<cnt::array_t<char>>());
    EXPECT_FALSE(args.HasBinaryData());  // an empty payload counts as none
    args.SetBinaryData(cnt::MakeSharedArray("xy", 2));
    args.SetString("k", std::string("v"));
    args.Clear();
    EXPECT_TRUE(args.Items().empty());
    EXPECT_TRUE(args.HasBinaryData());
    const auto payload = args.DetachBinaryData();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->size(), 2u);
    EXPECT_FALSE(args.HasBinaryData());
}

// The text each setter stores and the type it declares.
TEST(CommandArgsTest, SettersStoreTextForms) {
    CPQXCommandArgs args;
    args.SetString("string", std::string("a b"));
    args.SetString("wide", std::wstring(L"Gr\u00fc\u00df"));
    args.SetValue("value", "x", 99);
    args.SetPassword("password", "secret");
    args.SetBlob("blob", "raw");
    args.SetBoolean("false", false);
    args.SetInt16("int16", -32768);
    args.SetUInt16("uint16", 65535);
    args.SetInt32("int32", std::numeric_limits<int32_t>::min());
    args.SetUInt32("uint32", 4294967295u);
    args.SetInt64("int64", std::numeric_limits<int64_t>::min());
    args.SetUInt64("uint64", std::numeric_limits<uint64_t>::max());
    args.SetGuid("guid", guid::guid_t::Parse("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    args.SetBase64("base64", std::string("ab\0c", 4));
    args.SetBinaryBlob("binary", cnt::array_t<char>("\0\1\2", 3));
    args.SetBinaryBlob("emptyBinary", boost::make_shared<cnt::array_t<char>>());
    args.SetDouble("double", 1234567.0);
    args.SetDouble("small", 0.1);
    args.SetDouble("tiny", 1e-5);
    args.SetDateTime("time", util::CDateTime(1718109296));

    struct SCase {
        const char* key;
        int type;
        std::string text;
    };
    const SCase cases[] = {
        {"string", EString, "a b"},
        {"wide", EString, "Gr\xc3\xbc\xc3\x9f"},
        {"value", 99, "x"},
        {"password", EPassword, "secret"},
        {"blob", EBlob, "raw"},
        {"false", EBoolean, "false"},
        {"int16", EInt16, "-32768"},
        {"uint16", EUInt16, "65535"},
        {"int32", EInt32, "-2147483648"},
        {"uint32", EUInt32, "4294967295"},
        {"int64", EInt64, "-9223372036854775808"},
        {"uint64", EUInt64, "18446744073709551615"},
        {"guid", EGuid, "{00112233-4455-6677-8899-aabbccddeeff}"},
        {"base64", EBase64, "YWIAYw=="},
        {"binary", EBinaryBlob, "AAEC"},
        {"emptyBinary", EBinaryBlob, ""},
        {"double", EDouble, "1.23457e+06"},
        {"small", EDouble, "0.1"},
        {"tiny", EDouble, "1e-05"},
        {"time", EDateTime, "2024-06-11 12:34:56"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(args.GetArgType(c.key), c.type) << c.key;
        EXPECT_EQ(args.GetString(c.key), c.text) << c.key;
    }
}

// One table for every scalar getter's reading of a stored text: partial numbers, saturation,
// wrapping, the unsigned reading of "-1", the booleans and the refusals. Every getter reads any
// scalar item, whatever type it declares.
TEST(CommandArgsTest, GettersConvertTexts) {
    using Getter = std::function<std::string(const CPQXCommandArgs&)>;
    const auto number = [](auto get) {
        return Getter([get](const CPQXCommandArgs& args) { return std::to_string(get(args)); });
    };
    const std::map<std::string, Getter> getters = {
        {"String", [](const CPQXCommandArgs& a) { return a.GetString("k"); }},
        {"Int16", number([](const CPQXCommandArgs& a) { return a.GetInt16("k"); })},
        {"UInt16", number([](const CPQXCommandArgs& a) { return a.GetUInt16("k"); })},
        {"Int32", number([](const CPQXCommandArgs& a) { return a.GetInt32("k"); })},
        {"UInt32", number([](const CPQXCommandArgs& a) { return a.GetUInt32("k"); })},
        {"Int64", number([](const CPQXCommandArgs& a) { return a.GetInt64("k"); })},
        {"UInt64", number([](const CPQXCommandArgs& a) { return a.GetUInt64("k"); })},
        {"Double",
         [](const CPQXCommandArgs& a) {
             std::ostringstream text;
             text << a.GetDouble("k");
             return text.str();
         }},
        {"Boolean",
         [](const CPQXCommandArgs& a) { return std::string(a.GetBoolean("k") ? "true" : "false"); }},
    };
    const std::string noUnsigned = "Cannot convert string value to unsigned integer. Given string: [";
    const auto badBoolean = [](const std::string& text) {
        return "Agent: Failed to parse boolean value '" + text + "'";
    };
    struct SCase {
        const char* getter;
        int type;  // what the item declares; it must not matter
        std::string text;
        std::string expected;  // the result, or the failure text
    };
    const SCase cases[] = {
        {"String", EInt32, "5", "5"},
        {"String", EPassword, "pw", "pw"},
        {"Int32", EString, "12abc", "12"},
        {"Int32", EString, "abc", "0"},
        {"Int32", EString, "", "0"},
        {"Int32", EString, "  -7", "-7"},
        {"Int32", EString, "+5", "5"},
        {"Int32", EString, "99999999999", "2147483647"},
        {"Int32", EString, "-99999999999", "-2147483648"},
        {"Int16", EInt16, "70000", "4464"},
        {"Int16", EInt16, "32768", "-32768"},
        {"Int16", EInt16, "-1", "-1"},
        {"Int16", EInt16, "99999999999", "-1"},
        {"UInt16", EUInt16, "70000", "4464"},
        {"UInt16", EUInt16, "-1", "65535"},
        {"UInt32", EString, "-1", "4294967295"},
        {"UInt32", EString, "abc", "0"},
        {"UInt32", EString, "4294967295", "4294967295"},
        {"UInt32", EString, "99999999999", "4294967295"},
        {"UInt32", EString, "12abc", "12"},
        {"Int64", EString, "9223372036854775808", "9223372036854775807"},
        {"Int64", EString, "-9223372036854775809", "-9223372036854775808"},
        {"Int64", EString, "12x", "12"},
        {"Int64", EString, "x", "0"},
        {"UInt64", EString, " 7", "7"},
        {"UInt64", EString, "7z", "7"},
        {"UInt64", EString, "-1", "18446744073709551615"},
        {"UInt64", EString, "99999999999999999999", "18446744073709551615"},
        {"UInt64", EString, "abc", noUnsigned + "abc]."},
        {"UInt64", EString, "", noUnsigned + "]."},
        {"Double", EString, "1.5x", "1.5"},
        {"Double", EString, "abc", "0"},
        {"Double", EString, "-1e3", "-1000"},
        {"Boolean", EString, "true", "true"},
        {"Boolean", EInt32, "false", "false"},
        {"Boolean", EBoolean, "True", badBoolean("True")},
        {"Boolean", EBoolean, "TRUE", badBoolean("TRUE")},
        {"Boolean", EBoolean, " true", badBoolean(" true")},
        {"Boolean", EBoolean, "1", badBoolean("1")},
        {"Boolean", EBoolean, "", badBoolean("")},
    };
    for (const auto& c : cases) {
        CPQXCommandArgs args;
        args.SetValue("k", c.text, c.type);
        std::string result;
        const std::string failure = FailureOf([&] { result = getters.at(c.getter)(args); });
        EXPECT_EQ(failure == kNoFailure ? result : failure, c.expected)
            << c.getter << " of \"" << c.text << '"';
    }
}

// Which kind of item each getter accepts, and the texts naming the declared types.
TEST(CommandArgsTest, KindMismatchesNameTheTypes) {
    CPQXCommandArgs args;
    args.SetString("s", std::string("x"));
    args.SetStringArray("arr", std::vector<std::string>{"x"});
    args.SetArgs("nested", CPQXCommandArgs::Create());
    args.SetArgsArray("narr", boost::make_shared<args_array_t>(1, CPQXCommandArgs::Create()));
    args.SetValue("odd", "x", 99);
    args.SetTextArray("oddArr", {"1"}, 77);

    using Get = std::function<void(const std::string&)>;
    const std::map<std::string, Get> getters = {
        {"GetString", [&](const std::string& k) { args.GetString(k); }},
        {"GetInt32", [&](const std::string& k) { args.GetInt32(k); }},
        {"GetStringArray", [&](const std::string& k) { args.GetStringArray(k); }},
        {"GetInt32Array", [&](const std::string& k) { args.GetInt32Array(k); }},
        {"GetArgs", [&](const std::string& k) { args.GetArgs(k); }},
        {"GetArgsArray", [&](const std::string& k) { args.GetArgsArray(k); }},
        {"GetArgType", [&](const std::string& k) { args.GetArgType(k); }},
    };
    const auto arrayToScalar = [](const std::string& key, const std::string& type) {
        return "Agent: Failed to convert argument '" + key + "' with array type {" + type +
               "} to scalar type";
    };
    const auto scalarToArray = [](const std::string& key, const std::string& type) {
        return "Agent: Failed to convert argument '" + key + "' with scalar type {" + type +
               "} to array type";
    };
    const auto notNested = [](const std::string& key, const std::string& type) {
        return "Agent: Failed to convert argument '" + key + "' with type {" + type + "} to nested arguments";
    };
    const auto nestedToScalar = [](const std::string& key) {
        return "Agent: Failed to convert nested arguments '" + key + "' into scalar type";
    };
    struct SCase {
        const char* getter;
        const char* key;
        std::string failure;
    };
    const SCase cases[] = {
        {"GetString", "missing", "Agent: Argument 'missing' does not exist"},
        {"GetArgType", "missing", "Agent: Argument 'missing' does not exist"},
        {"GetArgsArray", "missing", "Agent: Argument 'missing' does not exist"},
        {"GetString", "s", kNoFailure},
        {"GetString", "odd", kNoFailure},
        {"GetString", "arr", arrayToScalar("arr", "EStringArray")},
        {"GetInt32", "arr", arrayToScalar("arr", "EStringArray")},
        {"GetString", "nested", nestedToScalar("nested")},
        {"GetString", "narr", arrayToScalar("narr", "EPqxArgsArray")},
        {"GetStringArray", "arr", kNoFailure},
        {"GetInt32Array", "arr", kNoFailure},  // converts the texts of a string array
        {"GetInt32Array", "oddArr", kNoFailure},
        {"GetStringArray", "s", scalarToArray("s", "EString")},
        {"GetStringArray", "nested", scalarToArray("nested", "EPqxArgs")},
        {"GetStringArray", "narr", nestedToScalar("narr")},
        {"GetArgs", "nested", kNoFailure},
        {"GetArgs", "s", notNested("s", "EString")},
        {"GetArgs", "arr", arrayToScalar("arr", "EStringArray")},
        {"GetArgs", "narr", arrayToScalar("narr", "EPqxArgsArray")},
        {"GetArgsArray", "narr", kNoFailure},
        {"GetArgsArray", "s", scalarToArray("s", "EString")},
        {"GetArgsArray", "nested", scalarToArray("nested", "EPqxArgs")},
        {"GetArgsArray", "arr", notNested("arr", "EStringArray")},
        // A number without a name is shown as the number.
        {"GetStringArray", "odd", scalarToArray("odd", "99")},
        {"GetString", "oddArr", arrayToScalar("oddArr", "77")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailureOf([&] { getters.at(c.getter)(c.key); }), c.failure)
            << c.getter << "(" << c.key << ")";
    }
}

TEST(CommandArgsTest, GettersWithDefaults) {
    CPQXCommandArgs args;
    args.SetStringArray("arr", std::vector<std::string>{"x"});
    args.SetString("n", std::string("12"));
    args.SetString("flag", std::string("yes"));
    const auto fallback = boost::make_shared<std::vector<std::string>>(1, "d");

    EXPECT_EQ(args.GetStringOrDefault("missing", "d"), "d");
    EXPECT_EQ(args.GetWStringOrDefault("missing", L"d"), L"d");
    EXPECT_TRUE(args.GetBooleanOrDefault("missing", true));
    EXPECT_EQ(args.GetInt32OrDefault("missing", -3), -3);
    EXPECT_EQ(args.GetInt64OrDefault("missing", -4), -4);
    EXPECT_EQ(args.GetUInt32OrDefault("missing", 5u), 5u);
    EXPECT_EQ(args.GetUInt64OrDefault("missing", 6u), 6u);
    EXPECT_EQ(args.GetStringArrayOrDefault("missing", fallback), fallback);  // the very pointer

    EXPECT_EQ(args.GetInt32OrDefault("n", -3), 12);
    EXPECT_EQ(args.GetUInt64OrDefault("n", 6u), 12u);
    EXPECT_EQ(*args.GetStringArrayOrDefault("arr", fallback), std::vector<std::string>{"x"});
    // Present items behave as under the plain getters, failures included.
    EXPECT_EQ(FailureOf([&] { args.GetStringOrDefault("arr", "d"); }),
              "Agent: Failed to convert argument 'arr' with array type {EStringArray} to scalar type");
    EXPECT_EQ(FailureOf([&] { args.GetBooleanOrDefault("flag", true); }),
              "Agent: Failed to parse boolean value 'yes'");
}

TEST(CommandArgsTest, ArraysRoundTrip) {
    CPQXCommandArgs args;
    const std::vector<std::string> texts{"a", "", "b\nc"};
    args.SetStringArray("strings", texts);
    args.SetStringArray("wide", std::vector<std::wstring>{L"\u00e4", L""});
    args.SetPasswordArray("passwords", boost::make_shared<std::vector<std::string>>(texts));
    args.SetBlobArray("blobs", texts);
    args.SetBooleanArray("bools", std::vector<bool>{true, false});
    args.SetInt16Array("i16", std::vector<int16_t>{-1, 32767});
    args.SetUInt16Array("u16", std::vector<uint16_t>{65535});
    args.SetInt32Array("i32", std::vector<int32_t>{-2147483647 - 1, 0});
    args.SetUInt32Array("u32", std::vector<uint32_t>{4294967295u});
    args.SetInt64Array("i64", std::vector<int64_t>{std::numeric_limits<int64_t>::min()});
    args.SetUInt64Array("u64", std::vector<uint64_t>{std::numeric_limits<uint64_t>::max()});
    args.SetDoubleArray("doubles", std::vector<double>{0.5, -2});
    args.SetBase64Array("base64", std::vector<std::string>{std::string("a\0b", 3), "xyz"});
    const auto guid = guid::guid_t::Create();
    args.SetGuidArray("guids", std::vector<guid::guid_t>{guid});
    args.SetDateTimeArray("times", std::vector<util::CDateTime>{util::CDateTime(86400)});
    args.SetTextArray("typed", {"1", "2"}, EUInt64Array);
    args.SetInt32Array("empty", std::vector<int32_t>{});

    EXPECT_EQ(*args.GetStringArray("strings"), texts);
    EXPECT_EQ(*args.GetWStringArray("wide"), (std::vector<std::wstring>{L"\u00e4", L""}));
    EXPECT_EQ(*args.GetPasswordArray("passwords"), texts);
    EXPECT_EQ(*args.GetBlobArray("blobs"), texts);
    EXPECT_EQ(*args.GetBooleanArray("bools"), (std::vector<bool>{true, false}));
    EXPECT_EQ(*args.GetInt16Array("i16"), (std::vector<int16_t>{-1, 32767}));
    EXPECT_EQ(*args.GetUInt16Array("u16"), (std::vector<uint16_t>{65535}));
    EXPECT_EQ(*args.GetInt32Array("i32"), (std::vector<int32_t>{-2147483647 - 1, 0}));
    EXPECT_EQ(*args.GetUInt32Array("u32"), (std::vector<uint32_t>{4294967295u}));
    EXPECT_EQ(*args.GetInt64Array("i64"), (std::vector<int64_t>{std::numeric_limits<int64_t>::min()}));
    EXPECT_EQ(*args.GetUInt64Array("u64"), (std::vector<uint64_t>{std::numeric_limits<uint64_t>::max()}));
    EXPECT_EQ(*args.GetDoubleArray("doubles"), (std::vector<double>{0.5, -2}));
    EXPECT_EQ(*args.GetBase64Array("base64"), (std::vector<std::string>{"a", "xyz"}));
    EXPECT_EQ(*args.GetGuidArray("guids"), std::vector<guid::guid_t>{guid});
    EXPECT_EQ(args.GetDateTimeArray("times")->at(0).GetTime(), 86400);
    EXPECT_EQ(*args.GetStringArray("times"), std::vector<std::string>{"1970-01-02 00:00:00"});
    EXPECT_EQ(args.GetArgType("typed"), EUInt64Array);
    EXPECT_EQ(*args.GetUInt64Array("typed"), (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(args.GetInt32Array("empty")->empty());

    const std::pair<const char*, int> types[] = {
        {"strings", EStringArray}, {"wide", EStringArray},   {"passwords", EPasswordArray},
        {"blobs", EBlobArray},     {"bools", EBooleanArray}, {"i16", EInt16Array},
        {"u16", EUInt16Array},     {"i32", EInt32Array},     {"u32", EUInt32Array},
        {"i64", EInt64Array},      {"u64", EUInt64Array},    {"doubles", EDoubleArray},
        {"base64", EBase64Array},  {"guids", EGuidArray},    {"times", EDateTimeArray},
    };
    for (const auto& [key, type] : types)
        EXPECT_EQ(args.GetArgType(key), type) << key;

    // The stored vector is the set's own: changing the caller's vector or a returned one changes nothing.
    auto mine = boost::make_shared<std::vector<std::string>>(texts);
    args.SetStringArray("mine", mine);
    mine->push_back("later");
    args.GetStringArray("mine")->push_back("later");
    EXPECT_EQ(*args.GetStringArray("mine"), texts);

    args.SetStringArray("arr", std::vector<std::string>{"true", "maybe"});
    EXPECT_EQ(FailureOf([&] { args.GetBooleanArray("arr"); }),
              "Agent: Failed to parse boolean value 'maybe'");
}

TEST(CommandArgsTest, ValueTypesRoundTrip) {
    CPQXCommandArgs args;
    const auto guid = guid::guid_t::Create();
    args.SetGuid("guid", guid);
    EXPECT_EQ(args.GetGuid("guid"), guid);
    args.SetString("unbraced", std::string("00112233-4455-6677-8899-aabbccddeeff"));
    EXPECT_EQ(args.GetGuid("unbraced").ToString(), "{00112233-4455-6677-8899-aabbccddeeff}");
    args.SetString("bad", std::string("zz"));
    EXPECT_EQ(FailureOf([&] { args.GetGuid("bad"); }).rfind("Failed to convert [zz] to UUID.", 0), 0u);

    const std::string bytes("a\0b\xff", 4);
    args.SetBase64("b64", bytes);
    EXPECT_EQ(args.GetBase64("b64"), "a");
    const auto blob = args.GetBinaryBlob("b64");
    EXPECT_EQ(std::string(blob->begin(), blob->end()), bytes);
    args.SetBinaryBlob("blob", cnt::MakeSharedArray(bytes.data(), bytes.size()));
    EXPECT_EQ(args.GetBase64("blob"), "a");
    EXPECT_EQ(args.GetBinaryBlob("blob")->size(), 4u);
    args.SetString("notBase64", std::string("ab$d"));
    EXPECT_EQ(FailureOf([&] { args.GetBinaryBlob("notBase64"); }).rfind("Failed to decode Base64 text", 0),
              0u);
    EXPECT_EQ(FailureOf([&] { args.GetBase64("notBase64"); }).rfind("Failed to decode Base64 text", 0), 0u);

    args.SetDateTime("time", util::CDateTime(1718109296));
    EXPECT_EQ(args.GetDateTime("time").GetTime(), 1718109296);
    args.SetString("badTime", std::string("2024-13-01 10:00:00"));
    EXPECT_EQ(
        FailureOf([&] { args.GetDateTime("badTime"); }),
        "Unable to convert string [2024-13-01 10:00:00] with date format [%Y-%m-%d %H:%M:%S] to DateTime.");

    args.SetString("wide", std::wstring(L"\u00e4\U0001F600"));
    EXPECT_EQ(args.GetWString("wide"), L"\u00e4\U0001F600");
    args.SetString("badUtf8", std::string("\xff"));
    EXPECT_EQ(FailureOf([&] {
                  args.GetWString("badUtf8");
              }).rfind("Multibyte UTF8 string cannot be converted to unicode string.", 0),
              0u);

    args.SetDouble("d", 2.5);
    EXPECT_EQ(args.GetDouble("d"), 2.5);
}

TEST(CommandArgsTest, NestedSetsShareOrClone) {
    CPQXCommandArgs args;
    auto shared = CPQXCommandArgs::Create();
    shared->SetInt32("n", 1);
    args.SetArgs("shared", shared);
    shared->SetInt32("n", 2);  // SetArgs shares: the change shows
    EXPECT_EQ(args.GetArgs("shared")->GetInt32("n"), 2);
    args.GetArgs("shared")->SetInt32("n", 3);  // GetArgs clones: the change does not
    EXPECT_EQ(shared->GetInt32("n"), 2);

    auto element = CPQXCommandArgs::Create();
    element->SetString("s", std::string("a"));
    args.SetArgsArray("array", boost::make_shared<args_array_t>(args_array_t{element, element}));
    element->SetString("s", std::string("b"));  // SetArgsArray clones: the change does not show
    const auto array = args.GetArgsArray("array");
    ASSERT_EQ(array->size(), 2u);
    EXPECT_EQ((*array)[0]->GetString("s"), "a");
    EXPECT_NE((*array)[0], (*array)[1]);
    (*array)[0]->SetString("s", std::string("c"));
    EXPECT_EQ(args.GetArgsArray("array")->at(0)->GetString("s"), "a");
    EXPECT_EQ(args.GetArgType("array"), EPqxArgsArray);
    EXPECT_EQ(args.GetArgType("shared"), EPqxArgs);
}

TEST(CommandArgsTest, AbsentPointersAreRefusedAndLeaveTheSetAsItWas) {
    CPQXCommandArgs args;
    args.SetString("k", std::string("kept"));
    const auto refused = [](const char* operation) {
        return std::string("CPQXCommandArgs::") + operation + "(): Incorrect parameter <value: {null}>";
    };
    EXPECT_EQ(FailureOf([&] { args.SetBinaryBlob("k", boost::shared_ptr<cnt::array_t<char>>()); }),
              refused("SetBinaryBlob"));
    EXPECT_EQ(FailureOf([&] { args.SetArgs("k", nullptr); }), refused("SetArgs"));
    EXPECT_EQ(FailureOf([&] { args.SetStringArray("k", boost::shared_ptr<std::vector<std::string>>()); }),
              refused("SetStringArray"));
    EXPECT_EQ(FailureOf([&] { args.SetUInt64Array("k", boost::shared_ptr<std::vector<uint64_t>>()); }),
              refused("SetUInt64Array"));
    EXPECT_EQ(FailureOf([&] { args.SetArgsArray("k", nullptr); }), refused("SetArgsArray"));
    EXPECT_EQ(FailureOf([&] {
                  args.SetArgsArray(
                      "k", boost::make_shared<args_array_t>(args_array_t{CPQXCommandArgs::Create(), {}}));
              }),
              refused("SetArgsArray"));
    EXPECT_EQ(args.GetString("k"), "kept");
    EXPECT_EQ(args.GetArgType("k"), EString);
}

TEST(CommandArgsTest, EmptyItems) {
    CPQXCommandArgs args;
    args.SetString("empty", std::string());
    args.SetStringArray("emptyArray", std::vector<std::string>{});
    args.SetArgsArray("emptyArgsArray", boost::make_shared<args_array_t>());
    args.SetString("full", std::string("x"));
    args.SetStringArray("fullArray", std::vector<std::string>{""});
    args.SetArgs("nested", CPQXCommandArgs::Create());
    const auto& items = args.Items();
    EXPECT_TRUE(items.at("empty").IsEmpty());
    EXPECT_TRUE(items.at("emptyArray").IsEmpty());
    EXPECT_TRUE(items.at("emptyArgsArray").IsEmpty());
    EXPECT_FALSE(items.at("full").IsEmpty());
    EXPECT_FALSE(items.at("fullArray").IsEmpty());
    EXPECT_FALSE(items.at("nested").IsEmpty());
}

TEST(CommandArgsTest, TypeNameTables) {
    const char* names[] = {"EVar",          "EString",      "EPassword",     "EBoolean",     "EInt16",
                           "EUInt16",       "EInt32",       "EUInt32",       "EInt64",       "EUInt64",
                           "EGuid",         "EBase64",      "EBlob",         "EBinaryBlob",  "EPqxArgs",
                           "EDouble",       "EDateTime",    "EVarArray",     "EStringArray", "EPasswordArray",
                           "EBooleanArray", "EInt16Array",  "EUInt16Array",  "EInt32Array",  "EUInt32Array",
                           "EInt64Array",   "EUInt64Array", "EGuidArray",    "EBase64Array", "EBlobArray",
                           "EPqxArgsArray", "EDoubleArray", "EDateTimeArray"};
    for (int number = 0; number <= 32; ++number) {
        EXPECT_EQ(CPQXCommandArgs::TypeToName(number), names[number]);
        EXPECT_EQ(CPQXCommandArgs::TypeFromName(names[number]), number);
        EXPECT_EQ(IsArrayArgType(number), number >= 17) << number;
        EXPECT_EQ(IsNestedArgType(number), number == 14 || number == 30) << number;
    }
    for (const char* name : {"estring", "EString ", "", "EBinaryBlobArray"}) {
        EXPECT_EQ(FailureOf([&] { CPQXCommandArgs::TypeFromName(name); }),
                  "Agent: Failed to convert string representation of argument type into enum representation")
            << name;
    }
    for (int number : {-1, 33, 1000}) {
        EXPECT_EQ(FailureOf([&] { CPQXCommandArgs::TypeToName(number); }),
                  "Agent: Failed to convert enum representation of argument type into string representation")
            << number;
    }
}

}  // namespace
}  // namespace pqx
