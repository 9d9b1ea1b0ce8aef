#include "xml/xml_parse.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "core/exc/exc_base.h"
#include "core/exc/runtime_exc.h"
#include "io/testing/failure_of.h"
#include "xml/testing/repeat_text.h"
#include "xml/xml_nesting.h"
#include "xml/xml_print.h"

namespace xmlpp {
namespace {

using iotest::FailureOf;
const std::string kParsedWithoutFailure = "(no failure)";

std::string ParseFailure(const std::string& text) {
    return FailureOf([&] { ParseXml(text); });
}

std::string Expected(const std::string& description, int id, const std::string& source) {
    return "XML error: [" + description + "]. Error code: [" + std::to_string(id) +
           "].\n--tr:Failed to parse XML content. Source content: [" + source + "].";
}

// what() is a C string: a source holding a zero byte shows up to it.
std::string ExpectedUpToZero(const std::string& description, int id, const std::string& sourceBeforeZero) {
    const std::string full = Expected(description, id, sourceBeforeZero);
    return full.substr(0, full.size() - 2);
}

TEST(XmlParseTest, ErrorsCarryTheIdAndTheSource) {
    struct Case {
        std::string text;
        std::string description;
        int id;
    };
    const Case cases[] = {
        {"", "Error document empty.", 13},
        {"   \n", "Error document empty.", 13},
        {"not xml", "Error document empty.", 13},
        {"<a", "Failed to read Element name", 5},
        {"<a b=\"1\"/", "Error: empty tag.", 8},
        {"<a>text", "Error reading Element value.", 6},
        {"<a><b></a>", "Error reading end tag.", 9},
        {"<a></a", "Error reading end tag.", 9},
        {"<a x='1' x='2'/>", "Error parsing Element.", 4},
        {"<a><![CDATA[x", "Error reading Element value.", 6},
        {"<a b=\"1", "Error parsing Element.", 4},
        {"<a b/>", "Error reading Attributes.", 7},
        // TinyXML reads these top-level nodes to the end of the text without an error of its own.
        {"<", "Error parsing Unknown.", 10},
        {"<a/><!DOCTYPE x", "Error parsing Unknown.", 10},
        {"<?xml version=\"1.0\"", "Error parsing Declaration.", 12},
        {"<a/><!-- c", "Error parsing Comment.", 11},
        {"<a/><!-- c ->", "Error parsing Comment.", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseFailure(c.text), Expected(c.description, c.id, c.text));
    }
}

TEST(XmlParseTest, TheFailureIsAnExceptionOfTheBaseClass) {
    try {
        ParseXml("");
        FAIL() << "no failure";
    } catch (const exc::runtime_exc_t&) {
        FAIL() << "a parse error is not a runtime failure";
    } catch (const exc::exc_base_t& e) {
        EXPECT_EQ(e.GetUserText(), "XML error: [Error document empty.]. Error code: [13].");
    }
}

TEST(XmlParseTest, LongSourcesAreShortenedInTheTrace) {
    const std::string source200 = "<" + std::string(199, 'a');
    EXPECT_EQ(ParseFailure(source200),
              Expected("Failed to read Element name", 5, source200.substr(0, 128) + "..., length: 200"));

    const std::string text(129, 'x');
    EXPECT_EQ(ShortenForMessage(text.substr(0, 128)), text.substr(0, 128));
    EXPECT_EQ(ShortenForMessage(text), text.substr(0, 128) + "..., length: 129");
    EXPECT_EQ(ShortenForMessage(""), "");
}

// Whatever the cut, what is left of a document never parses: TinyXML keeps the root and the
// complete children of a cut text, and a caller must not act on them.
TEST(XmlParseTest, EveryCutOfADocumentFails) {
    const std::string full =
        "<?xml version=\"1.0\"?><PQXCommandArgs><Item key=\"host\" type=\"EString\" value=\"db\"/>"
        "<Item key=\"tlsEnabled\" type=\"EBoolean\" value=\"true\"></Item><!-- c --><Item key=\"x\" "
        "type=\"EString\" value=\"&lt;&amp;&#x09;\"><![CDATA[cd]]>text</Item></PQXCommandArgs>";
    ASSERT_EQ(ParseFailure(full), kParsedWithoutFailure);
    ASSERT_EQ(ParseFailure(full + " \n\t"), kParsedWithoutFailure);
    // A cut right after the declaration leaves a complete document without a root.
    const size_t declarationEnd = full.find("?>") + 2;
    for (size_t length = 0; length < full.size(); ++length) {
        if (length == declarationEnd) continue;

        const xml_parse_result_t result = TryParseXml(full.substr(0, length));
        EXPECT_TRUE(result.Failed()) << "cut at " << length << ": " << full.substr(0, length);
    }
}

TEST(XmlParseTest, TextTinyXmlWouldLeaveUnreadFails) {
    struct Case {
        std::string text;
        std::string failure;
    };
    const Case cases[] = {
        {std::string("<a/>\0<b/>", 9),
         ExpectedUpToZero("Error null (0) or unexpected EOF found in input stream.", 14, "<a/>")},
        {"<a></a>junk<b/>",
         Expected("Unexpected content after the last node at byte 7", 1, "<a></a>junk<b/>")},
        {"<a/>  <!-- c --> text",
         Expected("Unexpected content after the last node at byte 17", 1, "<a/>  <!-- c --> text")},
        {"<?xml version='1.0'?>x",
         Expected("Unexpected content after the last node at byte 21", 1, "<?xml version='1.0'?>x")},
        {"<a/>]]>", Expected("Unexpected content after the last node at byte 4", 1, "<a/>]]>")},
        // TinyXML gives up at a declaration's attribute it cannot read and returns as if the text
        // ended there: the root after it is never read.
        {"<?xml version><a/>",
         Expected("TinyXML stopped reading at byte 13, at an attribute of a declaration it cannot read", 19,
                  "<?xml version><a/>")},
        {"<?xml version='1.0' encoding=ut\"f8?><a/>",
         Expected("TinyXML stopped reading at byte 31, at an attribute of a declaration it cannot read", 19,
                  "<?xml version='1.0' encoding=ut\"f8?><a/>")},
        {"<a/>\n<?xml standalone ?>",
         Expected("TinyXML stopped reading at byte 22, at an attribute of a declaration it cannot read", 19,
                  "<a/>\n<?xml standalone ?>")},
        // Several top-level nodes and trailing white space are TinyXML's own reading.
        {"<a/><b/>", kParsedWithoutFailure},
        {"<a/> <!-- c --> <?pi x?>\n", kParsedWithoutFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseFailure(c.text), c.failure);
    }
}

// TinyXML compares each attribute of an element with all read before it: an element with more than
// the bound is refused before TinyXML reads it, naming the element, where it is and how many it has.
TEST(XmlParseTest, ElementsWithTooManyAttributesAreRefusedBeforeTinyXmlReadsThem) {
    const auto withAttributes = [](size_t count) {
        std::string tag = "<item";
        for (size_t i = 0; i < count; ++i)
            tag += " a" + std::to_string(i) + "='1'";
        return tag + "/>";
    };
    const std::string limit = std::to_string(kMaxXmlAttributes);
    struct Case {
        const char* name;
        std::string text;
        std::string description;  // empty when the text parses
    };
    const Case cases[] = {
        {"at the bound", "<r>" + withAttributes(kMaxXmlAttributes) + "</r>", ""},
        {"many elements at the bound",
         "<r>" + xmltest::RepeatText(withAttributes(kMaxXmlAttributes), 3) + "</r>", ""},
        {"one more", "<r>" + withAttributes(kMaxXmlAttributes + 1) + "</r>",
         "Element 'item' (at byte 3) has " + std::to_string(kMaxXmlAttributes + 1) +
             " attributes, more than " + limit},
        // What a host could send: the whole count is named, and the text is not left to TinyXML's
        // quadratic search.
        {"forty thousand", withAttributes(40000),
         "Element 'item' (at byte 0) has 40000 attributes, more than " + limit},
        // Duplicates count: TinyXML compares them before it fails on one.
        {"duplicates", "<r " + xmltest::RepeatText("a='1' ", kMaxXmlAttributes + 1) + "/>",
         "Element 'r' (at byte 0) has " + std::to_string(kMaxXmlAttributes + 1) + " attributes, more than " +
             limit},
        // Markup that TinyXML does not take for an element's attributes does not count.
        {"in a comment", "<r><!-- " + withAttributes(1000) + " --></r>", ""},
        {"in text", "<r>" + xmltest::RepeatText("a='1' ", 1000) + "</r>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xml_parse_result_t result = TryParseXml(c.text);
        if (c.description.empty()) {
            EXPECT_FALSE(result.Failed()) << XmlErrorText(result);
            EXPECT_EQ(FailureOf([&] { CheckXml(c.text); }), kParsedWithoutFailure);
            continue;
        }
        EXPECT_EQ(result.errorId, EXmlTooManyAttributes);
        EXPECT_EQ(result.errorDescription, c.description);
        EXPECT_EQ(result.document->FirstChild(), nullptr);
        const std::string failure = Expected(c.description, EXmlTooManyAttributes, ShortenForMessage(c.text));
        EXPECT_EQ(ParseFailure(c.text), failure);
        EXPECT_EQ(FailureOf([&] { CheckXml(c.text); }), failure);
    }
}

TEST(XmlParseTest, TryParseKeepsWhatTinyXmlBuilt) {
    const xml_parse_result_t result = TryParseXml("<a><b x=\"1\"/><c");
    ASSERT_TRUE(result.Failed());
    EXPECT_EQ(result.errorId, EXmlReadingElementName);
    EXPECT_EQ(XmlErrorText(result), "XML error: [Failed to read Element name]. Error code: [5].");
    ASSERT_TRUE(result.document);
    EXPECT_EQ(DocumentToString(result.document), "<a><b x=\"1\" /><c /></a>");
}

TEST(XmlParseTest, CheckXmlFailsOnlyForAnEmptyDocument) {
    struct Case {
        std::string text;
        std::string failure;
    };
    const Case cases[] = {
        {"", Expected("Error document empty.", 13, "")},
        {"  ", Expected("Error document empty.", 13, "  ")},
        {"plain text", Expected("Error document empty.", 13, "plain text")},
        {"<a><b></a>", kParsedWithoutFailure},
        {"<a>text", kParsedWithoutFailure},
        {"<a", kParsedWithoutFailure},
        {"<a/>junk", kParsedWithoutFailure},
        {"<a x='1' x='2'/>", kParsedWithoutFailure},
        {"<a/>", kParsedWithoutFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FailureOf([&] { CheckXml(c.text); }), c.failure);
    }
}

// TinyXML recurses once a level of elements: a text nested deeper than it may go is refused
// before it reads a byte, by ParseXml, TryParseXml and CheckXml alike; markup that TinyXML does
// not take for elements does not count.
TEST(XmlParseTest, TextsNestedTooDeepAreRefusedBeforeTinyXmlReadsThem) {
    struct Case {
        const char* name;
        std::string text;
        size_t at;  // byte of the element that passes the limit, 0 when the text passes
    };
    const std::string deepest =
        xmltest::RepeatText("<a>", kMaxXmlNesting) + xmltest::RepeatText("</a>", kMaxXmlNesting);
    const Case cases[] = {
        {"deep arguments", "<PQXCommandArgs>" + xmltest::RepeatText("<a>", 200000),
         16 + 3 * (kMaxXmlNesting - 1)},
        {"closed",
         xmltest::RepeatText("<b x='1'>", kMaxXmlNesting + 1) +
             xmltest::RepeatText("</b>", kMaxXmlNesting + 1),
         9 * kMaxXmlNesting},
        {"empty-element tags do not nest", "<r>" + xmltest::RepeatText("<a/>", 100000) + "</r>", 0},
        {"deepest allowed", deepest, 0},
        {"in a comment", "<r><!--" + xmltest::RepeatText("<a>", 100000) + "--></r>", 0},
        {"in CDATA", "<r><![CDATA[" + xmltest::RepeatText("<a>", 100000) + "]]></r>", 0},
        {"in an attribute value", "<r x='" + xmltest::RepeatText("<a>", 100000) + "'/>", 0},
        {"in an entity", "<r>&#" + xmltest::RepeatText("<a>", 100000) + "#1;</r>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string description = "Elements nest deeper than " + std::to_string(kMaxXmlNesting) +
                                        " levels (at byte " + std::to_string(c.at) + ")";
        const std::string failure =
            c.at == 0 ? kParsedWithoutFailure : Expected(description, 17, ShortenForMessage(c.text));
        EXPECT_EQ(ParseFailure(c.text), failure);
        EXPECT_EQ(FailureOf([&] { CheckXml(c.text); }), failure);
        const xml_parse_result_t result = TryParseXml(c.text);
        if (c.at != 0) {
            EXPECT_EQ(result.errorId, EXmlNestedTooDeep);
            EXPECT_EQ(result.errorDescription, description);
            EXPECT_EQ(result.document->FirstChild(), nullptr);
        }
    }
}

// In UTF-8 mode TinyXML steps over the bytes a lead byte claims without looking for the end of
// the text; it must not read on past the text's end (here past a zero byte, into what follows).
TEST(XmlParseTest, ALeadByteAtTheEndDoesNotTakeTinyXmlPastTheText) {
    const std::string text = std::string("<?xml version=\"1.0\"?><a>x\xE0") + '\0' + "<b><c/></b></a>";
    const xml_parse_result_t result = TryParseXml(text);
    EXPECT_TRUE(result.Failed());
    const std::string tree = DocumentToString(result.document);
    EXPECT_EQ(tree.find("<c"), std::string::npos) << tree;
    EXPECT_EQ(tree.find('b'), std::string::npos) << tree;
}

TEST(XmlParseTest, ParsedTextsReadAsTinyXmlReadsThem) {
    const auto document = ParseXml(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r "
        "a=\"&lt;&amp;&gt;&quot;&apos;&#x41;&#66;\">"
        "\xC3\xA9</r>");
    const TiXmlElement* root = document->RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(*root->Attribute(std::string("a")), "<&>\"'AB");
    EXPECT_STREQ(root->GetText(), "\xC3\xA9");
}

}  // namespace
}  // namespace xmlpp
