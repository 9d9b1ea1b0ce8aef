// A random-mutation fuzz loop over the parser, the tree walk and the printers: whatever the
// text, they must neither crash nor trip a sanitizer. Set ZU_FUZZ_SECONDS for a longer run.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "xml/testing/xml_mutator.h"
#include "xml/xml_document.h"
#include "xml/xml_parse.h"
#include "xml/xml_print.h"

namespace xmlpp {
namespace {

// Everything a reader does with a parsed tree; failures are expected, crashes are not.
void Walk(const CXmlNode& node, int depth) {
    if (depth > 64) return;
    try {
        node.GetName();
        node.GetOuterText();
        node.GetInnerText();
        if (node.IsElement()) {
            node.GetText();
            for (const auto& [name, value] : node.GetAttributes()) {
                std::string out;
                node.TryGetAttribute(name, out);
                bool flag = false;
                node.TryGetAttributeBool(name, flag);
                int number = 0;
                node.TryGetAttributeInt32(name, number);
                node.GetAttributeInt(name);
                node.GetAttributeUInt64FromText(name);
                try {
                    node.GetAttributeUInt64(name);
                } catch (const std::exception&) {
                }
                try {
                    node.GetAttributeGuid(name);
                } catch (const std::exception&) {
                }
                try {
                    node.GetAttributeBytes(name);
                } catch (const std::exception&) {
                }
            }
        }
        std::vector<CXmlNode> children;
        node.GetChildren(children);
        for (const CXmlNode& child : children)
            Walk(child, depth + 1);
    } catch (const std::exception&) {
    }
}

bool HasDeclaration(const CXmlDocument& document) {
    for (const CXmlNode& child : document.GetDocumentNode().GetChildList()) {
        if (child.GetNode()->ToDeclaration() != nullptr) return true;
    }
    return false;
}

const std::vector<std::string> kSeeds = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"2\">\n  <item key=\"a\" "
    "value=\"&lt;1&gt;\" "
    "flag=\"true\" n=\"-12\"/>\n  <!-- note -->\n  <text>some &amp; text</text>\n  "
    "<data><![CDATA[raw <bytes>]]></data>\n  <g id=\"{01234567-89ab-cdef-0123-456789abcdef}\" b=\"YQD/\"/>\n"
    "</config>\n",
    "<PQXCommandArgs><Item key=\"host\" type=\"EString\" value=\"db\"/><Item key=\"list\" "
    "type=\"EStringArray\" "
    "value=\"a~nb~n\"/></PQXCommandArgs>",
    "<a><b><c><d>deep</d></c></b></a>",
};

TEST(XmlFuzzTest, MutatedTextsNeverCrashTheReaders) {
    const uint64_t seed = xmltest::FuzzSeed();
    SCOPED_TRACE("ZU_FUZZ_SEED=" + std::to_string(seed));
    xmltest::xml_mutator_t mutator(seed);
    const uint64_t iterations = xmltest::RunFuzzLoop([&](uint64_t) {
        const std::string text = mutator.Mutate(kSeeds[mutator.Below(static_cast<int>(kSeeds.size()))]);
        try {
            CheckXml(text);
        } catch (const std::exception&) {
        }
        const xml_parse_result_t result = TryParseXml(text);
        Walk(CXmlNode(result.document), 0);
        DocumentToFriendlyString(result.document);
        if (result.Failed()) {
            EXPECT_THROW(CXmlDocument{text}, std::exception);
            return;
        }
        const CXmlDocument document(text);
        // What the printer writes of an accepted text is read again. Not for declarations: TinyXML
        // reads their values leniently and prints them as they are, and it reads a document
        // declared as UTF-8 by the lengths its lead bytes announce, so a stray lead byte would
        // swallow the quote after it.
        if (HasDeclaration(document)) return;
        const std::string printed = document.ToString(false);
        const xml_parse_result_t again = TryParseXml(printed);
        ASSERT_FALSE(again.Failed()) << XmlErrorText(again) << "\nread: [" << text << "]\nprinted: ["
                                     << printed << "]";
    });
    EXPECT_GT(iterations, 0u);
}

}  // namespace
}  // namespace xmlpp
