/*
 * Exercises saving and loading against real files in temporary directories. Saved text is compared
 * with ToString, then judged by xmllint, by a reload and by Python, so a mistake shared by printer
 * and parser would not go unnoticed. The failure cases check that the cause comes first and the
 * file-level trace with the path comes last.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "io/testing/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "xml/testing/repeat_text.h"
#include "xml/testing/xml_oracles.h"
#include "xml/xml_document.h"
#include "xml/xml_nesting.h"
#include "xml/xml_parse.h"

namespace xmlpp {
namespace {

using iotest::FailureOf;

// An attribute with markup characters and quotes makes the round trip depend on correct escaping.
CXmlDocument Sample() {
    CXmlDocument document("1.0", "UTF-8", "");
    const CXmlNode root = document.AddRootElement("stats");
    root.SetAttributeUInt64("chunks", 3);
    const CXmlNode chunk = root.AddChild("chunk");
    chunk.SetAttribute("file", "oplog_1.bson");
    chunk.SetAttribute("note", "<a & \"b\">");
    return document;
}

TEST(XmlDocumentFilesTest, SaveReplacesALongerFileAndLoadReadsItBack) {
    const testsupport::TempDir dir("xmldoc");
    // The old content is far longer than the saved text, so leftover bytes at the end would be
    // caught.
    const std::string path = dir.WriteFile("doc.xml", std::string(4096, 'z'));
    const CXmlDocument document = Sample();
    // Friendly goes first: the compact text is shorter, so the second save has to shrink the file
    // again.
    for (bool friendly : {true, false}) {
        document.SaveToFile(path, friendly);
        EXPECT_EQ(testsupport::ReadFile(path), document.ToString(friendly));
        EXPECT_TRUE(xmltest::XmllintAccepts(testsupport::ReadFile(path)));
        // Both forms reload to the same compact text, because indentation between elements is not
        // kept as content.
        EXPECT_EQ(CXmlDocument::LoadFromFile(path).ToString(false), document.ToString(false));
    }
    const auto python = testsupport::RunPython(
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "print(root.tag, root.get('chunks'), root[0].get('note'))\n",
        {path});
    EXPECT_EQ(python.out, "stats 3 <a & \"b\">\n") << python.err;
}

TEST(XmlDocumentFilesTest, ANewFileGetsTheModeLessTheUmask) {
    const testsupport::TempDir dir("xmldoc");
    const std::string path = dir / "new.xml";
    // umask can be read only by setting it, so it is set to 0 and restored at once, before the
    // file is created.
    const mode_t mask = umask(0);
    umask(mask);
    Sample().SaveToFile(path, false);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // With a mask of 022, for example, 0666 becomes 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(XmlDocumentFilesTest, Failures) {
    const testsupport::TempDir dir("xmldoc");
    const std::string missing = dir / "missing.xml";
    const std::string loadFailure = FailureOf([&] { CXmlDocument::LoadFromFile(missing); });
    EXPECT_NE(loadFailure.find("POSIX: Failed to open file [" + missing + "]."), std::string::npos)
        << loadFailure;
    EXPECT_NE(loadFailure.find("\n--tr:CXmlDocument: Failed to load from file [" + missing + "]."),
              std::string::npos)
        << loadFailure;

    const std::string empty = dir.WriteFile("empty.xml", "");
    EXPECT_EQ(
        FailureOf([&] { CXmlDocument::LoadFromFile(empty); }),
        "XML error: [Error document empty.]. Error code: [13].\n--tr:Failed to parse XML content. Source "
        "content: [].\n--tr:CXmlDocument: Failed to load from file [" +
            empty + "].");

    // The declaration takes 39 characters and the root's start tag 18, so a cut at 60 ends inside
    // the chunk tag, after "<ch".
    const std::string cut = dir.WriteFile("cut.xml", Sample().ToString(false).substr(0, 60));
    const std::string cutFailure = FailureOf([&] { CXmlDocument::LoadFromFile(cut); });
    EXPECT_EQ(cutFailure.rfind("XML error: [", 0), 0u) << cutFailure;

    // A file nested deeper than TinyXML may recurse is refused before TinyXML reads it.
    const std::string deepText = xmltest::RepeatText("<a>", 100000);
    const std::string deep = dir.WriteFile("deep.xml", deepText);
    // Each "<a>" is three bytes, so the first tag beyond the limit starts at byte 3 *
    // kMaxXmlNesting, counted from 0.
    EXPECT_EQ(FailureOf([&] { CXmlDocument::LoadFromFile(deep); }),
              "XML error: [Elements nest deeper than " + std::to_string(kMaxXmlNesting) +
                  " levels (at byte " + std::to_string(3 * kMaxXmlNesting) +
                  ")]. Error code: [17].\n--tr:Failed to parse XML content. Source content: [" +
                  ShortenForMessage(deepText) + "].\n--tr:CXmlDocument: Failed to load from file [" + deep +
                  "].");

    // Saving creates a missing file but not its missing folders.
    const std::string noFolder = dir / "no/such/folder.xml";
    const std::string saveFailure = FailureOf([&] { Sample().SaveToFile(noFolder, true); });
    EXPECT_NE(saveFailure.find("POSIX: Failed to create or open file [" + noFolder + "]."), std::string::npos)
        << saveFailure;
    EXPECT_NE(saveFailure.find("\n--tr:CXmlDocument: Failed to save to file [" + noFolder + "]."),
              std::string::npos)
        << saveFailure;
}

}  // namespace
}  // namespace xmlpp
