/*
 * Checks the reader against small configuration files in a temporary directory, comparing the
 * values returned and, in several tests, the exact log lines the reads produce. A capture opened
 * after the reader is built sees only what the reads log. Two tests change the process-wide agent
 * configuration path and set it again before they end, because later tests share it.
 */
#include "threads/config/registry_option_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/log_capture.h"
#include "logging/log_section.h"
#include "logging/test_support.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace {

using util::CRegistryOptionReader;

// The log section is a member because a reader keeps only a pointer to it: the fixture is
// destroyed after the test body, so the section outlives the readers made there.
class RegistryOptionReaderTest : public ::testing::Test {
protected:
    // A reader over a file of the given lines, made before the capture starts so that only the
    // reads show in it.
    CRegistryOptionReader Reader(const std::string& content) {
        return CRegistryOptionReader(m_section, m_dir.WriteFile("options.conf", content));
    }

    const testsupport::TempDir m_dir{"optreader"};
    const logging::log_section_t m_section{"opts"};
};

TEST_F(RegistryOptionReaderTest, PresentOptionsAreReportedEvenWhenEqualToTheDefault) {
    // The reads below spell the names in another case than the file does. The lookup still finds
    // them, and the log shows the caller's spelling, such as WIDE for Wide.
    const CRegistryOptionReader reader = Reader("Name=default\nWide=Grüße\nCount=12\n");
    const logging::log_capture_t capture;
    // A missing option returns the fallback and logs nothing, so the expected lines begin with the
    // next read.
    EXPECT_EQ("fallback", reader.GetString(L"Missing", "fallback"));
    EXPECT_EQ("default", reader.GetString(L"name", "default"));
    EXPECT_EQ(L"Grüße", reader.GetWString(L"WIDE", L"x"));
    uint32_t count = 1;
    EXPECT_TRUE(reader.Read(L"Count", count));
    EXPECT_EQ(12u, count);
    EXPECT_EQ((std::vector<std::string>{"opts     | Non-default option [name] : [default]",
                                        "opts     | Non-default option [WIDE] : [Grüße]",
                                        "opts     | Non-default option [Count] : [12]"}),
              logging::testing::LineTails(capture.GetLines()));
}

