/*
 * Checks documents held in memory: finding roots, printing in compact and friendly form, and
 * parsing text. Results are compared with exact strings, and the last test hands the printed text
 * to xmllint and Python, so that escaping is also judged by parsers other than TinyXML. Root
 * lookups are compared by node address, which proves that handles refer to the same node and not
 * to an equal copy.
 */
#include "xml/xml_document.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "io/testing/failure_of.h"
#include "xml/testing/xml_oracles.h"
#include "xml/xml_print.h"

namespace xmlpp {
namespace {

using iotest::FailureOf;

TEST(XmlDocumentTest, EmptyDocument) {
    const CXmlDocument document;
    // An empty document prints as nothing in both forms, without even a line break; only asking
    // for its root fails.
    EXPECT_EQ(document.ToString(false), "");
    EXPECT_EQ(document.ToString(true), "");
    EXPECT_EQ(document.ToString(), "");
    EXPECT_EQ(FailureOf([&] { document.GetRoot(); }), "XML root node was not found.");
}

TEST(XmlDocumentTest, RootsOfADocumentWithADeclaration) {
    const CXmlDocument document("1.0", "UTF-8", "yes");
    const CXmlNode root = document.AddRootElement("r");
    // The declaration comes first in the tree, so this also shows that GetRoot() passes over nodes
    // that are not elements.
    EXPECT_EQ(document.GetRoot().GetNode(), root.GetNode());
    EXPECT_EQ(document.GetRoot("r").GetNode(), root.GetNode());
    EXPECT_NE(document.GetRoot("").GetNode(), root.GetNode());  // the declaration's name is empty
    EXPECT_EQ(document.GetRoot("").GetOuterText(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>");
    EXPECT_EQ(FailureOf([&] { document.GetRoot("x"); }), "XML root node [x] was not found.");

    // A second top-level element is accepted, although well-formed XML allows one. GetRoot() keeps
    // returning the earlier one.
    const CXmlNode second = document.AddRootElement("s");
    EXPECT_EQ(document.GetRoot().GetNode(), root.GetNode());
    EXPECT_EQ(document.ToString(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><r /><s />");
    // The document node is the TiXmlDocument itself, not a separate node below it.
    EXPECT_EQ(document.GetDocumentNode().GetNode(), document.GetDocument().get());
}

TEST(XmlDocumentTest, CompactAndFriendlyText) {
    const CXmlDocument document;
    const CXmlNode root = document.AddRootElement("root");
    root.SetAttribute("a", "1");
    root.AddChild("child").AddTextChild("t", "text");
    EXPECT_EQ(document.ToString(false), "<root a=\"1\"><child><t>text</t></child></root>");
    EXPECT_EQ(document.ToString(true),
              "<root a=\"1\">\n"
              "    <child>\n"
              "        <t>text</t>\n"
              "    </child>\n"
              "</root>\n");
    // The free functions and the member must agree for each form.
    EXPECT_EQ(DocumentToString(document.GetDocument()), document.ToString(false));
    EXPECT_EQ(DocumentToFriendlyString(document.GetDocument()), document.ToString(true));
    // A null document is a failure with the serialization trace, not an empty text.
    EXPECT_EQ(FailureOf([] { DocumentToString(static_cast<const TiXmlDocument*>(nullptr)); }),
              "Not an XML node.\n--tr:Failed to serialize XML document.");
}

TEST(XmlDocumentTest, ParsedFromText) {
    const CXmlDocument document("<?xml version=\"1.0\"?>\n<r>\n  <c v=\"1\"/>\n</r>\n");
    EXPECT_EQ(document.GetRoot().GetChild("c").GetAttribute("v"), "1");
    // White space between elements is dropped on parsing, and the printer writes its own spacing:
    // "<c v=\"1\"/>" comes back with a blank before the slash.
    EXPECT_EQ(document.ToString(false), "<?xml version=\"1.0\" ?><r><c v=\"1\" /></r>");
    EXPECT_EQ(FailureOf([] { CXmlDocument(std::string("<r>")); }),
              "XML error: [Error reading Element value.]. Error code: [6].\n--tr:Failed to parse XML "
              "content. Source "
              "content: [<r>].");
}

// What TinyXML's printer writes is XML to libxml2 and to Python, in both forms, whatever the
// texts hold: markup characters, quotes of both kinds, white space, UTF-8 and character references.
TEST(XmlDocumentTest, OutsideParsersReadWhatIsWritten) {
    // "&#x41;" and "&amp;" are meant as literal characters here. They must come back as typed, not
    // as A and &, so their ampersands have to be escaped on output.
    const std::string tricky = "a<b>&c\"d'e\tf\ng\rh ]]> \xC3\xA9 &#x41; &amp;";
    const CXmlDocument document("1.0", "UTF-8", "");
    const CXmlNode root = document.AddRootElement("root");
    root.SetAttribute("plain", "x");
    root.SetAttribute("tricky", tricky);
    root.SetAttribute("apostrophe", "it's");
    root.AddTextChild("text", tricky);
    root.AddChild("cdata").AddCData("<raw & data>");
    root.AddChild("empty");
    for (bool friendly : {false, true}) {
        const std::string text = document.ToString(friendly);
        SCOPED_TRACE(text);
        EXPECT_TRUE(xmltest::XmllintAccepts(text));
        // Parsing and printing again must reproduce the text exactly, so repeated saves do not
        // drift.
        EXPECT_EQ(CXmlDocument(text).ToString(friendly), text);
    }
    // Python, as every conforming parser, reads a raw line feed in an attribute as a blank, which is
    // why TinyXML writes the characters below 32 as references.
    EXPECT_EQ(xmltest::PythonView(document.ToString(false)),
              "'root' [('plain', 'x'), ('tricky', 'a<b>&c\"d\\'e\\tf\\ng\\rh ]]> \xC3\xA9 &#x41; &amp;'), "
              "('apostrophe', \"it's\")] None\n"
              "'text' [] 'a<b>&c\"d\\'e\\tf\\ng\\rh ]]> \xC3\xA9 &#x41; &amp;'\n"
              "'cdata' [] '<raw & data>'\n"
              "'empty' [] None\n");
}

}  // namespace
}  // namespace xmlpp
