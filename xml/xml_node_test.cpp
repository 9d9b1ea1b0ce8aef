/*
 * Exercises the node handle on small documents that are parsed from text or built from nothing,
 * and checks results through names, exact error messages and the printed tree. Most cases pin down
 * where similar calls differ: a null handle against an exception, the first child against the
 * first text child, elements against children of any kind. The exact strings matter, so a change
 * to an error message or to the printed form shows up here.
 */
#include "xml/xml_node.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "io/testing/failure_of.h"
#include "logging/log_capture.h"
#include "xml/xml_parse.h"
#include "xml/xml_print.h"

namespace xmlpp {
namespace {

using iotest::FailureOf;

// The local document pointer goes away on return; the handle's share keeps the tree alive, so
// tests can hold just the root.
CXmlNode Root(const std::string& text) {
    const auto document = ParseXml(text);
    return CXmlNode(document, document->RootElement());
}

std::vector<std::string> Names(const std::list<CXmlNode>& nodes) {
    std::vector<std::string> names;
    for (const auto& node : nodes)
        names.push_back(node.GetName());
    return names;
}

// Navigation and removal accept a null node quietly, while calls that need a name, a parent or an
// element throw.
TEST(XmlNodeTest, NullNodes) {
    const CXmlNode null;
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(null.IsElement());
    EXPECT_EQ(null.ToElement(), nullptr);
    EXPECT_TRUE(null.FindChild("a").IsNull());
    EXPECT_TRUE(FindChild(null, "a").IsNull());
    EXPECT_FALSE(null.HasChild("a"));
    EXPECT_TRUE(null.GetFirstChildElement().IsNull());
    EXPECT_TRUE(null.GetNextSiblingElement().IsNull());
    // Empty here, whereas GetText on the same null node throws below.
    EXPECT_EQ(null.GetInnerText(), "");
    null.RemoveChild("a");

    EXPECT_EQ(FailureOf([&] { null.GetName(); }), "Unable to retrieve name of the uninitialized node.");
    EXPECT_EQ(FailureOf([&] { null.AddChildElement("Item"); }),
              "Failed to create XML element [Item]. Parent node is not specified.");
    // The original message comes first, and the trace added on rethrow follows after "--tr:".
    EXPECT_EQ(FailureOf([&] { null.GetOuterText(); }),
              "Not an XML node.\n--tr:Failed to get XML node outer text.");
    EXPECT_EQ(FailureOf([&] { null.GetAttribute("a"); }), "The XML node is null or not an element.");
    EXPECT_EQ(FailureOf([&] { null.GetText(); }), "The XML node is null or not an element.");
    EXPECT_EQ(FailureOf([&] { null.AddText("x"); }), "The XML node is null or not an element.");
}

TEST(XmlNodeTest, NameSafeLogsTheFailureAndGivesAnEmptyName) {
    // The capture has to exist before the failing call, or the log entry would be missed.
    logging::log_capture_t capture;
    EXPECT_EQ(CXmlNode().GetNameSafe(), "");
    const std::string log = capture.GetText();
    EXPECT_NE(log.find("Failed to get XML node name safe."), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to retrieve name of the uninitialized node."), std::string::npos) << log;
    EXPECT_EQ(Root("<a/>").GetNameSafe(), "a");
}

TEST(XmlNodeTest, NamesOfEveryKindOfNode) {
    const auto document = ParseXml("<?xml version=\"1.0\"?><!-- note --><a>text<b/><![CDATA[cd]]></a>");
    const CXmlNode doc(document);
    std::vector<std::string> names;
    for (const auto& child : doc.GetChildList())
        names.push_back(child.GetName());
    // A declaration has an empty value in TinyXML, and a comment keeps the spaces inside its
    // markers.
    EXPECT_EQ(names, (std::vector<std::string>{"", " note ", "a"}));
    EXPECT_EQ(Names(doc.GetChild("a").GetChildList()), (std::vector<std::string>{"text", "b", "cd"}));
    EXPECT_EQ(doc.GetName(), "");
}

TEST(XmlNodeTest, ChildrenOfAllKindsInDocumentOrder) {
    const CXmlNode a = Root("<a>x<b/><!--c--></a>");
    // Starts with one null handle to show that GetChildren appends: 1 + 3 children = 4, and the
    // text "x" lands at index 1.
    std::vector<CXmlNode> children{CXmlNode()};
    a.GetChildren(children);
    ASSERT_EQ(children.size(), 4u);  // appended after what was there
    EXPECT_EQ(children[1].GetName(), "x");
    EXPECT_EQ(a.GetChildList().size(), 3u);
    EXPECT_EQ(a.GetFirstChildElement().GetName(), "b");
    // The comment after <b/> is a sibling but not an element, so it is passed over.
    EXPECT_TRUE(a.GetFirstChildElement().GetNextSiblingElement().IsNull());
    EXPECT_EQ(FailureOf([&] { CXmlNode().GetChildren(children); }), "The XML node is null.");
}

TEST(XmlNodeTest, TextAndInnerText) {
    const CXmlNode mixed = Root("<a><b/>t</a>");
    // The first child is <b/>, so GetText finds no text, while GetInnerText moves on to "t".
    EXPECT_EQ(mixed.GetText(), "");
    EXPECT_EQ(mixed.GetInnerText(), "t");
    EXPECT_EQ(mixed.GetInnerBytes(), (std::vector<char>{'t'}));

    const CXmlNode cdata = Root("<a><![CDATA[<raw>]]></a>");
    EXPECT_EQ(cdata.GetText(), "<raw>");

    const CXmlNode parent = Root("<p><c>v</c><d/>w</p>");
    EXPECT_EQ(parent.GetChildText("c"), "v");
    EXPECT_EQ(parent.GetChildText("d"), "");
    EXPECT_EQ(FailureOf([&] { parent.GetChildText("e"); }), "There is no node with the specified name: [e].");
    // The lookup succeeds, because the text node "w" has the name "w"; the failure comes from
    // reading the text of something that is not an element. "e" above fails one step earlier, in
    // the lookup.
    EXPECT_EQ(FailureOf([&] { parent.GetChildText("w"); }), "The XML node is null or not an element.");
    EXPECT_EQ(parent.FindChild("w").GetInnerText(), "");  // a text node is not an element
}

TEST(XmlNodeTest, ChildLookups) {
    const CXmlNode root = Root("<r><k id=\"1\"/><!--k--><k id=\"2\"/>k</r>");
    EXPECT_EQ(root.GetChildByName("k").GetAttribute("id"), "1");
    EXPECT_EQ(root.GetChild("k").GetAttribute("id"), "1");
    EXPECT_TRUE(root.HasChild("k"));
    // Names are case-sensitive.
    EXPECT_FALSE(root.HasChild("K"));
    // Children of every kind whose name matches: two elements, the comment and the text.
    EXPECT_EQ(root.GetChildrenByName("k").size(), 4u);
    EXPECT_EQ(FailureOf([&] { root.GetChildByName("m"); }),
              "No XML node with name [m] found inside node [r].");
    EXPECT_EQ(FailureOf([&] { root.GetChild("m"); }), "There is no node with the specified name: [m].");
}

TEST(XmlNodeTest, RemoveChild) {
    const CXmlNode root = Root("<r><a/><b/><a x=\"2\"/></r>");
    root.RemoveChild("missing");
    EXPECT_EQ(root.GetOuterText(), "<r><a /><b /><a x=\"2\" /></r>");
    // Two children are called "a"; the first goes and the one with x="2" stays.
    root.RemoveChild("a");
    EXPECT_EQ(root.GetOuterText(), "<r><b /><a x=\"2\" /></r>");
}

TEST(XmlNodeTest, BuildingATree) {
    const auto document = CreateDocument();
    const CXmlNode root = CXmlNode(document).AddChildElement("root");
    const CXmlNode item = root.AddChild("item");
    item.SetAttribute("b", "1");
    item.SetAttribute("a", "2");
    // Setting "b" again replaces its value in place, so the output has b="3" ahead of a="2" rather
    // than a second "b" or a new order.
    item.SetAttribute("b", "3");
    root.AddTextChild("t", "x < y & z");
    root.AddChild("c").AddCData("raw <data>");
    root.AddChild("d").AddCDataBytes({'a', 'b'});
    AddNodeText(root.AddChild("e"), "1");
    // A second text is added after the first instead of replacing it, which gives "12" in <e>.
    AppendText(root.GetChild("e"), "2");
    // Plain text is escaped on output, while CDATA content is written as it stands.
    EXPECT_EQ(DocumentToString(document),
              "<root><item b=\"3\" a=\"2\" /><t>x &lt; y &amp; z</t><c><![CDATA[raw <data>]]></c>"
              "<d><![CDATA[ab]]></d><e>12</e></root>");
    EXPECT_EQ(item.GetOuterText(), "<item b=\"3\" a=\"2\" />");
    EXPECT_EQ(item.GetDocument(), document);
}

TEST(XmlNodeTest, AttributeMap) {
    // The document is a temporary, and the element's handle is what keeps it alive for the lines
    // below.
    const CXmlNode element = CXmlNode(CreateDocument()).AddChild("e");
    element.SetAttribute("z", "1");
    element.SetAttribute("b", "2");
    EXPECT_EQ(element.GetAttributes(), (std::map<std::string, std::string>{{"b", "2"}, {"z", "1"}}));
    // FindChild gives the text node here, which has no attributes to list and yields an empty map.
    EXPECT_TRUE(Root("<a>text</a>").FindChild("text").GetAttributes().empty());
    EXPECT_TRUE(CXmlNode().GetAttributes().empty());
}

TEST(XmlNodeTest, HandlesKeepTheDocumentAlive) {
    CXmlNode kept;
    {
        const auto document = ParseXml("<a><b v=\"1\"/></a>");
        // The handle for the root is a temporary that dies with this statement, and the local
        // document pointer dies at the closing brace.
        kept = CXmlNode(document, document->RootElement()).GetFirstChildElement();
    }
    EXPECT_EQ(kept.GetAttribute("v"), "1");
    // A count of 1 shows that the kept handle is the last owner, with no share left behind by the
    // handles used on the way.
    EXPECT_EQ(kept.GetDocument().use_count(), 1);
}

}  // namespace
}  // namespace xmlpp