TEST_F(RegistryOptionReaderTest, SixteenBitValuesOutOfRangeAreRefused) {
    struct case_t {
        const char* text;
        bool found;
        uint16_t value;
        std::vector<std::string> lines;
    };
    // 65535 is the largest number that fits. In the refused rows the option line still comes
    // first, because the 32-bit read succeeds and logs before the cast fails. The text -1 arrives
    // as 4294967295 in a uint32_t and is refused like 70000.
    const std::vector<case_t> cases = {
        {"65535", true, 65535, {"opts     | Non-default option [Port] : [65535]"}},
        {"0", true, 0, {"opts     | Non-default option [Port] : [0]"}},
        {"70000",
         false,
         7,
         {"opts     | Non-default option [Port] : [70000]", "opts     | WARN|Failed to load option 'Port'.",
          "opts     | >>  |Unable to cast value from [j] to [t]. Value: [70000]"}},
        {"-1",
         false,
         7,
         {"opts     | Non-default option [Port] : [4294967295]",
          "opts     | WARN|Failed to load option 'Port'.",
          "opts     | >>  |Unable to cast value from [j] to [t]. Value: [4294967295]"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        const CRegistryOptionReader reader = Reader(std::string("port=") + c.text + "\n");
        const logging::log_capture_t capture;
        // No row sets 7, so a row that ends with 7 shows that the refusal left the value alone.
        uint16_t value = 7;
        EXPECT_EQ(c.found, reader.ReadUInt16(L"Port", value));
        EXPECT_EQ(c.value, value);
        // The cast failure carries its stack after the text; only the lines before it are fixed.
        std::vector<std::string> tails = logging::testing::LineTails(capture.GetLines());
        // Only cuts: a capture with fewer lines than expected stays short and fails the
        // comparison.
        if (tails.size() > c.lines.size()) tails.resize(c.lines.size());
        EXPECT_EQ(c.lines, tails);
    }
    // A missing option also gives false, but by the other path: Read finds nothing, the cast of 9
    // succeeds and 9 is written back.
    const CRegistryOptionReader reader = Reader("other=1\n");
    uint16_t untouched = 9;
    EXPECT_FALSE(reader.ReadUInt16(L"Port", untouched));
    EXPECT_EQ(9, untouched);
}

TEST_F(RegistryOptionReaderTest, UnconvertibleValuesKeepTheDefault) {
    const CRegistryOptionReader reader = Reader("big=abc\n");
    const logging::log_capture_t capture;
    uint64_t value = 5;
    EXPECT_FALSE(reader.Read(L"big", value));
    EXPECT_EQ(5u, value);
    const std::vector<std::string> tails = logging::testing::LineTails(capture.GetLines());
    // Ends the test when nothing was logged, since tails[0] would then read past the end.
    ASSERT_FALSE(tails.empty());
    // The section column is blank here because the line comes from the option lookup itself and
    // not through the reader's section opts.
    EXPECT_EQ("         | ERR |Unable to retrieve registry option 'big'", tails[0]);
}

TEST_F(RegistryOptionReaderTest, StringListsKeepEmptyPiecesAndCanDropBlanks) {
    const CRegistryOptionReader reader = Reader("list=a, b,,c d\nempty=\ntrailing=x;\n");
    using list_t = std::vector<std::string>;
    // Blanks go from inside a piece as well as from its ends, so "c d" becomes "cd". The next line
    // keeps them and gets " b" and "c d" from the same text.
    EXPECT_EQ((list_t{"a", "b", "", "cd"}), reader.GetStringList(L"list", {"default"}, ',', true));
    EXPECT_EQ((list_t{"a", " b", "", "c d"}), reader.GetStringList(L"list", {"default"}, ',', false));
    EXPECT_EQ((list_t{""}), reader.GetStringList(L"empty", {"default"}, ',', true));
    EXPECT_EQ((list_t{"x", ""}), reader.GetStringList(L"trailing", {}, ';', true));
    // Not an output buffer that gets emptied first: the list is replaced only after the option was
    // found, so both entries survive the failed read.
    list_t kept = {"one", "two"};
    EXPECT_FALSE(reader.ReadStringList(L"missing", kept, ',', true));
    EXPECT_EQ((list_t{"one", "two"}), kept);
}

TEST_F(RegistryOptionReaderTest, WithoutAFileEveryDefaultStands) {
    const CRegistryOptionReader reader(m_section, m_dir / "missing.conf");
    EXPECT_FALSE(reader.IsLoaded());
    const logging::log_capture_t capture;
    uint16_t port = 80;
    EXPECT_FALSE(reader.ReadUInt16(L"Port", port));
    EXPECT_EQ(80, port);
    EXPECT_EQ("d", reader.GetString(L"x", "d"));
    EXPECT_TRUE(capture.GetLines().empty());
}

TEST_F(RegistryOptionReaderTest, DefaultsToTheAgentConfigurationFile) {
    // Holds only while no earlier test has left another path set, so a test that changes the path
    // must put it back.
    EXPECT_EQ("/etc/OrselAgentConfig", lin::GetAgentConfigPath());
    lin::SetAgentConfigPath(m_dir.WriteFile("agent", "AgentName=test\n"));
    const CRegistryOptionReader reader(m_section);
    // The path changes while the reader is alive. The reader loaded its file in the constructor,
    // so the read at the end still finds AgentName.
    lin::SetAgentConfigPath("");
    EXPECT_EQ("/etc/OrselAgentConfig", lin::GetAgentConfigPath());
    EXPECT_EQ("test", reader.GetString(L"agentname", ""));
}

// The factory: a reader over the given file, or over the agent configuration file without a path.
TEST_F(RegistryOptionReaderTest, GetConfigFilePathMakesAReaderOverTheGivenOrTheAgentFile) {
    const std::string agentFile = m_dir.WriteFile("agent", "MaxStreams=3\n");
    const std::string ownFile = m_dir.WriteFile("own.conf", "MaxStreams=9\n");
    struct row_t {
        std::optional<std::string> path;
        uint32_t expected;
    };
    // The agent path is set for both rows. Getting 9 in the first shows that a given path wins
    // over it, and 3 in the second that it is used when no path is given.
    const row_t rows[] = {{ownFile, 9}, {std::nullopt, 3}};
    lin::SetAgentConfigPath(agentFile);
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.path.value_or("agent configuration"));
        std::unique_ptr<CRegistryOptionReader> reader;
        util::GetConfigFilePath(reader, m_section, row.path);
        // Stops the test on an empty pointer, which the next line would dereference.
        ASSERT_TRUE(reader);
        EXPECT_TRUE(reader->IsLoaded());
        const logging::log_capture_t capture;
        uint32_t streams = 1;
        EXPECT_TRUE(reader->Read(L"maxstreams", streams));
        EXPECT_EQ(streams, row.expected);
        EXPECT_EQ(std::vector<std::string>{"opts     | Non-default option [maxstreams] : [" +
                                           std::to_string(row.expected) + "]"},
                  logging::testing::LineTails(capture.GetLines()));
    }
    lin::SetAgentConfigPath("");
}

}  // namespace
