// The nesting scan against TinyXML itself: for every text the scan's depth is at least that of the
// tree TinyXML builds, and the same when TinyXML reads the text without an error.
#include "xml/xml_nesting.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

#include "xml/testing/repeat_text.h"
#include "xml/testing/xml_mutator.h"

namespace xmlpp {
namespace {

struct tinyxml_view_t {
    size_t depth = 0;
    bool error = false;
    size_t attributes = 0;           // the most on one element
    bool endsInDeclaration = false;  // the last top-level node is a declaration
};

// What TinyXML makes of the text: the depth of its tree in elements, walked without recursion,
// the most attributes on one element, and whether it reported an error. It reads a copy that ends in zero
// bytes, as the parse of this layer hands it, so that a lead byte at the end does not take it past the text.
tinyxml_view_t ReadWithTinyXml(const std::string& text) {
    std::string buffer(text.c_str());
    buffer.append(3, '\0');
    TiXmlDocument document;
    document.Parse(buffer.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    tinyxml_view_t view;
    view.error = document.Error();
    view.endsInDeclaration =
        document.LastChild() != nullptr && document.LastChild()->ToDeclaration() != nullptr;
    std::vector<std::pair<const TiXmlNode*, size_t>> pending{{&document, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        const size_t here = depth + (node->ToElement() != nullptr ? 1 : 0);
        view.depth = std::max(view.depth, here);
        if (const TiXmlElement* element = node->ToElement()) {
            size_t attributes = 0;
            for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next())
                ++attributes;
            view.attributes = std::max(view.attributes, attributes);
        }
        for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling())
            pending.emplace_back(child, here);
    }
    return view;
}

// A body that reads differently in the two modes: in UTF-8 mode the lead byte 0xE0 takes the
// quote that closes the attribute and the '>' after it, so <s> is part of the value and <t/> a child
// of <r>; otherwise <s> opens, <t/> sits in it and the end tag of <r> does not match.
const std::string kUtf8Body = "<r a=\"\xE0\"><s>\"><t/></r>";

TEST(XmlNestingTest, DepthAsTinyXmlReadsTheText) {
    struct Case {
        const char* name;
        std::string text;
        size_t depth;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"not xml", "text only", 0},
        {"lone root", "<a/>", 1},
        {"siblings and children", "<a><b/><c><d/></c><e></e></a>", 3},
        {"second top-level element", "<a/><b><c/></b>", 2},
        {"markup in a comment", "<a><!-- <b><c> --><d/></a>", 2},
        {"markup in CDATA", "<a><![CDATA[<b><c>]]><d/></a>", 2},
        {"instruction ends at its first '>'", "<a><?pi <b> ?><c/></a>", 2},
        {"doctype ends at its first '>'", "<!DOCTYPE a [<!ELEMENT a ANY>]><a><b/></a>", 0},
        {"quoted '>' in a declaration", "<?xml version='1.0>' ?><a><b/></a>", 2},
        {"quotes around other words of a declaration hide nothing", "<?xml version='1' x='>'?><a/>", 0},
        {"markup in attribute values", "<a x='<b>' y=\"</a><c>\"><d/></a>", 2},
        {"unquoted attribute value", "<a x=1><b/></a>", 2},
        {"empty-element tags with attributes", "<a><b x='1' /><c/></a>", 2},
        {"white space in an end tag", "<a><b></b\n ></a>", 2},
        {"element inside text", "<a>x<b>y<c>z</c></b></a>", 3},
        {"not an element after '<'", "<a><1><b/></a>", 2},
        {"end tag at the top level", "</x><a/>", 1},
        {"text at the top level ends the document", "<a/>text<b><c/></b>", 1},
        {"decimal entity runs to the next ';'", "<a>&#1<b>#1;<c/></a>", 2},
        {"hex entity runs to the next ';'", "<a>&#x<b><c>x41;<d/></a>", 2},
        {"entity in a value", "<a x='&#1'/>#1;<b>'><c/></a>", 2},
        {"unreadable entity ends the reading", "<a>&#x4G;<b><c/></b></a>", 1},
        {"entity without ';'", "<a><b>&#12<c/></b></a>", 2},
        {"named entities", "<a x='&quot;&apos;'>&lt;b&gt;<c/></a>", 2},
        {"unclosed element", "<a><b><c>", 3},
        {"element without a name end", "<a><b", 2},
        {"mismatched end tag", "<a><b></a><c><d/></c>", 2},
        {"unterminated comment", "<a><!-- <b>", 1},
        {"not UTF-8", kUtf8Body, 3},
        {"byte-order mark", "\xEF\xBB\xBF" + kUtf8Body, 2},
        {"declaration without encoding", "<?xml version='1.0'?>" + kUtf8Body, 2},
        {"UTF-8 declaration", "<?xml version='1.0' encoding='utf-8'?>" + kUtf8Body, 2},
        {"UTF8 declaration", "<?xml version='1.0' encoding='UTF8'?>" + kUtf8Body, 2},
        {"encoding spelled with an entity", "<?xml version='1.0' encoding='&#85;TF-8'?>" + kUtf8Body, 2},
        {"other encoding", "<?xml version='1.0' encoding='ISO-8859-1'?>" + kUtf8Body, 3},
        {"the first declaration decides", "<?xml encoding='latin1'?><?xml version='1.0'?>" + kUtf8Body, 3},
        {"a comment before the declaration", "<!-- c --><?xml version='1.0'?>" + kUtf8Body, 2},
        {"lead byte at the end", "<?xml version='1.0'?><a><b>\xE0", 2},
        {"byte-order mark as white space", "\xEF\xBB\xBF<a>\xEF\xBB\xBF<b/>\xEF\xBF\xBE</a>", 2},
        {"text after a zero byte", std::string("<a><b/>\0<c><d/></c></a>", 23), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xml_nesting_t nesting = MeasureXmlNesting(c.text, SIZE_MAX);
        EXPECT_EQ(nesting.depth, c.depth);
        const tinyxml_view_t tinyxml = ReadWithTinyXml(c.text);
        EXPECT_GE(nesting.depth, tinyxml.depth);
        EXPECT_GE(nesting.attributes, tinyxml.attributes);
        if (!tinyxml.error) {
            EXPECT_EQ(nesting.depth, tinyxml.depth);
            EXPECT_EQ(nesting.attributes, tinyxml.attributes);
        }
    }
}

TEST(XmlNestingTest, ReportsTheElementThatPassesTheLimit) {
    const std::string deep = xmltest::RepeatText("<a>", kMaxXmlNesting + 10);
    const xml_nesting_t passed = MeasureXmlNesting(deep);
    EXPECT_EQ(passed.depth, kMaxXmlNesting + 1);
    EXPECT_EQ(passed.deepestAt, 3 * kMaxXmlNesting);

    const std::string atLimit =
        xmltest::RepeatText("<a>", kMaxXmlNesting) + xmltest::RepeatText("</a>", kMaxXmlNesting);
    EXPECT_EQ(MeasureXmlNesting(atLimit).depth, kMaxXmlNesting);
    EXPECT_FALSE(ReadWithTinyXml(atLimit).error);

    const xml_nesting_t first = MeasureXmlNesting("<r><a><b/></a><c><d><e/></d></c></r>", 2);
    EXPECT_EQ(first.depth, 3u);
    EXPECT_EQ(first.deepestAt, 6u);
}

// No recursion: a text nested far deeper than any stack allows is measured whole.
TEST(XmlNestingTest, MeasuresAnyDepthWithoutRecursion) {
    const size_t levels = 200000;
    const xml_nesting_t nesting =
        MeasureXmlNesting("<x>" + xmltest::RepeatText("<a b='>'><!--<c>-->", levels), SIZE_MAX);
    EXPECT_EQ(nesting.depth, levels + 1);
}

TEST(XmlNestingTest, MutatedTextsNeverNestDeeperThanMeasured) {
    const std::vector<std::string> seeds = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"2\">\n  <item key=\"a\" "
        "value=\"&lt;1&gt;\"/>\n  <!-- note <x> -->\n  <text>some &amp; text &#65;</text>\n  "
        "<data><![CDATA[raw <bytes>]]></data>\n  <g><h><i x='\xC3\xA9'>\xE2\x82\xAC</i></h></g>\n</config>\n",
        "<PQXCommandArgs><Item key=\"host\" type=\"EString\" value=\"db\"/><Item key=\"n\" type=\"EPqxArgs\" "
        "value=\"<PQXCommandArgs><Item key=~=a~= type=~=EString~= value=~=1~=/></PQXCommandArgs>\"/>"
        "</PQXCommandArgs>",
        "\xEF\xBB\xBF<a><b x=\"\xE0\">\"<c/></b><?pi <d> ?><!DOCTYPE e><f>&#x41;<g/>&#12;</f></a>",
        kUtf8Body,
        "<?xml version='1.0' standalone=\"yes\"?>\n<?xml encoding=UTF-8 ?><r a=1 b='2' c=\"3\"><s x='1' "
        "y='2'/></r>",
    };
    const uint64_t seed = xmltest::FuzzSeed();
    SCOPED_TRACE("ZU_FUZZ_SEED=" + std::to_string(seed));
    xmltest::xml_mutator_t mutator(seed);
    const uint64_t mutants = xmltest::RunFuzzLoop([&](uint64_t i) {
        const std::string text = mutator.Mutate(seeds[i % seeds.size()]);
        const xml_nesting_t nesting = MeasureXmlNesting(text, SIZE_MAX);
        const tinyxml_view_t tinyxml = ReadWithTinyXml(text);
        ASSERT_GE(nesting.depth, tinyxml.depth) << "[" << text << "]";
        ASSERT_GE(nesting.attributes, tinyxml.attributes) << "[" << text << "]";
        if (!tinyxml.error) {
            ASSERT_EQ(nesting.depth, tinyxml.depth) << "[" << text << "]";
            ASSERT_EQ(nesting.attributes, tinyxml.attributes) << "[" << text << "]";
        }
        // TinyXML gives up without an error only on a declaration, its last node then.
        if (nesting.abandonedAt != std::string::npos) {
            ASSERT_FALSE(tinyxml.error) << "[" << text << "]";
            ASSERT_TRUE(tinyxml.endsInDeclaration) << "[" << text << "]";
        }
    });
    EXPECT_GT(mutants, 0u);
}

}  // namespace
}  // namespace xmlpp
