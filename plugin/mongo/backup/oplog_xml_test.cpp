// The XML forms of the queue's records: chunk statistics, result-file records and warnings, checked
// as text and read back by Python's XML parser.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "plugin/mongo/backup/chunk_stats.h"
#include "plugin/mongo/backup/mongo_oplog_backup.h"
#include "plugin/mongo/backup/result_file_info.h"
#include "tests/support/run_command.h"
#include "xml/xml_document.h"

namespace mongo::backup {
namespace {

// Python's reading of the text: the root's tag and attributes, then each child's, one line each,
// attributes in document order.
std::string PythonView(const std::string& xml) {
    // Prints two spaces per depth, the tag, then name=value pairs joined by spaces. The parser
    // decodes entities, so attribute values appear here unescaped.
    const auto result = testsupport::RunPython(R"(
import sys
import xml.etree.ElementTree as ET
def show(e, depth):
    print('  ' * depth + e.tag + ' ' + ' '.join('%s=%s' % kv for kv in e.attrib.items()))
    for c in e:
        show(c, depth + 1)
show(ET.fromstring(sys.stdin.read()), 0)
)",
                                               {}, xml);
    // gtest's ASSERT macros need a function returning void, so a failed run is recorded with
    // Python's error text and its output is still returned.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

TEST(OplogXml, ResultFileInfo) {
    // 4294967295 is the largest 32-bit value and would print as -1 if written signed. It stands
    // once as the ordinal and once as the seconds, so both halves are checked at their limit and a
    // swap would show.
    const SResultFileInfo info{"oplog_7.bson", SChunkStats{7, 123456, MakeTimestamp(1700000000, 4294967295u),
                                                           MakeTimestamp(4294967295u, 0)}};
    const std::string xml = info.ToXml();
    EXPECT_EQ(
        xml,
        "<ResultFileInfo Name=\"oplog_7.bson\"><ChunkStats Index=\"7\" Size=\"123456\"><BeginTimestamp "
        "Seconds=\"1700000000\" Ordinal=\"4294967295\" /><EndTimestamp Seconds=\"4294967295\" Ordinal=\"0\" "
        "/></ChunkStats></ResultFileInfo>");
    EXPECT_EQ(PythonView(xml),
              "ResultFileInfo Name=oplog_7.bson\n"
              "  ChunkStats Index=7 Size=123456\n"
              "    BeginTimestamp Seconds=1700000000 Ordinal=4294967295\n"
              "    EndTimestamp Seconds=4294967295 Ordinal=0\n");
}

TEST(OplogXml, NamesAreEscaped) {
    const SResultFileInfo info{"dir/a&b\"<c>.bson", SChunkStats{}};
    // The comparison uses the decoded name, so it does not depend on which entities the writer
    // chose. An unescaped quote or less-than sign would make the parser fail. The default chunk
    // statistics that follow are left out of the match.
    EXPECT_THAT(PythonView(info.ToXml()), ::testing::StartsWith("ResultFileInfo Name=dir/a&b\"<c>.bson\n"));
}

TEST(OplogXml, ChunkStatsIntoAnElement) {
    const xmlpp::CXmlDocument document;
    // The index is the largest unsigned 64-bit value, which must not pass through a signed or
    // narrower type. The caller chooses the element's name, here "Chunk"; ToXml only fills it.
    const SChunkStats stats{18446744073709551615u, 0, MakeTimestamp(5, 7), MakeTimestamp(6, 8)};
    stats.ToXml(document.AddRootElement("Chunk"));
    EXPECT_EQ(document.ToString(false),
              "<Chunk Index=\"18446744073709551615\" Size=\"0\"><BeginTimestamp Seconds=\"5\" Ordinal=\"7\" "
              "/><EndTimestamp Seconds=\"6\" Ordinal=\"8\" /></Chunk>");
}

TEST(OplogXml, MissingStartWarning) {
    // The two timestamps differ only in the increment: the message must show both, in the order
    // expected then found, while the child element carries the found one, ordinal 2.
    const CMongoOplogBackup::SMissingStartTmWarning warning(MakeTimestamp(1000, 1), MakeTimestamp(1000, 2));
    const std::string xml = warning.ToXmlString();
    EXPECT_EQ(
        xml,
        "<OplogWarning Kind=\"2\" Message=\"Begin timestamp inconsistency - expected [secs [1000] inc [1]] "
        "found [secs [1000] inc [2]]\"><ActualBeginTimestamp Seconds=\"1000\" Ordinal=\"2\" "
        "/></OplogWarning>");
    EXPECT_EQ(
        PythonView(xml),
        "OplogWarning Kind=2 Message=Begin timestamp inconsistency - expected [secs [1000] inc [1]] found "
        "[secs [1000] inc [2]]\n"
        "  ActualBeginTimestamp Seconds=1000 Ordinal=2\n");
}

TEST(OplogXml, PlainWarningHasKindAndMessageOnly) {
    // A negative kind keeps its sign, and without children the root closes itself.
    const CMongoOplogBackup::SWarning warning(-3, "a <b>");
    EXPECT_EQ(warning.ToXmlString(), "<OplogWarning Kind=\"-3\" Message=\"a &lt;b&gt;\" />");
}

}  // namespace
}  // namespace mongo::backup
