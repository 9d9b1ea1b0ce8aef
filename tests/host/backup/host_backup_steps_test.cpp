// The host-side pieces of a backup that need no plug-in: argument-set XML, the demo's command line,
// document counting and the folder sink.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/host/backup/bson_document_counter.h"
#include "tests/host/backup/chunk_sink.h"
#include "tests/host/backup/demo_options.h"
#include "tests/host/backup/host_command_args.h"
#include "tests/host/backup/oplog_commands.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace testhost {
namespace {

using ::testing::HasSubstr;

// ---- argument-set XML ----

TEST(HostCommandArgs, EveryByteSurvivesTheEscapesAndPythonsXmlParserReadsTheAttribute) {
    // Byte 0 is left out; the loop covers 1 to 255, so the round trip meets the control bytes, the
    // tilde, both quotes and the bytes from 0x80 up, which are negative where char is signed.
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    EXPECT_EQ(UnescapeArgValue(EscapeArgValue(all)), all);
    // Pins the written form, which the round trip alone can't: 0x1f becomes ~c31 in decimal, while
    // < and & stay as they are because they belong to the XML step.
    EXPECT_EQ(EscapeArgValue("a~\"'\t\r\n\x1f<&"), "a~~~=~-~t~r~n~c31<&");

    // A second XML parser reads what the builder wrote. Python undoes the XML references but knows
    // nothing of tildes, so the quote, apostrophe, tilde and line feed come back as ~=, ~-, ~~ and
    // ~n, while <, & and > come back plain.
    const std::string xml = host_args_builder_t().String("password", "p<&>\"'~\n").UInt32("port", 7).Xml();
    const testsupport::CommandResult python = testsupport::RunPython(
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.fromstring(sys.stdin.read())\n"
        "for item in root: print(item.get('key'), item.get('type'), item.get('value'))\n",
        {}, xml);
    ASSERT_EQ(python.exitCode, 0) << python.err;
    EXPECT_EQ(python.out, "password EString p<&>~=~-~~~n\nport EUInt32 7\n");
}

TEST(HostCommandArgs, ReadsOutputSetsWithArraysReferencesAndADeclaration) {
    // The set mixes a declaration, line feeds outside the items, single quotes, a self-closed item
    // and one with an end tag, forms that the builder never writes but the reader must take.
    const host_args_t args = ParseHostArgs(
        "<?xml version=\"1.0\" ?>\n<PQXCommandArgs>"
        "<Item key=\"errMsg\" type=\"EString\" value=\"a &amp; b &lt;~=~n&#x41;\"/>"
        "<Item key=\"warnings\" type=\"EStringArray\" value=\"x~~n~n~n\" />"
        "<Item key='empty' type='EStringArray' value=''></Item></PQXCommandArgs>\n");
    // XML references go first, giving a & b <~=~nA, where &#x41; is the letter A. The tilde step
    // then turns ~= into a quote and ~n into a line feed.
    EXPECT_EQ(ArgValue(args, "errMsg"), "a & b <\"\nA");
    // Each element is escaped once more inside the whole value.
    EXPECT_THAT(ArgValues(args, "warnings"), ::testing::ElementsAre("x\n", ""));
    // An empty value means no elements, unlike a lone line feed, which would mean one empty
    // element.
    EXPECT_TRUE(ArgValues(args, "empty").empty());
    EXPECT_TRUE(ParseHostArgs("<PQXCommandArgs/>").empty());
    // An absent key throws instead of giving an empty string, so a test can tell a missing
    // argument from an empty one.
    EXPECT_THROW(ArgValue(args, "missing"), std::invalid_argument);
}

TEST(HostCommandArgs, RefusesWhatIsNotAnArgumentSet) {
    // In order: no root at all, a wrong root, a wrong child element, an item without its type, a
    // second root after the first, and a value that ends in a lone tilde.
    for (const char* xml :
         {"", "<Other/>", "<PQXCommandArgs><Arg key='a' type='EString' value=''/></PQXCommandArgs>",
          "<PQXCommandArgs><Item key='a' value=''/></PQXCommandArgs>", "<PQXCommandArgs/><PQXCommandArgs/>",
          "<PQXCommandArgs><Item key='a' type='EString' "
          "value='~'/></PQXCommandArgs>"})
        EXPECT_THROW(ParseHostArgs(xml), std::invalid_argument) << xml;
}

TEST(HostCommandArgs, ReadsResultFileInfoAndWarnings) {
    // The two timestamps differ in both seconds and ordinal, so swapping begin with end, or
    // seconds with ordinal, would make the comparison fail.
    const result_file_info_t info = ParseResultFileInfo(
        "<ResultFileInfo Name=\"oplog_3.bson\"><ChunkStats Index=\"3\" Size=\"1200\"><BeginTimestamp "
        "Seconds=\"5\" "
        "Ordinal=\"7\"/><EndTimestamp Seconds=\"6\" Ordinal=\"1\"/></ChunkStats></ResultFileInfo>");
    EXPECT_EQ(info, (result_file_info_t{"oplog_3.bson", 3, 1200, OplogTs(5, 7), OplogTs(6, 1)}));
    EXPECT_EQ(
        OplogWarningMessage("<OplogWarning Kind=\"2\" Message=\"Begin &quot;x&quot;\"><ActualBeginTimestamp "
                            "Seconds=\"1\" Ordinal=\"2\"/></OplogWarning>"),
        "Begin \"x\"");
    // A record without its ChunkStats child is refused, not filled with defaults.
    EXPECT_THROW(ParseResultFileInfo("<ResultFileInfo Name=\"a\"/>"), std::invalid_argument);
    // Every element there, but not the record's shape.
    for (const char* xml :
         {"<ResultFileInfo Name=\"a\"><ChunkStats Index=\"0\" Size=\"1\"><EndTimestamp Seconds=\"1\" "
          "Ordinal=\"1\"/><BeginTimestamp Seconds=\"1\" Ordinal=\"1\"/></ChunkStats></ResultFileInfo>",
          "<ResultFileInfo Name=\"a\"><ChunkStats Index=\"0\" Size=\"1\"><BeginTimestamp Seconds=\"1\" "
          "Ordinal=\"1\"/><EndTimestamp Seconds=\"1\" Ordinal=\"1\"/><Extra/></ChunkStats></ResultFileInfo>"})
        EXPECT_THROW(ParseResultFileInfo(xml), std::invalid_argument) << xml;
}

// ---- the demo's command line ----

struct fake_secrets_t {
    // Variable name to value. A name absent here counts as not set, which differs from one set to
    // an empty text.
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files;
    // The returned functions hold a pointer to this object, so it must outlive them. They look the
    // maps up at call time, so entries added after this call are seen too.
    secret_sources_t Sources() const {
        secret_sources_t s;
        s.getEnv = [this](const std::string& name) -> std::optional<std::string> {
            const auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        s.readFile = [this](const std::string& path) {
            const auto it = files.find(path);
            // Mirrors a file that can't be opened; the row with /missing below expects this very
            // text to reach the caller.
            if (it == files.end()) throw std::invalid_argument("cannot read " + path);
            return it->second;
        };
        return s;
    }
};

struct options_case_t {
    std::vector<std::string> args;
    // Matched as a part of the exception's text, so a row names only the words that tell its error
    // from the others.
    std::string error;  // empty: accepted
};

TEST(DemoOptions, RefusesSecretsOnTheCommandLineAndInconsistentChoices) {
    fake_secrets_t secrets;
    // Both PEM files exist so that the rows naming them fail for the inconsistent options and not
    // because a file can't be read.
    secrets.files["/ca.pem"] = "CA";
    secrets.files["/client.pem"] = "CERT";
    const std::vector<options_case_t> cases = {
        {{"--out", "o", "--user", "u", "--password", "x"}, "never taken on the command line"},
        {{"--out", "o", "--user", "u", "--password=x"}, "never taken on the command line"},
        {{"--out", "o", "-p", "x"}, "never taken on the command line"},
        {{"--tls-cert-key-password", "x"}, "never taken on the command line"},
        {{"--out", "o", "--user", "u"}, "no password: set ZU_MONGO_PASSWORD"},
        {{"--out", "o"}, "SCRAM-SHA-256 needs --user"},
        {{"--out", "o", "--user", "u", "--password-env", "NOPE"}, "NOPE is not set"},
        {{"--out", "o", "--user", "u", "--password-file", "/missing"}, "cannot read /missing"},
        {{"--auth", "PLAIN"}, "SCRAM-SHA-256 or MONGODB-X509"},
        {{"--auth", "MONGODB-X509", "--tls"}, "needs --tls and --tls-cert-key-file"},
        {{"--auth", "MONGODB-X509", "--tls", "--tls-cert-key-file", "/client.pem", "--user", "u"},
         "takes no user name"},
        {{"--tls-ca-file", "/ca.pem"}, "need --tls"},
        {{"--port", "70000"}, "not a port"},
        {{"--port"}, "needs a value"},
        {{"--start", "10", "--end", "10:5"}, "later second"},
        {{"--chunk-size", "0"}, "at least one byte"},
        {{"--chunk-size", "12XB"}, "not a number"},
        {{"--prefix", "a/b"}, "holds no '/'"},
        {{"--tls=yes"}, "takes no value"},
        {{"--bogus"}, "unknown option --bogus"},
    };
    for (const options_case_t& row : cases) {
        // Just std::invalid_argument is caught. Another exception type escapes the loop and fails
        // the test, so the type is part of what is checked.
        try {
            ParseDemoOptions(row.args, secrets.Sources());
            // Reached only when the parser returned normally; the row's arguments are printed
            // because all rows share this one line.
            ADD_FAILURE() << "accepted: " << ::testing::PrintToString(row.args);
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(row.error)) << ::testing::PrintToString(row.args);
        }
    }
}

TEST(DemoOptions, TakesPasswordsFromTheEnvironmentOrAFileAndPemTextsFromFiles) {
    fake_secrets_t secrets;
    // Set for the whole test, so each later case also shows that an explicit source wins over this
    // default, or that the variable is ignored.
    secrets.env["ZU_MONGO_PASSWORD"] = "default secret";
    secrets.env["MY_PW"] = "env secret";
    // The line end that an editor leaves in a password file isn't part of the password. This file
    // ends in a line feed, /keypw in a carriage return and a line feed, and the texts expected
    // below hold neither.
    secrets.files["/pw"] = "file secret\n";
    secrets.files["/ca.pem"] = "CA PEM";
    secrets.files["/client.pem"] = "CLIENT PEM";
    secrets.files["/keypw"] = "key secret\r\n";

    demo_options_t o = ParseDemoOptions({"--out", "o", "--user", "u"}, secrets.Sources());
    EXPECT_EQ(o.connection.password, "default secret");
    o = ParseDemoOptions({"--out", "o", "--user", "u", "--password-env", "MY_PW"}, secrets.Sources());
    EXPECT_EQ(o.connection.password, "env secret");
    // Uses --name=value and --name value side by side, since both spellings must give the same
    // result.
    o = ParseDemoOptions(
        {"--out=o", "--user=u", "--password-file=/pw", "--host", "db", "--port", "27018", "--start", "100:2",
         "--end", "200", "--chunk-size", "64KiB", "--buffer-size", "1MiB", "--prefix", "p_", "--quiet"},
        secrets.Sources());
    EXPECT_EQ(o.connection.password, "file secret");
    EXPECT_EQ(o.connection.host, "db");
    EXPECT_EQ(o.connection.port, 27018u);
    EXPECT_EQ(o.queue.start, OplogTs(100, 2));
    // An end given without an ordinal gets ordinal 0, whereas the start's 100:2 keeps its 2.
    EXPECT_EQ(o.queue.end, OplogTs(200, 0));
    // The suffixes are binary: 64KiB is 64 * 1024 = 65536 bytes and 1MiB is 1048576.
    EXPECT_EQ(o.queue.chunkMinSize, 64u << 10);
    EXPECT_EQ(o.queue.bufferSize, 1u << 20);
    EXPECT_EQ(o.queue.prefix, "p_");
    EXPECT_TRUE(o.quiet);

    o = ParseDemoOptions({"--out", "o", "--auth", "MONGODB-X509", "--tls", "--tls-ca-file", "/ca.pem",
                          "--tls-cert-key-file", "/client.pem", "--tls-cert-key-password-file", "/keypw"},
                         secrets.Sources());
    EXPECT_EQ(o.connection.tlsCaPem, "CA PEM");
    EXPECT_EQ(o.connection.clientCertPem, "CLIENT PEM");
    EXPECT_EQ(o.connection.clientKeyPassword, "key secret");
    // ZU_MONGO_PASSWORD is still set here, so this shows that the X.509 choice doesn't pick up the
    // default password.
    EXPECT_TRUE(o.connection.password.empty());

    // Without an output folder only the plug-in's life cycle runs: no password is needed.
    EXPECT_NO_THROW(ParseDemoOptions({}, fake_secrets_t().Sources()));
}

// The argument set the host sends names no secret in clear beyond the password value itself.
TEST(DemoOptions, AddConnectionXmlCarriesTheChosenOptions) {
    connection_options_t c;
    c.host = "db.example";
    c.port = 27017;
    c.user = "backup";
    c.password = "pa\"ss";
    // Reading the set back with ParseHostArgs compares plain values, so the quote inside the
    // password also passes through both escape steps.
    const host_args_t scram = ParseHostArgs(AddConnectionXml(c));
    EXPECT_EQ(ArgValue(scram, "password"), "pa\"ss");
    EXPECT_EQ(ArgValue(scram, "tlsEnabled"), "false");
    // An option without a value is left out of the set, not sent as an empty text.
    EXPECT_EQ(scram.count("tlsCAStr"), 0u);

    // The user and password from the SCRAM case stay in the structure on purpose: the password
    // must be missing from the X.509 set even though it is filled in.
    c.authMechanism = "MONGODB-X509";
    c.tls = true;
    c.clientCertPem = "PEM";
    const host_args_t x509 = ParseHostArgs(AddConnectionXml(c));
    EXPECT_EQ(x509.count("password"), 0u);
    EXPECT_EQ(ArgValue(x509, "x509ClientCertStr"), "PEM");
}

// ---- documents and files ----

TEST(BsonDocumentCounter, CountsDocumentsSplitAnywhere) {
    // Three documents of 5, 12 and 7 bytes.
    std::string stream;
    // A BSON document starts with its own total length as four little-endian bytes and ends in a
    // zero byte, so 5 is the smallest size: the length and the end byte. The 0x01 filler is never
    // parsed as elements here.
    for (int size : {5, 12, 7}) {
        std::string doc(static_cast<size_t>(size), '\x01');
        doc[0] = static_cast<char>(size);
        doc[1] = doc[2] = doc[3] = 0;
        doc.back() = 0;
        stream += doc;
    }
    // Piece sizes run from 1 to all 24 bytes. With 1, each length field arrives over four calls;
    // with 24, one call holds all three documents.
    for (size_t piece = 1; piece <= stream.size(); ++piece) {
        bson_document_counter_t counter;
        // Each piece size needs a fresh counter, because the position inside a document carries
        // over from one Feed to the next.
        for (size_t at = 0; at < stream.size(); at += piece) {
            counter.Feed(stream.data() + at, std::min(piece, stream.size() - at));
            // Between the documents' boundaries (5, 17, 24) the stream is inside one.
            const size_t fed = std::min(at + piece, stream.size());
            EXPECT_EQ(counter.AtBoundary(), fed == 5 || fed == 17 || fed == 24) << piece << " " << fed;
        }
        EXPECT_EQ(counter.Documents(), 3u) << piece;
    }
    bson_document_counter_t partial;
    // Six bytes are the first document and one byte of the second one's length, so the counter
    // must report an open document before it even knows its size.
    partial.Feed(stream.data(), 6);
    EXPECT_FALSE(partial.AtBoundary());
    bson_document_counter_t bad;
    // A length of 4 is below the minimum of 5. The size is passed explicitly because the text
    // holds zero bytes.
    EXPECT_THROW(bad.Feed("\x04\0\0\0", 4), std::runtime_error);
}

TEST(FolderSink, WritesFilesAndNeverOverwritesOrLeavesTheFolder) {
    testsupport::TempDir dir("folder-sink");
    // The test creates neither out nor nested, so the sink has to make the whole path before it
    // can write.
    folder_sink_t sink((dir.Path() / "out/nested").string());
    sink.BeginFile(chunk_file_t{0, "mongoFS://oplog/g/a.bson", "a.bson", 3});
    sink.Write("abc", 3);
    sink.EndFile();
    EXPECT_EQ(testsupport::ReadFile(dir / "out/nested/a.bson"), "abc");

    // The name a.bson was written above, so beginning it again must fail and not truncate the
    // finished file.
    EXPECT_THROW(sink.BeginFile(chunk_file_t{1, "", "a.bson", 1}), std::system_error);
    // The names cover climbing out with a path, the parent folder itself, an empty name and a
    // subfolder. A sink file name has to be a plain name.
    for (const char* name : {"../x.bson", "..", "", "sub/x.bson"})
        EXPECT_THROW(sink.BeginFile(chunk_file_t{1, "", name, 1}), std::runtime_error) << name;
    // Seen from out/nested, ../x.bson would land here, so this checks that the refusal came before
    // any file was created.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/x.bson"));
}

}  // namespace
}  // namespace testhost
