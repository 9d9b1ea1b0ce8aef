#include "xml/xml_wide.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "io/testing/failure_of.h"
#include "tests/support/temp_dir.h"
#include "xml/testing/xml_oracles.h"
#include "xml/xml_parse.h"
#include "xml/xml_print.h"

namespace xmlpp {
namespace {

using iotest::FailureOf;

// The message parts of a failure, without its trace parts.
std::string MessageOf(const std::function<void()>& action) {
    const std::string text = FailureOf(action);
    const size_t trace = text.find("\n--tr:");
    return trace == std::string::npos ? text : text.substr(0, trace);
}

TEST(XmlWideTest, NamesAndValuesOutsideAsciiAreStoredAsUtf8AndReadBack) {
    const auto document = CreateDocument();
    const CXmlNode root = AddDocumentChildElementW(document, L"Zähler");
    const std::wstring name = L"naïve_名前";
    const std::wstring value = L"größe € 😀 <&>\"";
    root.SetAttributeW(name, value);
    root.AddChildElementW(L"κείμενο").AddTextW(L"текст 🙂");
    root.SetAttributeUInt64W(L"größe", 18446744073709551615ull);
    root.SetAttributeInt32W(L"über", -42);
    root.SetAttributeBoolW(L"fertig", true);
    const guid::guid_t id = guid::guid_t::Create();
    root.SetAttributeGuidW(L"kennung", id);

    EXPECT_EQ(root.GetAttribute(WideToUtf8(name)), WideToUtf8(value));
    EXPECT_EQ(root.GetAttributeW(name), value);
    EXPECT_EQ(root.GetNameW(), L"Zähler");
    EXPECT_TRUE(root.HasAttributeW(name));
    EXPECT_FALSE(root.HasAttributeW(L"fehlt"));
    EXPECT_EQ(root.GetAttributeUInt64W(L"größe"), 18446744073709551615ull);
    EXPECT_EQ(root.GetAttributeUInt64OrZeroW(L"größe"), 18446744073709551615ull);
    EXPECT_EQ(root.GetAttributeUInt64OrZeroW(L"fehlt"), 0u);
    EXPECT_EQ(root.GetAttributeInt32W(L"über"), -42);
    EXPECT_EQ(root.GetAttributeIntW(L"über"), -42);
    EXPECT_TRUE(root.GetAttributeBoolW(L"fertig"));
    EXPECT_EQ(root.GetAttributeGuidW(L"kennung"), id);
    EXPECT_EQ(root.GetChildW(L"κείμενο").GetTextW(), L"текст 🙂");
    EXPECT_FALSE(root.FindChildW(L"κείμενο").IsNull());
    EXPECT_TRUE(root.FindChildW(L"fehlt").IsNull());

    // The narrow failures come through unchanged.
    EXPECT_EQ(FailureOf([&] { root.GetAttributeW(L"fehlt"); }),
              "Attribute value is not specified. Attribute: [fehlt].");
    EXPECT_EQ(FailureOf([&] { root.GetChildW(L"fehlt"); }),
              "There is no node with the specified name: [fehlt].");

    // Outside judges read the same names and values.
    const std::string text = DocumentToString(document);
    EXPECT_TRUE(xmltest::XmllintAccepts(text));
    const std::string python = xmltest::PythonView(text);
    EXPECT_NE(python.find("'naïve_名前', 'größe € 😀 <&>\"'"), std::string::npos) << python;
    EXPECT_NE(python.find("'κείμενο' [] 'текст 🙂'"), std::string::npos) << python;
    EXPECT_EQ(DocumentToStringW(document), Utf8ToWide(text));
    EXPECT_EQ(root.ToStringW(), Utf8ToWide(text));
    EXPECT_EQ(DocumentToString(ParseXmlW(Utf8ToWide(text))), text);
}

TEST(XmlWideTest, ChildrenByNameAndClear) {
    const auto document = ParseXml("<a x=\"1\"><b>one</b>b<c/><b>two</b><!--b--></a>");
    const CXmlNode root(document, document->RootElement());
    std::vector<CXmlNode> found;
    root.GetChildrenByNameW(L"b", found);
    // A text "b" and a comment "b" are children named b as well: the search covers every kind
    // of node.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].GetTextW(), L"one");
    EXPECT_NE(found[1].GetNode()->ToText(), nullptr);
    EXPECT_EQ(found[2].GetTextW(), L"two");
    EXPECT_NE(found[3].GetNode()->ToComment(), nullptr);

    CXmlNode().Clear();
    root.Clear();
    EXPECT_EQ(root.GetOuterText(), "<a x=\"1\" />");
    EXPECT_EQ(root.GetAttributeW(L"x"), L"1");
    EXPECT_EQ(FailureOf([] { CXmlNode().ToStringW(); }), "XML node is null");
}

TEST(XmlWideTest, AppendChildCopyCopiesTheWholeSubtree) {
    const auto source = ParseXml("<src id=\"7\"><a k=\"v\"><b>text</b></a><!--note--></src>");
    const CXmlNode sourceRoot(source, source->RootElement());
    const auto target = CreateDocument();
    const CXmlNode targetRoot = AddDocumentChildElementW(target, L"dst");
    targetRoot.AddChildElementW(L"first");

    const CXmlNode copy = AppendChildCopy(targetRoot, sourceRoot);
    EXPECT_EQ(copy.GetDocument(), target);
    EXPECT_EQ(DocumentToString(target),
              "<dst><first /><src id=\"7\"><a k=\"v\"><b>text</b></a><!--note--></src></dst>");
    // Changes to the source stay in the source.
    sourceRoot.GetChild("a").SetAttribute("k", "changed");
    sourceRoot.GetChild("a").GetChild("b").AddText("more");
    sourceRoot.RemoveChild("a");
    EXPECT_EQ(copy.GetOuterText(), "<src id=\"7\"><a k=\"v\"><b>text</b></a><!--note--></src>");
    // The copy lives on after the source document is gone.
    const std::string before = DocumentToString(target);
    {
        const auto other = ParseXml("<x><y/></x>");
        AppendChildCopy(copy, CXmlNode(other, other->RootElement()));
    }
    EXPECT_EQ(DocumentToString(target),
              "<dst><first /><src id=\"7\"><a k=\"v\"><b>text</b></a><!--note--><x><y /></x></src></dst>");
    EXPECT_TRUE(xmltest::XmllintAccepts(DocumentToString(target)));
    EXPECT_EQ(xmltest::PythonView(DocumentToString(target)),
              "'dst' [] None\n'first' [] None\n'src' [('id', '7')] None\n'a' [('k', 'v')] None\n"
              "'b' [] 'text'\n'x' [] None\n'y' [] None\n");
    EXPECT_NE(before, DocumentToString(target));

    EXPECT_EQ(FailureOf([&] { AppendChildCopy(CXmlNode(), copy); }), "XML node is null");
    EXPECT_EQ(FailureOf([&] { AppendChildCopy(copy, CXmlNode()); }), "XML node is null");
    // TinyXML takes no document as a child.
    EXPECT_TRUE(AppendChildCopy(copy, CXmlNode(source)).IsNull());
}

TEST(XmlWideTest, DocumentLevelHelpers) {
    const auto document = ParseXml("<?xml version=\"1.0\"?><top><nested/></top><second/>");
    EXPECT_EQ(GetDocumentChildW(document, L"second").GetName(), "second");
    EXPECT_EQ(GetDocumentChildW(document, L"top").GetName(), "top");
    // Only the top level is searched.
    EXPECT_EQ(FailureOf([&] { GetDocumentChildW(document, L"nested"); }), "Can't get child with name nested");
    EXPECT_EQ(FailureOf([&] { GetDocumentChildW(xml_document_ptr_t(), L"top"); }),
              "Can't get child with name top");

    EXPECT_EQ(NodeFromDocument(document).GetNode(), document.get());
    EXPECT_EQ(FailureOf([] { NodeFromDocument(xml_document_ptr_t()); }),
              "Failed to convert document to node");
    EXPECT_EQ(FailureOf([] { AddDocumentChildElementW(xml_document_ptr_t(), L"Wurzel"); }),
              "Failed to create XML element [Wurzel]. Parent node is not specified.");
    AddDocumentChildElementW(document, L"third");
    EXPECT_EQ(DocumentToString(document), "<?xml version=\"1.0\" ?><top><nested /></top><second /><third />");
}

TEST(XmlWideTest, LoadDocumentFileTakesOnlyWholeDocuments) {
    const testsupport::TempDir dir("xmlwide");
    struct load_case_t {
        const char* what;
        std::string content;
        std::string root;  // empty: the load fails
    };
    const std::vector<load_case_t> cases = {
        {"well formed", "<?xml version=\"1.0\"?>\n<!-- c -->\n<root a=\"ä\"><x/></root>\n", "root"},
        {"white space after the root", "<root/>\n\t \n", "root"},
        {"text after the root", "<root/>tail", ""},
        {"a zero byte inside", std::string("<root>a\0b</root>", 16), ""},
        {"a zero byte after the root", std::string("<root/>\0<x/>", 12), ""},
        {"cut in the middle", "<root><x/>", ""},
        {"empty", "", ""},
    };
    for (const load_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.WriteFile("doc.xml", c.content);
        if (c.root.empty()) {
            EXPECT_EQ(MessageOf([&] { LoadDocumentFile(Utf8ToWide(path)); }),
                      "Cannot load file '" + path + "'");
        } else {
            const auto document = LoadDocumentFile(Utf8ToWide(path));
            EXPECT_EQ(document->RootElement()->ValueStr(), c.root);
        }
    }
    const std::string missing = dir / "nicht-da.xml";
    EXPECT_EQ(MessageOf([&] { LoadDocumentFile(Utf8ToWide(missing)); }),
              "Cannot load file '" + missing + "'");
    // A path outside ASCII reaches the file system as UTF-8.
    const std::string wide = dir.WriteFile("größe.xml", "<r/>");
    EXPECT_EQ(LoadDocumentFile(Utf8ToWide(wide))->RootElement()->ValueStr(), "r");
}

}  // namespace
}  // namespace xmlpp
