#include "xml/xml_string_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "io/testing/failure_of.h"
#include "xml/testing/xml_oracles.h"
#include "xml/xml_document.h"
#include "xml/xml_parse.h"

namespace xmlpp {
namespace {

using iotest::FailureOf;
using strings_t = std::vector<std::string>;

CXmlNode ListParent(const std::string& text) {
    const auto document = ParseXml(text);
    return CXmlNode(document).GetFirstChildElement();
}

TEST(XmlStringListTest, WrittenListsReadBackAndAreXml) {
    struct write_case_t {
        const char* what;
        std::function<void(const CXmlNode&)> write;
        std::string xml;
        std::function<strings_t(const CXmlNode&)> read;
        strings_t strings;
    };
    const strings_t ab = {"a", "b"};
    const strings_t awkward = {"", "<&>\"'", "zwölf", "  spaced  "};
    const strings_t awkwardText = {"", "<&>\"'", "zwölf"};
    const std::vector<write_case_t> cases = {
        {"defaults", [&](const CXmlNode& n) { WriteStringListAsAttributes(n, "Paths", ab); },
         "<r><Paths><String value=\"a\" /><String value=\"b\" /></Paths></r>",
         [](const CXmlNode& n) { return ReadStringListFromAttributes(n, "Paths"); }, ab},
        {"named item and attribute",
         [&](const CXmlNode& n) { WriteStringListAsAttributes(n, "L", "I", "v", ab); },
         "<r><L><I v=\"a\" /><I v=\"b\" /></L></r>",
         [](const CXmlNode& n) { return TryReadStringListFromAttributes(n, "L", "I", "v"); }, ab},
        {"text form", [&](const CXmlNode& n) { WriteStringListAsText(n, "Paths", "Path", ab); },
         "<r><Paths><Path>a</Path><Path>b</Path></Paths></r>",
         [](const CXmlNode& n) { return ReadStringListFromText(n, "Paths", "Path"); }, ab},
        {"empty list",
         [&](const CXmlNode& n) { WriteStringListAsAttributes(n, "Paths", {}); },
         "<r><Paths /></r>",
         [](const CXmlNode& n) { return ReadStringListFromAttributes(n, "Paths"); },
         {}},
        {"awkward strings as attributes",
         [&](const CXmlNode& n) { WriteStringListAsAttributes(n, "P", awkward); },
         "<r><P><String value=\"\" /><String value='&lt;&amp;&gt;&quot;&apos;' /><String value=\"zwölf\" />"
         "<String value=\"  spaced  \" /></P></r>",
         [](const CXmlNode& n) { return ReadStringListFromAttributes(n, "P"); }, awkward},
        // TinyXML trims and condenses the white space of texts it reads, so the text form carries
        // no spaces at the ends.
        {"awkward strings as text",
         [&](const CXmlNode& n) { WriteStringListAsText(n, "P", "S", awkwardText); },
         "<r><P><S></S><S>&lt;&amp;&gt;&quot;&apos;</S><S>zwölf</S></P></r>",
         [](const CXmlNode& n) { return TryReadStringListFromText(n, "P", "S"); }, awkwardText},
    };
    for (const write_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        CXmlDocument document;
        const CXmlNode root = document.AddRootElement("r");
        c.write(root);
        const std::string text = document.ToString(false);
        EXPECT_EQ(text, c.xml);
        EXPECT_TRUE(xmltest::XmllintAccepts(text));
        EXPECT_EQ(c.read(root), c.strings);
        // Read back from the text too, as another process would.
        EXPECT_EQ(c.read(ListParent(text)), c.strings);
    }
    // Python sees the attribute values as written.
    CXmlDocument document;
    WriteStringListAsAttributes(document.AddRootElement("r"), "P", awkward);
    EXPECT_EQ(xmltest::PythonView(document.ToString(false)),
              "'r' [] None\n'P' [] None\n'String' [('value', '')] None\n"
              "'String' [('value', '<&>\"\\'')] None\n'String' [('value', 'zwölf')] None\n"
              "'String' [('value', '  spaced  ')] None\n");
}

TEST(XmlStringListTest, Reading) {
    const auto attributes = [](const CXmlNode& n) { return ReadStringListFromAttributes(n, "Paths"); };
    const auto tryAttributes = [](const CXmlNode& n) { return TryReadStringListFromAttributes(n, "Paths"); };
    const auto text = [](const CXmlNode& n) { return ReadStringListFromText(n, "Paths", "String"); };
    const auto tryText = [](const CXmlNode& n) { return TryReadStringListFromText(n, "Paths", "String"); };
    const std::string noList = "No XML node with name [Paths] found inside node [r].";
    struct read_case_t {
        const char* what;
        std::string xml;
        std::function<strings_t(const CXmlNode&)> read;
        strings_t strings;
        std::string failure;
    };
    const std::vector<read_case_t> cases = {
        {"no list, plain attribute form", "<r><Other/></r>", attributes, {}, noList},
        {"no list, plain text form", "<r/>", text, {}, noList},
        {"no list, try attribute form", "<r><Other/></r>", tryAttributes, {}, ""},
        {"no list, try text form", "<r/>", tryText, {}, ""},
        // A text or comment holding the list's name is no list.
        {"only a text named like the list", "<r>Paths</r>", attributes, {}, noList},
        {"only a comment named like the list, try form", "<r><!--Paths--></r>", tryAttributes, {}, ""},
        {"other items, texts and comments skipped",
         "<r><Paths>String<Other value=\"x\"/><String value=\"a\"/><!--String-->tail<String "
         "value=\"b\"/></Paths></r>",
         attributes,
         {"a", "b"},
         ""},
        {"the first list counts",
         "<r><Paths><String value=\"1\"/></Paths><Paths><String value=\"2\"/></Paths></r>",
         tryAttributes,
         {"1"},
         ""},
        {"item without text",
         "<r><Paths><String/><String>x</String><String><!--c-->y</String></Paths></r>",
         text,
         {"", "x", "y"},
         ""},
        {"item without the attribute",
         "<r><Paths><String value=\"a\"/><String other=\"b\"/></Paths></r>",
         tryAttributes,
         {},
         "Attribute value is not specified. Attribute: [value]."},
    };
    for (const read_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const CXmlNode root = ListParent(c.xml);
        strings_t result;
        EXPECT_EQ(FailureOf([&] { result = c.read(root); }), c.failure.empty() ? "(no failure)" : c.failure);
        EXPECT_EQ(result, c.strings);
    }
}

TEST(XmlStringListTest, CustomReaderAndNullNode) {
    const CXmlNode root = ListParent("<r><L><I n=\"1\"/><I n=\"22\"/></L></r>");
    const auto strings = ReadStringList(
        root, "L", "I", [](const CXmlNode& item) { return std::to_string(item.GetAttributeInt("n") * 2); });
    EXPECT_EQ(strings, (strings_t{"2", "44"}));
    EXPECT_EQ(FailureOf([] { WriteStringListAsAttributes(CXmlNode(), "Paths", {"a"}); }),
              "Failed to create XML element [Paths]. Parent node is not specified.");
    EXPECT_EQ(FailureOf([] { WriteStringListAsText(CXmlNode(), "Paths", "P", {"a"}); }),
              "Failed to create XML element [Paths]. Parent node is not specified.");
}

}  // namespace
}  // namespace xmlpp
