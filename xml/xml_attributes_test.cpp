/*
 * Pins how attributes of every supported kind are read and written through CXmlNode, and how the
 * free functions refuse a null element. Most getter tests are tables: CheckGetter builds a fresh
 * one-attribute element per row, runs the getter on it, and compares the text it yields with the
 * expected text. Outcome turns a result or an exception into that text, so values and failure
 * messages sit side by side in one table. Getters that look alike differ in what they do with
 * absent, unparseable and overflowing text, and the tables record those differences.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <limits>
#include <string>

#include "xml/xml_documents.h"
#include "xml/xml_element.h"
#include "xml/xml_node.h"

namespace xmlpp {
namespace {

// Stands for a call that returned normally, so a missing failure shows up as readable text in the
// mismatch.
const std::string kNoFailure = "(no failure)";

// The result of a getter as text, or its failure: lets one table hold both.
template <class Action>
std::string Outcome(Action action) {
    // Both the call and the streaming of its result run inside the try. Exceptions not derived
    // from std::exception pass through and fail the test in the usual way.
    try {
        std::ostringstream text;
        // boolalpha makes a bool come out as "true" or "false", which the tables compare; without
        // it the rows would have to say 1 and 0.
        text << std::boolalpha << action();
        return text.str();
    } catch (const std::exception& e) {
        // what() carries the message together with any appended "\n--tr:" traces, so an exact
        // comparison also pins which layers added context.
        return std::string("failure: ") + e.what();
    }
}

// An element with the attribute v set to the text (none when the text is null).
CXmlNode ElementWith(const char* text) {
    // The document pointer is a temporary. The child handle shares ownership of the tree, so the
    // element stays valid after this function returns.
    const CXmlNode element = CXmlNode(CreateDocument()).AddChild("e");
    if (text != nullptr) element.SetAttribute("v", text);
    return element;
}

// One row of a getter table: the attribute's text and the exact text the getter must produce, with
// failures written as "failure: " plus the message.
struct GetterCase {
    const char* text;  // null: the attribute is absent
    std::string outcome;
};

// Each row gets its own element, so no row can see an attribute left by another.
void CheckGetter(const std::function<std::string(const CXmlNode&)>& getter,
                 std::initializer_list<GetterCase> cases) {
    for (const GetterCase& c : cases) {
        // A failed row is reported with its input; the null text needs a substitute because it
        // stands for an absent attribute.
        SCOPED_TRACE(c.text == nullptr ? "<absent>" : c.text);
        EXPECT_EQ(getter(ElementWith(c.text)), c.outcome);
    }
}

TEST(XmlAttributeTest, BooleanRule) {
    // Only "0" and "false" in any letter case read as false. Every other present text in the table
    // is true, including the empty one, "no" and " false", whose leading blank is not trimmed
    // away. Absence is a failure, not false.
    CheckGetter([](const CXmlNode& e) { return Outcome([&] { return e.GetAttributeBool("v"); }); },
                {{"true", "true"},
                 {"TrUe", "true"},
                 {"false", "false"},
                 {"FALSE", "false"},
                 {"0", "false"},
                 {"no", "true"},
                 {"1", "true"},
                 {"", "true"},
                 {" false", "true"},
                 {nullptr, "failure: Value of the XML attribute 'v' is not defined."}});
    // The same reading of the text, but absence is reported with the general "not specified"
    // message instead of the boolean getter's own.
    CheckGetter([](const CXmlNode& e) { return Outcome([&] { return e.GetAttributeBoolFromText("v"); }); },
                {{"False", "false"},
                 {"yes", "true"},
                 {nullptr, "failure: Attribute value is not specified. Attribute: [v]."}});
    // Results are written as found/out, where std::to_string prints a bool as 1 or 0. The row
    // "0/1" therefore means not found, with out still holding its initial true.
    CheckGetter(
        [](const CXmlNode& e) {
            // Starts as true so that an assignment of false is visible and an untouched value can
            // be told from it.
            bool out = true;
            const bool found = e.TryGetAttributeBool("v", out);
            return std::to_string(found) + "/" + std::to_string(out);
        },
        {{"false", "1/0"}, {"0", "1/0"}, {nullptr, "0/1"}});
}

TEST(XmlAttributeTest, Int32Rules) {
    // The strict 32-bit getter takes a leading number and ignores what follows: " 12abc" skips the
    // blank, reads 12 and stops at the a. Text without a leading number is a type failure, and the
    // empty text counts as such, not as an absent attribute.
    CheckGetter([](const CXmlNode& e) { return Outcome([&] { return e.GetAttributeInt32("v"); }); },
                {{" 12abc", "12"},
                 {"-7", "-7"},
                 {"+3", "3"},
                 {"abc", "failure: Unexpected type of the attribute. Attribute: [v]."},
                 {"", "failure: Unexpected type of the attribute. Attribute: [v]."},
                 {nullptr, "failure: Attribute value is not specified. Attribute: [v]."}});
    // The try form reports wrong text and absence alike as not found, and leaves out at its
    // earlier value, here 5.
    CheckGetter(
        [](const CXmlNode& e) {
            int out = 5;
            const bool found = e.TryGetAttributeInt32("v", out);
            return std::to_string(found) + "/" + std::to_string(out);
        },
        {{"42", "1/42"}, {"abc", "0/5"}, {nullptr, "0/5"}});
    // The fallback form overwrites out when nothing usable is found: 5 becomes 9 both for "abc"
    // and for an absent attribute, while the return value still says that the 9 was not read.
    CheckGetter(
        [](const CXmlNode& e) {
            int out = 5;
            const bool found = e.GetAttributeInt32Or("v", out, 9);
            return std::to_string(found) + "/" + std::to_string(out);
        },
        {{"42", "1/42"}, {"abc", "0/9"}, {nullptr, "0/9"}});
    // The stream-based getter is lenient where the strict one refuses: "abc" gives 0, and a number
    // out of range is clamped to the nearest int limit, so 99999999999 becomes 2147483647. Absence
    // still fails, because the text is fetched before it is converted.
    CheckGetter([](const CXmlNode& e) { return Outcome([&] { return e.GetAttributeInt("v"); }); },
                {{"abc", "0"},
                 {"99999999999", "2147483647"},
                 {"-99999999999", "-2147483648"},
                 {" 12abc", "12"},
                 {nullptr, "failure: Attribute value is not specified. Attribute: [v]."}});
}

TEST(XmlAttributeTest, Int64Rules) {
    // Here "try" covers absence only. Present text without a number throws, which is why the body
    // is wrapped in Outcome. Overflow is not a failure: twenty nines are clamped to the largest
    // int64_t, 9223372036854775807.
    CheckGetter(
        [](const CXmlNode& e) {
            return Outcome([&] {
                int64_t out = 5;
                const bool found = e.TryGetAttributeInt64("v", out);
                return std::to_string(found) + "/" + std::to_string(out);
            });
        },
        {{" -9223372036854775808x", "1/-9223372036854775808"},
         {"99999999999999999999", "1/9223372036854775807"},
         {"abc", "failure: Cannot convert string value to signed integer. Given string: [abc]."},
         {nullptr, "0/5"}});
    // Unlike the try form, this getter reads "abc" as 0. Its absence failure carries an extra
    // trace naming the Int64 attribute.
    CheckGetter(
        [](const CXmlNode& e) { return Outcome([&] { return e.GetAttributeInt64("v"); }); },
        {{"-12x", "-12"},
         {"abc", "0"},
         {nullptr,
          "failure: Attribute value is not specified. Attribute: [v].\n--tr:Failed to retrieve value of "
          "the Int64 attribute 'v'."}});
    // The text-based variant also gives 0 for "abc" but fails on the empty text, and its absence
    // message has no trace.
    CheckGetter([](const CXmlNode& e) { return Outcome([&] { return e.GetAttributeInt64FromText("v"); }); },
                {{"-12x", "-12"},
                 {"abc", "0"},
                 {"", "failure: Cannot convert string value to signed integer. Given string: []."},
                 {nullptr, "failure: Attribute value is not specified. Attribute: [v]."}});
}

TEST(XmlAttributeTest, UInt64Rules) {
    // The first row is the largest uint64_t, which no signed 64-bit path could carry. Unparseable
    // and absent text both fail, and both gain the same trace after their own message.
    CheckGetter(
        [](const CXmlNode& e) { return Outcome([&] { return e.GetAttributeUInt64("v"); }); },
        {{"18446744073709551615", "18446744073709551615"},
         {" 7 apples", "7"},
         {"abc",
          "failure: Cannot convert string value to unsigned integer. Given string: [abc].\n--tr:Failed to "
          "retrieve value of the UInt64 attribute 'v'."},
         {nullptr,
          "failure: Attribute value is not specified. Attribute: [v].\n--tr:Failed to retrieve value of "
          "the UInt64 attribute 'v'."}});
    // The text-based variant does not fail on "abc" but gives 0.
    CheckGetter([](const CXmlNode& e) { return Outcome([&] { return e.GetAttributeUInt64FromText("v"); }); },
                {{"abc", "0"}, {"12", "12"}});

    // No v attribute here: this element serves only the setters below. Reading max back both as a
    // number and as text shows that the top of the range survives in plain decimal digits.
    const CXmlNode element = ElementWith(nullptr);
    element.SetAttributeUInt64("max", std::numeric_limits<uint64_t>::max());
    element.SetAttributeNumber("n", 7);
    EXPECT_EQ(element.GetAttributeUInt64("max"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(element.GetAttribute("max"), "18446744073709551615");
    EXPECT_EQ(element.GetAttribute("n"), "7");
}

TEST(XmlAttributeTest, GuidRules) {
    // The value is made at run time, so the checks compare with its own text forms instead of a
    // literal.
    const guid::guid_t value = guid::guid_t::Create();
    const CXmlNode element = ElementWith(nullptr);
    element.SetAttributeGuid("g", value);
    EXPECT_EQ(element.GetAttribute("g"), value.ToString());
    EXPECT_EQ(element.GetAttributeGuid("g"), value);
    // Setting writes the form of ToString; both getters must also accept the unbraced form.
    element.SetAttribute("bare", value.ToUnbracedString());
    EXPECT_EQ(element.GetAttributeGuid("bare"), value);
    EXPECT_EQ(element.GetAttributeGuidFromText("bare"), value);

    element.SetAttribute("bad", "nope");
    const std::string failure = Outcome([&] { return element.GetAttributeGuid("bad").ToString(); });
    // rfind with position 0 tests for a prefix. What follows the first sentence of the parse
    // failure is left open, so only the start and the later trace are pinned.
    EXPECT_EQ(failure.rfind("failure: Failed to convert [nope] to UUID.", 0), 0u) << failure;
    EXPECT_NE(failure.find("\n--tr:Failed to retrieve value of the GUID attribute 'bad'."),
              std::string::npos);
    EXPECT_EQ(
        Outcome([&] { return element.GetAttributeGuid("none").ToString(); }),
        "failure: Attribute value is not specified. Attribute: [none].\n--tr:Failed to retrieve value of "
        "the GUID attribute 'none'.");
    // The text-based getter lets the parse failure through without the trace that names the GUID
    // attribute.
    const std::string plain = Outcome([&] { return element.GetAttributeGuidFromText("bad").ToString(); });
    EXPECT_EQ(plain.find("GUID attribute"), std::string::npos) << plain;
}

TEST(XmlAttributeTest, TypedSettersWriteTheirTextForms) {
    const CXmlNode element = ElementWith(nullptr);
    element.SetAttributeBool("t", true);
    element.SetAttributeBoolText("f", false);
    element.SetAttributeInt32("i32", -5);
    // Written as a subtraction because 2147483648 does not fit in an int, so its negation would
    // not be an int literal.
    element.SetAttributeInt("i", -2147483647 - 1);
    element.SetAttributeUInt32("u32", 4294967295u);
    element.SetAttributeInt64("i64", std::numeric_limits<int64_t>::min());
    element.SetAttributeInt64Text("i64t", 12);
    // One day plus 3661 seconds, which is 1 hour, 1 minute and 1 second, gives 1970-01-02 01:01:01
    // in the expected map.
    element.SetAttributeDateTime("dt", util::CDateTime(86400 + 3661), "%Y-%m-%d %H:%M:%S");
    // Bytes are stored as Base64. The zero in the middle shows that the data is taken by length
    // and not cut at a terminator.
    element.SetAttributeBytes("bytes", {'a', '\0', '\xff'});
    const std::map<std::string, std::string> expected{
        {"t", "true"},         {"f", "false"},
        {"i32", "-5"},         {"i", "-2147483648"},
        {"u32", "4294967295"}, {"i64", "-9223372036854775808"},
        {"i64t", "12"},        {"dt", "1970-01-02 01:01:01"},
        {"bytes", "YQD/"},
    };
    // The whole attribute set is compared, so a setter that wrote an additional attribute or a
    // wrong name would fail here too.
    EXPECT_EQ(element.GetAttributes(), expected);
    EXPECT_EQ(element.GetAttributeBytes("bytes"), (std::vector<char>{'a', '\0', '\xff'}));
    EXPECT_EQ(element.GetAttributeDateTime("dt", "%Y-%m-%d %H:%M:%S"), util::CDateTime(86400 + 3661));
}

TEST(XmlAttributeTest, DateTimeFailuresNameTheTextAndTheAttribute) {
    const CXmlNode element = ElementWith("yesterday");
    // GetRaw gives Outcome something it can stream. The trace for unparseable text names the text
    // twice and then the attribute.
    EXPECT_EQ(
        Outcome([&] { return element.GetAttributeDateTime("v", "%Y-%m-%d").GetRaw(); }),
        "failure: Unable to convert string [yesterday] with date format [%Y-%m-%d] to DateTime.\n--tr:Failed "
        "to parse attribute value(yesterday) to date time: yesterday in node: v");
    // Absence is reported before any parsing, hence without the date-time trace.
    EXPECT_EQ(Outcome([&] { return element.GetAttributeDateTime("w", "%Y").GetRaw(); }),
              "failure: Attribute value is not specified. Attribute: [w].");
}

TEST(XmlAttributeTest, TextAttributes) {
    const CXmlNode element = ElementWith("x");
    std::string out = "unchanged";
    // A failed try must not touch out, while the fallback form further down must replace it.
    EXPECT_FALSE(element.TryGetAttribute("w", out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(element.TryGetAttribute("v", out));
    EXPECT_EQ(out, "x");
    EXPECT_FALSE(element.GetAttributeOr("w", out, "fallback"));
    EXPECT_EQ(out, "fallback");
    EXPECT_TRUE(element.HasAttribute("v"));
    // Attribute names are matched with their letter case.
    EXPECT_FALSE(element.HasAttribute("V"));
    EXPECT_EQ(element.GetAttributeText("v"), "x");
    element.SetAttributeText("v", "y");
    EXPECT_EQ(element.GetAttribute("v"), "y");
    element.RemoveAttribute("v");
    // Removing an attribute that does not exist is accepted silently.
    element.RemoveAttribute("never");
    EXPECT_FALSE(element.HasAttribute("v"));
    EXPECT_EQ(Outcome([&] { return element.GetAttribute("v"); }),
              "failure: Attribute value is not specified. Attribute: [v].");
}

// The free functions take raw element pointers, so null can reach them directly. Setters and the
// remover append a line with the attribute, and the value if any, to the basic refusal; the read
// and add-text functions pass it on bare. The GUID setter goes through the plain setter, so its
// failure has that line first and its own "--tr:" trace last.
TEST(XmlAttributeTest, ElementFormsRefuseANullElement) {
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string failure;
    };
    const std::string notElement = "The XML node is null or not an element.";
    const Case cases[] = {
        {"set", [] { SetElementAttribute(nullptr, "a", "1"); },
         notElement + "\nFailed to set attribute value. Attribute: [a]. Value: [1]."},
        {"int32", [] { SetElementAttributeInt32(nullptr, "a", 7); },
         notElement + "\nFailed to set attribute value. Attribute: [a]. Value: [7]."},
        {"guid", [] { SetElementAttributeGuid(nullptr, "g", guid::guid_t()); },
         notElement + "\nFailed to set attribute value. Attribute: [g]. Value: "
                      "[{00000000-0000-0000-0000-000000000000}]."
                      "\n--tr:Failed to set value of the GUID attribute 'g'."},
        {"remove", [] { RemoveElementAttribute(nullptr, "a"); },
         notElement + "\nFailed to remove attribute. Attribute: [a]."},
        {"get", [] { GetElementAttribute(nullptr, "a"); }, notElement},
        {"text", [] { GetElementText(nullptr); }, notElement},
        {"add text", [] { AddElementText(nullptr, "t"); }, notElement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls return nothing worth comparing, so the lambda returns kNoFailure; a call that
        // fails to throw then shows up as a mismatch with "(no failure)".
        EXPECT_EQ(Outcome([&] {
                      c.call();
                      return kNoFailure;
                  }),
                  "failure: " + c.failure);
    }
}

}  // namespace
}  // namespace xmlpp
