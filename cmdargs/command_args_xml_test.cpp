/*
 * Checks the XML text of argument sets: the exact text written, what is read back from it, and the
 * exact message of a refused input. Most tests go through Read or RoundTrip and build documents
 * from Item and Document, which insert their strings as given, so values there are spelled in
 * escaped form. Failure messages are compared whole, so rewording one in the reader or writer
 * breaks tests here. Text objects and binary payloads are tested through small in-memory doubles.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "cmdargs/command_args.h"
#include "cmdargs/testing/failure_of.h"
#include "tests/support/temp_dir.h"
#include "xml/testing/repeat_text.h"
#include "xml/testing/xml_oracles.h"
#include "xml/xml_nesting.h"

namespace pqx {
namespace {

using testutil::FailureOf;
using testutil::kNoFailure;

const feature_set_ptr_t kDefault = MakeDefaultFeatureSet();
const std::string kParseFailure = "Agent: Failed to parse PQX command arguments: ";
// Must stay below kParseFailure: namespace-scope strings in one source file are initialised in the
// order of their definitions, and this one copies the other's text.
const std::string kNoRoot = kParseFailure + "Root node 'PQXCommandArgs' is not found";

args_ptr_t Read(const std::string& text, const feature_set_ptr_t& features = kDefault) {
    args_ptr_t args = CPQXCommandArgs::Create();
    args->FromXml(features, text);
    return args;
}

// Compares the second text with the first, so a lost type, a changed order or a different escaping
// shows up even where a test checks no single value for it. The checks do not stop the test, so
// the caller still gets the set.
args_ptr_t RoundTrip(const CPQXCommandArgs& args, const feature_set_ptr_t& features = kDefault) {
    const std::string text = args.ToXml(features);
    EXPECT_TRUE(xmlpp::xmltest::XmllintAccepts(text));
    args_ptr_t back = Read(text, features);
    EXPECT_EQ(back->ToXml(features), text);
    return back;
}

// Does no escaping, so a quote or an ampersand in the value must come in escaped. The space before
// the closing slash matches what ToXml writes, which allows a byte for byte comparison.
std::string Item(const std::string& key, const std::string& type, const std::string& value) {
    return "<Item key=\"" + key + "\" type=\"" + type + "\" value=\"" + value + "\" />";
}

std::string Document(const std::string& items) {
    return "<PQXCommandArgs>" + items + "</PQXCommandArgs>";
}

std::string TooDeepAt(size_t at) {
    return "Elements nest deeper than " + std::to_string(xmlpp::kMaxXmlNesting) + " levels (at byte " +
           std::to_string(at) + ")";
}

// An Item with `count` attributes: its three and extra ones a3, a4, ...
std::string CrowdedItem(size_t count) {
    std::string extra;
    // Counting starts at 3 because key, type and value are already there: a count of 5 adds a3 and
    // a4. The names differ because XML forbids repeating an attribute within an element.
    for (size_t i = 3; i < count; ++i)
        extra += " a" + std::to_string(i) + "=\"\"";
    return "<Item key=\"k\" type=\"EString\" value=\"v\"" + extra + "/>";
}

TEST(CommandArgsXmlTest, EmptySet) {
    const CPQXCommandArgs args;
    EXPECT_EQ(args.ToXml(kDefault), "<PQXCommandArgs />");
    EXPECT_TRUE(RoundTrip(args)->Items().empty());
    EXPECT_TRUE(Read("<PQXCommandArgs></PQXCommandArgs>")->Items().empty());
}

TEST(CommandArgsXmlTest, ItemsInByteOrderOfTheirKeys) {
    CPQXCommandArgs args;
    // The keys go in unsorted. In byte order 'A' (0x41) comes before 'a' (0x61), and "a" before
    // "ab" because a prefix sorts first.
    args.SetString("b", std::string("4"));
    args.SetUInt32("a", 2);
    args.SetBoolean("A", true);
    args.SetInt32("ab", -3);
    EXPECT_EQ(args.ToXml(kDefault), Document(Item("A", "EBoolean", "true") + Item("a", "EUInt32", "2") +
                                             Item("ab", "EInt32", "-3") + Item("b", "EString", "4")));
    const args_ptr_t back = RoundTrip(args);
    EXPECT_EQ(back->GetArgType("a"), EUInt32);
    EXPECT_EQ(back->GetInt32("ab"), -3);
}

TEST(CommandArgsXmlTest, TheLastItemOfAKeyWins) {
    const args_ptr_t args =
        Read(Document(Item("k", "EString", "first") + Item("x", "EString", "") + Item("k", "EInt32", "7")));
    ASSERT_EQ(args->Items().size(), 2u);
    EXPECT_EQ(args->GetArgType("k"), EInt32);
    EXPECT_EQ(args->GetInt32("k"), 7);
}

TEST(CommandArgsXmlTest, ArraysKeepEmptyElements) {
    CPQXCommandArgs args;
    // A line feed, written as ~n, ends an element rather than separating two. So {"a", "", "b"}
    // gives a~n, ~n and b~n, the empty array gives an empty value, and an array of one empty
    // string gives ~n. With separators the last two would look alike.
    args.SetStringArray("three", std::vector<std::string>{"a", "", "b"});
    args.SetStringArray("none", std::vector<std::string>{});
    args.SetStringArray("oneEmpty", std::vector<std::string>{""});
    args.SetInt32Array("numbers", std::vector<int32_t>{1, -2});
    EXPECT_EQ(args.ToXml(kDefault),
              Document(Item("none", "EStringArray", "") + Item("numbers", "EInt32Array", "1~n-2~n") +
                       Item("oneEmpty", "EStringArray", "~n") + Item("three", "EStringArray", "a~n~nb~n")));
    const args_ptr_t back = RoundTrip(args);
    EXPECT_EQ(*back->GetStringArray("three"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(back->GetStringArray("none")->empty());
    EXPECT_EQ(*back->GetStringArray("oneEmpty"), (std::vector<std::string>{""}));
    EXPECT_EQ(*back->GetInt32Array("numbers"), (std::vector<int32_t>{1, -2}));
    // A value without the final line feed reads the same.
    EXPECT_EQ(*Read(Document(Item("k", "EStringArray", "a~n~nb")))->GetStringArray("k"),
              (std::vector<std::string>{"a", "", "b"}));
}

TEST(CommandArgsXmlTest, ValuesWithSpecialCharactersComeBackUnchanged) {
    // Strings that plain attribute text would damage: an XML parser turns a raw tab or line feed
    // in an attribute into a space, and XML 1.0 has no way to write \x01 at all. The amp entry
    // already looks like character references and must not be decoded on the way back.
    const std::vector<std::string> texts = {
        "line\nfeed", "tab\there", "quote\"s", "apo'strophe", "less<than", "tilde~~n~", "amp&#x41;&amp;",
        "cr\r\n",     "\x01\x1f",  "]]>",      "\xC3\xA9",    " lead",     "",
    };
    CPQXCommandArgs inner;
    CPQXCommandArgs args;
    for (size_t i = 0; i < texts.size(); ++i) {
        args.SetString("s" + std::to_string(i), texts[i]);
        // The same strings one set deeper are escaped twice, first in the inner set's own text and
        // again when that text becomes a value of the outer set. Reading has to undo the two
        // layers in reverse order.
        inner.SetString("s" + std::to_string(i), texts[i]);
    }
    args.SetStringArray("array", texts);
    args.SetPassword("password", "p\"w<~\n");
    args.SetArgs("nested", inner.Clone());
    const args_ptr_t back = RoundTrip(args);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(back->GetString("s" + std::to_string(i)), texts[i]);
        EXPECT_EQ(back->GetArgs("nested")->GetString("s" + std::to_string(i)), texts[i]);
    }
    EXPECT_EQ(*back->GetStringArray("array"), texts);
    EXPECT_EQ(back->GetString("password"), "p\"w<~\n");
    EXPECT_EQ(back->GetArgType("password"), EPassword);
}

TEST(CommandArgsXmlTest, NestedSetsInsideArraysKeepTheirTypes) {
    const args_ptr_t leaf = CPQXCommandArgs::Create();
    leaf.get()->SetGuid("id", guid::guid_t::Create());
    leaf->SetDouble("ratio", 0.5);
    leaf->SetStringArray("tags", std::vector<std::string>{"x\ny", ""});
    const args_ptr_t element = CPQXCommandArgs::Create();
    element->SetArgs("leaf", leaf);
    element->SetUInt64("big", 18446744073709551615ull);
    // The same element stands on both sides of an empty set, so length and positions must survive:
    // index 1 has to come back empty, not be dropped.
    auto elements =
        boost::make_shared<args_array_t>(args_array_t{element, CPQXCommandArgs::Create(), element});
    CPQXCommandArgs args;
    args.SetArgsArray("list", elements);
    args.SetArgsArray("emptyList", boost::make_shared<args_array_t>());

    const args_ptr_t back = RoundTrip(args);
    const args_array_ptr_t list = back->GetArgsArray("list");
    ASSERT_EQ(list->size(), 3u);
    EXPECT_TRUE((*list)[1]->Items().empty());
    const args_ptr_t readLeaf = (*list)[2]->GetArgs("leaf");
    EXPECT_EQ(readLeaf->GetGuid("id"), leaf->GetGuid("id"));
    EXPECT_EQ(readLeaf->GetArgType("ratio"), EDouble);
    EXPECT_EQ(*readLeaf->GetStringArray("tags"), (std::vector<std::string>{"x\ny", ""}));
    EXPECT_EQ((*list)[0]->GetUInt64("big"), 18446744073709551615ull);
    EXPECT_EQ((*list)[0]->GetArgType("leaf"), EPqxArgs);
    EXPECT_TRUE(back->GetArgsArray("emptyList")->empty());
}

// The text with XML's own escapes for an attribute value in double quotes, which the writer's
// escaping of values does not double from one nested set to the next, as a host may write them.
std::string AttributeEscaped(const std::string& text) {
    std::string escaped;
    // Works character by character, so the ampersand of a reference just added is not escaped
    // again in the same pass. Over repeated passes a quote grows by 4 bytes a level: 6 as &quot;,
    // 10 as &amp;quot;, then 14.
    for (const char c : text)
        escaped += c == '&' ? std::string("&amp;") : c == '"' ? std::string("&quot;") : std::string(1, c);
    return escaped;
}

// A set whose only item is the given set's text.
std::string Nest(const std::string& inner) {
    return Document(Item("k", "EPqxArgs", AttributeEscaped(inner)));
}

// Each nested set is parsed while the texts around it are held, so a deep chain costs time and
// memory by the cube of its depth (2 MB of 400 nested sets took over a gigabyte); sets nested deeper
// than the limit are refused.
TEST(CommandArgsXmlTest, SetsNestedDeeperThanTheLimitAreRefused) {
    // The starting set is level 1, so the loop wraps it kMaxNesting - 1 times and the text holds
    // exactly kMaxNesting sets, the deepest that is still read. The same number of steps leads
    // back down to the empty set.
    std::string text = "<PQXCommandArgs/>";
    for (size_t level = 1; level < CPQXCommandArgs::kMaxNesting; ++level)
        text = Nest(text);
    args_ptr_t deepest = Read(text);
    for (size_t level = 1; level < CPQXCommandArgs::kMaxNesting; ++level)
        deepest = deepest->GetArgs("k");
    EXPECT_EQ(deepest->ToXml(kDefault), "<PQXCommandArgs />");

    const std::string refused = kParseFailure + "Argument sets nest deeper than " +
                                std::to_string(CPQXCommandArgs::kMaxNesting) + " levels";
    // One more wrapping is one set too many. The expected message carries the parse prefix once,
    // although the limit is hit many sets down, so the levels above must not add it again.
    EXPECT_EQ(FailureOf([&] { Read(Nest(text)); }), refused);
    // Through an array of sets alike.
    EXPECT_EQ(
        FailureOf([&] { Read(Document(Item("list", "EPqxArgsArray", AttributeEscaped(text) + "~n"))); }),
        refused);
}

TEST(CommandArgsXmlTest, ReaderFailures) {
    // A node is judged by its value before its attributes are looked up: a comment holding c is
    // reported as a node named c, and the bare text Item passes the name check, then fails on the
    // missing key.
    struct Case {
        std::string text;
        std::string failure;
    };
    // This message and the bad sequence ones come without the parse prefix. Type names are matched
    // exactly, so lower case or a trailing space is refused.
    const std::string typeFailure =
        "Agent: Failed to convert string representation of argument type into enum "
        "representation";
    // The byte positions follow from the texts. The root tag is 16 bytes and one level, so
    // kMaxXmlNesting - 1 tags of 3 bytes fit before the one refused. The nested text has no such
    // root and its positions count unescaped bytes, so kMaxXmlNesting tags fit; its repeat count
    // of 300 must stay above that limit. The declaration case stops at 13, the length of "<?xml
    // version".
    const Case cases[] = {
        {Document(Item("k", "estring", "v")), typeFailure},
        {Document(Item("k", "EString ", "v")), typeFailure},
        {Document("<Arg key=\"k\" type=\"EString\" value=\"v\"/>"),
         kParseFailure + "Unexpected item node (expected: 'Item', received: 'Arg')"},
        {Document("<!--c-->"), kParseFailure + "Unexpected item node (expected: 'Item', received: 'c')"},
        {Document("<Item type=\"EString\" value=\"v\"/>"), kParseFailure + "Attribute 'key' is not found"},
        {Document("<Item key=\"k\" type=\"EString\"/>"), kParseFailure + "Attribute 'value' is not found"},
        {Document("<Item key=\"k\" value=\"v\"/>"), kParseFailure + "Attribute 'type' is not found"},
        {Document("Item"), kParseFailure + "Attribute 'key' is not found"},  // a text node named Item
        {Document(Item("k", "EString", "bad~")), "Failed to parse value (at point: 1): bad sequence"},
        {Document(Item("k", "EStringArray", "~q~n")), "Failed to parse value (at point: 5): bad sequence"},
        {Document(Item("k", "EPqxArgs", "")), kNoRoot},
        {Document(Item("k", "EPqxArgs", "&lt;Other/&gt;")),
         kParseFailure + "Root node 'PQXCommandArgs' is not found"},
        {"<Other/>", kParseFailure + "Root node 'PQXCommandArgs' is not found"},
        {"<?xml version=\"1.0\"?>", kParseFailure + "Root node 'PQXCommandArgs' is not found"},
        {"not xml", kNoRoot},
        {"", kNoRoot},
        {"   \n", kNoRoot},
        // Nested deeper than the XML layer lets TinyXML read: refused as such, for the whole text and
        // for the text of a nested set.
        {"<PQXCommandArgs>" + xmlpp::xmltest::RepeatText("<a>", 200000),
         kParseFailure + TooDeepAt(16 + 3 * (xmlpp::kMaxXmlNesting - 1))},
        {Document(Item("k", "EPqxArgs", xmlpp::xmltest::RepeatText("&lt;a&gt;", 300))),
         kParseFailure + TooDeepAt(3 * xmlpp::kMaxXmlNesting)},
        // TinyXML gives up at the declaration's attribute without a word and never reads the root:
        // said as such, not as a missing root.
        {"<?xml version><PQXCommandArgs/>",
         kParseFailure +
             "TinyXML stopped reading at byte 13, at an attribute of a declaration it cannot read"},
        // An element with more attributes than TinyXML should compare one by one is refused before
        // it is read; at the bound it is read as usual.
        {Document(CrowdedItem(xmlpp::kMaxXmlAttributes)), kNoFailure},
        {Document(CrowdedItem(xmlpp::kMaxXmlAttributes + 1)),
         kParseFailure + "Element 'Item' (at byte 16) has " + std::to_string(xmlpp::kMaxXmlAttributes + 1) +
             " attributes, more than " + std::to_string(xmlpp::kMaxXmlAttributes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 100));
        EXPECT_EQ(FailureOf([&] { Read(c.text); }), c.failure);
    }
}

// A cut input must never leave a command with what TinyXML kept of it (here the connection would
// have lost its TLS switch): it fails as a text without a root, like any text that does not parse.
TEST(CommandArgsXmlTest, ACutTextIsRefusedAsOneWithoutARoot) {
    CPQXCommandArgs args;
    args.SetString("host", std::string("db"));
    args.SetPassword("password", "secret");
    // In byte order tlsEnabled comes after host and password, so its item is written last and a
    // cut just before it leaves two complete items in front.
    args.SetBoolean("tlsEnabled", true);
    const std::string full = args.ToXml(kDefault);
    const size_t tlsItem = full.find("<Item key=\"tlsEnabled\"");
    ASSERT_NE(tlsItem, std::string::npos);
    for (size_t length = 0; length < full.size(); ++length)
        EXPECT_EQ(FailureOf([&] { Read(full.substr(0, length)); }), kNoRoot) << length;
    for (const std::string& text : {full.substr(0, tlsItem), full + "<", full + "trailing"})
        EXPECT_EQ(FailureOf([&] { Read(text); }), kNoRoot) << text;
}

TEST(CommandArgsXmlTest, ReadingReplacesTheItemsButKeepsTheBinaryPayload) {
    CPQXCommandArgs args;
    args.SetString("old", std::string("x"));
    // The payload is not part of the XML text, so FromXml has nothing to replace it with and must
    // leave it, while the old items are dropped rather than merged by key.
    args.SetBinaryData(cnt::MakeSharedArray("ab", 2));
    args.FromXml(kDefault, Document(Item("new", "EString", "y")));
    EXPECT_FALSE(args.HasArgument("old"));
    EXPECT_EQ(args.GetString("new"), "y");
    EXPECT_TRUE(args.HasBinaryData());
}

TEST(CommandArgsXmlTest, TheFeatureSetChoosesTheEscaping) {
    CPQXCommandArgs args;
    // The tab tells the two escapings apart: the default set writes it as ~t, the legacy set as
    // &#x09;. The quote is ~= in both.
    args.SetString("k", std::string("a\tb\"c"));
    args.SetStringArray("list", std::vector<std::string>{"x", "y"});
    const feature_set_ptr_t legacy = MakeLegacyFeatureSet();
    const std::string text = args.ToXml(legacy);
    EXPECT_EQ(text, Document(Item("k", "EString", "a&#x09;b~=c") + Item("list", "EStringArray", "x~ny~n")));
    EXPECT_EQ(RoundTrip(args, legacy)->GetString("k"), "a\tb\"c");

    // A set with no features offers no algorithm for a value, so writing and reading one fail. An
    // empty argument set has no value to convert and is still written.
    const auto none = boost::make_shared<CPqxFeatureSet>();
    const std::string serialFailure =
        "CPQXCommandArgs::SerialValue(): Failed to serialize value. No one serialization algorithm can be "
        "used.";
    EXPECT_EQ(FailureOf([&] { args.ToXml(none); }), serialFailure);
    EXPECT_EQ(CPQXCommandArgs().ToXml(none), "<PQXCommandArgs />");
    EXPECT_EQ(
        FailureOf([&] { Read(text, none); }),
        "CPQXCommandArgs::UnserialValue(): Failed to deserialize value. No one deserialization algorithm can "
        "be used.");
}

TEST(CommandArgsXmlTest, AHostDocumentIsReadAsWritten) {
    const std::string text =
        testsupport::ReadFile(std::string(ZU_SOURCE_DIR) + "/cmdargs/testdata/add_connection.xml");
    const args_ptr_t args = Read(text);
    EXPECT_EQ(args->Items().size(), 8u);
    EXPECT_EQ(args->GetString("host"), "mongo.example.net");
    EXPECT_EQ(args->GetUInt32("port"), 27018u);  // the later item wins
    EXPECT_EQ(args->GetString("username"), "backup\tagent");
    EXPECT_EQ(args->GetArgType("password"), EPassword);
    EXPECT_EQ(args->GetString("password"), "p\"w&d<~1");
    EXPECT_TRUE(args->GetBoolean("tlsEnabled"));
    EXPECT_EQ(args->GetString("tlsCAStr"),
              "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(*args->GetStringArray("replicaHosts"), (std::vector<std::string>{"a:1", "x~y"}));
    EXPECT_EQ(args->GetArgs("options")->GetInt32("retries"), 5);
}

// Python reads the attributes exactly as written: the XML layer's quoting is sound and only the
// value escaping remains for our own reader.
TEST(CommandArgsXmlTest, PythonReadsTheDocument) {
    CPQXCommandArgs args;
    // The value escaping rewrites the quote (~=), the apostrophe (~-), the tab (~t) and the tilde
    // (~~). Angle brackets and the ampersand are left to the XML layer, whose references Python
    // has already undone.
    args.SetString("q", std::string("say \"hi\" <now> & 'then'\t~"));
    // A line feed inside an element is escaped twice, an end mark once: "1\n" gives 1~~n, then ~n
    // for its end and ~n for the empty element. The doubled tilde keeps the inner line feed from
    // being read as the end.
    args.SetStringArray("a", std::vector<std::string>{"1\n", ""});
    const args_ptr_t nested = CPQXCommandArgs::Create();
    nested->SetInt16("n", -1);
    args.SetArgs("n", nested);
    const std::string text = args.ToXml(kDefault);
    EXPECT_TRUE(xmlpp::xmltest::XmllintAccepts(text));
    EXPECT_EQ(
        xmlpp::xmltest::PythonView(text),
        "'PQXCommandArgs' [] None\n"
        "'Item' [('key', 'a'), ('type', 'EStringArray'), ('value', '1~~n~n~n')] None\n"
        "'Item' [('key', 'n'), ('type', 'EPqxArgs'), ('value', '<PQXCommandArgs><Item key=~=n~= "
        "type=~=EInt16~= value=~=-1~= /></PQXCommandArgs>')] None\n"
        "'Item' [('key', 'q'), ('type', 'EString'), ('value', 'say ~=hi~= <now> & ~-then~-~t~~')] None\n");
}

class CTextObject : public IPqxTextObject {
public:
    void WriteText(const std::string& text) override { m_text = text; }
    std::string ReadText() override { return m_text; }
    std::string m_text;
};

TEST(CommandArgsXmlTest, TextObjects) {
    CPQXCommandArgs args;
    args.SetInt64("k", -5);
    CTextObject object;
    args.WriteXml(kDefault, object);
    EXPECT_EQ(object.m_text, args.ToXml(kDefault));
    CPQXCommandArgs back;
    back.SetString("gone", std::string("x"));
    back.ReadXml(kDefault, object);
    EXPECT_EQ(back.ToXml(kDefault), object.m_text);
}

// A first-in, first-out queue of blocks. ReadBlock takes the front without checking, so a block
// must be queued before it is called; m_supportsBinary lets a test withdraw the one feature the
// stream reports.
class CTransferStream : public IPqxTransferStream {
public:
    bool SupportsFeature(int feature) const override {
        return m_supportsBinary && feature == EBinaryTransferSupport12A;
    }
    void WriteBlock(const char* data, size_t size) override { m_blocks.emplace_back(data, data + size); }
    std::vector<char> ReadBlock() override {
        std::vector<char> block = m_blocks.front();
        m_blocks.erase(m_blocks.begin());
        return block;
    }
    bool m_supportsBinary = true;
    std::vector<std::vector<char>> m_blocks;
};

TEST(CommandArgsXmlTest, BinaryPayloadTransfer) {
    CTransferStream stream;
    CPQXCommandArgs args;
    args.WriteBinary(kDefault, stream);  // no payload: nothing written
    EXPECT_TRUE(stream.m_blocks.empty());
    // The zero byte in the middle shows that the length travels with the data; treated as a C
    // string, the payload would end after one byte.
    args.SetBinaryData(cnt::MakeSharedArray("a\0b", 3));
    args.WriteBinary(kDefault, stream);
    ASSERT_EQ(stream.m_blocks.size(), 1u);

    CPQXCommandArgs target;
    target.ReadBinary(kDefault, stream);
    ASSERT_TRUE(target.HasBinaryData());
    EXPECT_EQ(*target.DetachBinaryData(), *cnt::MakeSharedArray("a\0b", 3));

    target.SetBinaryData(cnt::MakeSharedArray("kept", 4));
    stream.m_blocks.emplace_back();
    target.ReadBinary(kDefault, stream);  // an empty block keeps the payload
    EXPECT_EQ(*target.DetachBinaryData(), *cnt::MakeSharedArray("kept", 4));

    // Both blocks have been read by now and the queue is empty, so the read calls below must fail
    // before they reach ReadBlock. The feature set is at fault first, then the stream alone.
    const feature_set_ptr_t legacy = MakeLegacyFeatureSet();
    EXPECT_EQ(FailureOf([&] { args.WriteBinary(legacy, stream); }),
              "CPQXCommandArgs::WriteBinary(): mutual transfer of binary data is not supported");
    EXPECT_EQ(FailureOf([&] { target.ReadBinary(legacy, stream); }),
              "CPQXCommandArgs::ReadBinary(): mutual transfer of binary data is not supported");
    stream.m_supportsBinary = false;
    EXPECT_EQ(FailureOf([&] { args.WriteBinary(kDefault, stream); }),
              "CPQXCommandArgs::WriteBinary(): stream doesn't support binary data transfer");
    EXPECT_EQ(FailureOf([&] { target.ReadBinary(kDefault, stream); }),
              "CPQXCommandArgs::ReadBinary(): stream doesn't support binary data transfer");
}

TEST(CommandArgsXmlTest, WritingFailures) {
    CPQXCommandArgs args;
    // SetValue takes the number 99 although no type has it; the failure comes when ToXml needs a
    // name for it.
    args.SetValue("k", "v", 99);
    EXPECT_EQ(FailureOf([&] { args.ToXml(kDefault); }),
              "Agent: Failed to convert enum representation of argument type into string representation");
    CPQXCommandArgs nested;
    // An item marked as a nested set but holding none. ToXml has to report it with its key instead
    // of following an unset pointer.
    CPQXCommandArgs::SItem item;
    item.isArgs = true;
    item.type = EPqxArgs;
    nested.SetItem("n", item);
    EXPECT_EQ(FailureOf([&] { nested.ToXml(kDefault); }),
              "CPQXCommandArgs::ToXml(): Nested arguments 'n' are not set");
}

}  // namespace
}  // namespace pqx
