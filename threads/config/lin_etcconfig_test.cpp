/*
 * Checks the configuration loader and the typed option readers against real files in a temporary
 * directory. A table of file contents covers the syntax: each case is written to a file, loaded,
 * and compared either with the expected failure text or with the expected map and single lookups.
 * The other tests cover what the table can't show: the log lines, missing and unreadable paths,
 * owner and permission checks, and defaults that must survive a failed read. Log output is
 * compared through a capture object, so where a capture begins and ends decides which calls a test
 * judges.
 */
#include "threads/config/lin_etcconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/util/thread_id.h"
#include "logging/log_capture.h"
#include "logging/test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/config/registry_option.h"

namespace {

using lin::lin_etcconfig_t;
using options_t = lin_etcconfig_t::options_t;

// One reading of a loaded file: "absent" when the getter reports the key missing, "throws" when
// it fails, otherwise the value as text.
struct lookup_t {
    // Names the getter to use. kString and kUInt32Option go through the registry readers, the
    // others call the configuration directly.
    enum kind_t { kString, kBool, kInt16, kInt32, kUInt32Option, kUInt64 } kind;
    std::wstring key;
    std::string expected;
};

// Folds the three outcomes of a getter into one string, so that the table can state each
// expectation as plain text.
std::string Look(const boost::shared_ptr<lin_etcconfig_t>& config, const lookup_t& lookup) {
    try {
        switch (lookup.kind) {
            case lookup_t::kString: {
                std::string value;
                // The unchecked reader gives UTF-8, which compares directly with the narrow
                // expected text, and lets a failure reach the catch below.
                return lin::ReadRegistryOptionUnchecked(config, lookup.key, value) ? value : "absent";
            }
            case lookup_t::kBool: {
                bool value = false;
                return config->GetBool(lookup.key, value) ? (value ? "true" : "false") : "absent";
            }
            case lookup_t::kInt16: {
                int16_t value = 0;
                return config->GetInt16(lookup.key, value) ? std::to_string(value) : "absent";
            }
            case lookup_t::kInt32: {
                int32_t value = 0;
                return config->GetInt32(lookup.key, value) ? std::to_string(value) : "absent";
            }
            case lookup_t::kUInt32Option: {
                uint32_t value = 0;
                // lin_etcconfig_t has no unsigned 32-bit getter; the registry reader makes one
                // from GetInt32, so "-1" is expected as 4294967295 here and as -1 under kInt32.
                return lin::ReadRegistryOption(config, lookup.key, value) ? std::to_string(value) : "absent";
            }
            case lookup_t::kUInt64: {
                uint64_t value = 0;
                return config->GetUInt64(lookup.key, value) ? std::to_string(value) : "absent";
            }
        }
    } catch (const std::exception&) {
        return "throws";
    }
    // Reached only when kind holds none of the enumerators; it matches no expectation in the
    // table.
    return "?";
}

// Load adds this line to whatever fails while parsing, so every failure text in the table ends
// with it.
const std::string kParseTrace = "\n--tr:Failed to parse configuration file";
// The UTF-8 byte-order mark. It is not among the trimmed blanks, so it stays in front of the first
// line: a '#' after it no longer starts a comment, and a key after it is another key.
const std::string kBom = "\xEF\xBB\xBF";

TEST(EtcConfigTest, FileTable) {
    struct case_t {
        const char* title;
        std::string content;
        // Left empty in some loading cases that only have lookups; the loop then leaves the map
        // unchecked.
        options_t options;    // when it loads
        std::string failure;  // the failure's what() when it does not
        std::vector<lookup_t> lookups;
    };
    const std::string v2045(2045, 'v');
    const std::vector<case_t> cases = {
        {"keys lower-cased, value split at the first '='",
         "Key = Value\nkey2=a=b\n",
         {{L"key", L"Value"}, {L"key2", L"a=b"}},
         "",
         {{lookup_t::kString, L"KEY", "Value"},
          {lookup_t::kString, L"key2", "a=b"},
          {lookup_t::kString, L"key3", "absent"}}},
        {"duplicate after lower-casing",
         "a=1\nA=2\n",
         {},
         "Option is duplicated at line 2: 'A=2'" + kParseTrace,
         {}},
        {"line without '=', skipped lines counted",
         "\n# a comment\n  justtext  \n",
         {},
         "Incorrect string at line 3: 'justtext'" + kParseTrace,
         {}},
        {"empty value",
         "x=\n",
         {{L"x", L""}},
         "",
         {{lookup_t::kBool, L"x", "false"}, {lookup_t::kInt32, L"x", "0"}, {lookup_t::kString, L"x", ""}}},
        {"booleans",
         "b=TRUE\nc=On\nd=YES\ne=2\nf=maybe\ng=Off\nh=no\ni=false\nj=0\n",
         {},
         "",
         {{lookup_t::kBool, L"b", "true"},
          {lookup_t::kBool, L"c", "true"},
          {lookup_t::kBool, L"d", "true"},
          {lookup_t::kBool, L"e", "true"},
          {lookup_t::kBool, L"f", "false"},
          {lookup_t::kBool, L"g", "false"},
          {lookup_t::kBool, L"h", "false"},
          {lookup_t::kBool, L"i", "false"},
          {lookup_t::kBool, L"j", "false"}}},
        {"not a number", "n=abc\n", {{L"n", L"abc"}}, "", {{lookup_t::kUInt64, L"n", "throws"}}},
        {"minus one",
         "u=-1\n",
         {},
         "",
         {{lookup_t::kUInt32Option, L"u", "4294967295"}, {lookup_t::kInt32, L"u", "-1"}}},
        {"32-bit wrap",
         "w=4294967295\nbig=99999999999\n",
         {},
         "",
         {{lookup_t::kInt32, L"w", "-1"},
          {lookup_t::kInt32, L"big", "-1"},
          {lookup_t::kUInt64, L"big", "99999999999"}}},
        {"16-bit cut",
         "s=70000\nt=-70000\nhuge=99999999999\n",
         {},
         "",
         {{lookup_t::kInt16, L"s", "4464"},
          {lookup_t::kInt16, L"t", "-4464"},
          {lookup_t::kInt16, L"huge", "-1"}}},
        {"no inline comments",
         "k=5 # five\n",
         {{L"k", L"5 # five"}},
         "",
         {{lookup_t::kInt32, L"k", "5"}, {lookup_t::kString, L"k", "5 # five"}}},
        {"blanks, tabs and carriage returns trimmed; quotes and empty keys kept",
         " \t Name\t = \"quoted value\" \r\n=empty key\r\n",
         {{L"name", L"\"quoted value\""}, {L"", L"empty key"}},
         "",
         {}},
        {"byte-order mark before a comment",
         kBom + "# comment\nx=1\n",
         {},
         "Incorrect string at line 1: '" + kBom + "# comment'" + kParseTrace,
         {}},
        {"byte-order mark stays in the first key",
         kBom + "key=1\n",
         {{L"\uFEFFkey", L"1"}},
         "",
         {{lookup_t::kString, L"key", "absent"}}},
        {"over-long line: its rest is a line of its own",
         "k=" + v2045 + std::string(953, 'w') + "\n",
         {},
         "Incorrect string at line 2: '" + std::string(953, 'w') + "'" + kParseTrace,
         {}},
        {"over-long line whose rest holds an option",
         "k=" + v2045 + "x=1\nlast=2\n",
         {{L"k", std::wstring(v2045.begin(), v2045.end())}, {L"x", L"1"}, {L"last", L"2"}},
         "",
         {}},
        {"UTF-8 keys and values",
         "Grüße=Straße\n",
         {{L"grüße", L"Straße"}},
         "",
         {{lookup_t::kString, L"GRÜSSE", "absent"}}},
        {"invalid UTF-8",
         "a=\xff\n",
         {},
         "Multibyte UTF8 string cannot be converted to unicode string. Source string: [a=\xff\n]." +
             kParseTrace,
         {}},
        {"no line end at the end of the file", "a=1", {{L"a", L"1"}}, "", {}},
        {"empty file", "", {}, "", {}},
    };
    const testsupport::TempDir dir("etcconfig");
    int index = 0;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.title);
        // A file of its own for each case, numbered by position in the table.
        const std::string path = dir.WriteFile("case" + std::to_string(index++), c.content);
        boost::shared_ptr<lin_etcconfig_t> config;
        try {
            config = lin_etcconfig_t::Load(path);
            // Reached only when Load returned. A case that expects a failure has a text here, so
            // the comparison fails the test.
            EXPECT_EQ("", c.failure) << "loaded, expected a failure";
        } catch (const std::exception& e) {
            EXPECT_EQ(c.failure, e.what());
            // A failed load leaves no configuration to look into.
            continue;
        }
        ASSERT_NE(nullptr, config);
        // An empty expected map is compared only when the case has no lookups, as for the empty
        // file. With lookups, as in "booleans", an empty map means "not stated", not "no options".
        if (!c.options.empty() || c.lookups.empty()) {
            EXPECT_EQ(c.options, config->GetOptions());
        }
        for (const lookup_t& lookup : c.lookups) {
            SCOPED_TRACE(std::string(lookup.key.begin(), lookup.key.end()));
            EXPECT_EQ(lookup.expected, Look(config, lookup));
        }
    }
}

TEST(EtcConfigTest, FoundFileIsAnnouncedAndAMissingOneIsSilent) {
    const testsupport::TempDir dir("etcconfig");
    const std::string path = dir.WriteFile("agent.conf", "a=1\n");
    {
        // Lives only inside this block, so the announcement of the found file is not among the
        // lines of the capture made after it.
        const logging::log_capture_t capture;
        EXPECT_NE(nullptr, lin::ReadConfiguration(path));
        EXPECT_EQ(std::vector<std::string>{"         | " + path + " was found."},
                  logging::testing::LineTails(capture.GetLines()));
    }
    const logging::log_capture_t capture;
    // Both ways in are tried: Load itself gives an empty pointer for a missing file, and
    // ReadConfiguration passes it on without a warning.
    EXPECT_EQ(nullptr, lin_etcconfig_t::Load(dir / "missing.conf"));
    const boost::shared_ptr<lin_etcconfig_t> none = lin::ReadConfiguration(dir / "missing.conf");
    EXPECT_EQ(nullptr, none);
    EXPECT_FALSE(lin::IsConfigurationLoaded(none));
    // Values that a reader would hardly leave behind by resetting its output; they must be
    // unchanged after both reads.
    bool flag = true;
    std::string text = "default";
    EXPECT_FALSE(lin::ReadRegistryOption(none, L"a", flag));
    EXPECT_FALSE(lin::ReadRegistryOption(none, L"a", text));
    EXPECT_TRUE(flag);
    EXPECT_EQ("default", text);
    // Covers everything since the second capture began, the reads from the empty configuration
    // included.
    EXPECT_TRUE(capture.GetLines().empty());
}

TEST(EtcConfigTest, UnreadableFilesFailLoadAndWarnThroughRead) {
    const testsupport::TempDir dir("etcconfig");
    const std::string file = dir.WriteFile("plain", "a=1\n");
    const std::string loop = dir / "loop";
    // A link to itself, which the system gives up resolving with ELOOP.
    std::filesystem::create_symlink(loop, loop);
    struct case_t {
        const char* title;
        std::string path;
        int error;
    };
    // The directory passes open() and is refused from its status; the other paths fail in open()
    // itself. ENOTDIR shows that only ENOENT is taken for a missing file.
    std::vector<case_t> cases = {
        {"a directory", dir.Path().string(), EISDIR},
        {"below a file", file + "/below", ENOTDIR},
        {"a symbolic-link loop", loop, ELOOP},
    };
    // Root may read a file of mode 0, so this case would load there and is added for other users
    // only.
    if (geteuid() != 0) {
        const std::string locked = dir.WriteFile("locked", "a=1\n");
        chmod(locked.c_str(), 0);
        cases.push_back({"no permission", locked, EACCES});
    }
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string systemText = posix::GetErrnoText(c.error);
        try {
            lin_etcconfig_t::Load(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const posix::errno_exc_t& e) {
            EXPECT_EQ(c.error, e.GetErrno());
            // The system's text comes first and the loader's own message after it; the warning
            // below lists them in the same order.
            EXPECT_EQ(systemText + "\nUnable to read configuration file", e.what());
        }
        // Begun after the direct Load, so the lines compared come from ReadConfiguration alone. No
        // "was found" line is expected, as these paths fail before it is logged.
        const logging::log_capture_t capture;
        EXPECT_EQ(nullptr, lin::ReadConfiguration(c.path));
        EXPECT_EQ((std::vector<std::string>{"         | WARN|Unable to read configuration",
                                            "         | >>  |" + systemText,
                                            "         | >>  |Unable to read configuration file"}),
                  logging::testing::LineTails(capture.GetLines()));
    }
}

// The agent runs as root and takes its settings from this file: one that another user owns or that
// others may write is refused as the plug-in's configuration is, from the status of the descriptor
// that is then read.
TEST(EtcConfigTest, AFileAnotherUserCouldHaveWrittenIsRefused) {
    const testsupport::TempDir dir("etcconfig");
    struct case_t {
        const char* title;
        uid_t owner;
        mode_t mode;
        std::string refusal;  // empty: loaded
    };
    // The last three digits in a refusal are the permissions and the leading 100 marks a regular
    // file: 0620 is reported as 100620. Reading by the group is allowed, writing is not.
    std::vector<case_t> cases = {
        {"its own, rw-r--r--", ::geteuid(), 0644, ""},
        {"its own, rw-------", ::geteuid(), 0600, ""},
        {"its own, rw-r-----", ::geteuid(), 0640, ""},
        {"its own, writable by others", ::geteuid(), 0666, "Wrong file permissions [100666]."},
        {"its own, writable by its group", ::geteuid(), 0620, "Wrong file permissions [100620]."},
    };
    // Only root can give a file away, so other users skip this case. chown takes a bare number,
    // which needs no account behind it. Mode 0644 would pass, so the owner alone causes the
    // refusal.
    if (::geteuid() == 0) cases.push_back({"another user's", 12345, 0644, "Wrong file owner user [12345]."});
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = dir.WriteFile("agent.conf", "a=1\n");
        // Set explicitly because the umask can clear bits of a newly created file: with 022 a file
        // asked for as 0666 would become 0644 and load.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.owner != ::geteuid()) {
            ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
        }
        if (c.refusal.empty()) {
            const auto config = lin_etcconfig_t::Load(path);
            ASSERT_NE(config, nullptr);
            std::wstring value;
            EXPECT_TRUE(config->GetString(L"a", value));
        } else {
            // The text also carries the trace line naming the path, so both parts are searched for
            // instead of comparing the whole.
            const std::string failure = testsupport::FailureOf([&] { lin_etcconfig_t::Load(path); });
            EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
            EXPECT_NE(failure.find("Failed to validate file permissions for [" + path + "]."),
                      std::string::npos)
                << failure;
            // The same refusal through ReadConfiguration: no exception, an empty pointer, and the
            // reason in the log.
            const logging::log_capture_t capture;
            EXPECT_EQ(nullptr, lin::ReadConfiguration(path));
            EXPECT_NE(capture.GetText().find(c.refusal), std::string::npos) << capture.GetText();
        }
        // Each case uses the same name, so the next one must start from a new file with the test's
        // own owner and mode.
        std::filesystem::remove(path);
    }
    // A FIFO is refused at once, without waiting for a writer.
    const std::string fifo = dir / "fifo.conf";
    // Nobody opens the FIFO for writing, so a blocking open would hang the test here. The file
    // type is checked before owner and mode, which therefore play no part.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_NE(testsupport::FailureOf([&] {
                  lin_etcconfig_t::Load(fifo);
              }).find("Target path is not a regular file."),
              std::string::npos);
}

TEST(EtcConfigTest, RejectedFileWarnsWithTheParseFailure) {
    const testsupport::TempDir dir("etcconfig");
    const std::string path = dir.WriteFile("dup.conf", "a=1\nA=2\n");
    const logging::log_capture_t capture;
    EXPECT_EQ(nullptr, lin::ReadConfiguration(path));
    // The file is announced before it is parsed, so "was found" appears even for one that is then
    // rejected. The reason comes before its trace line.
    EXPECT_EQ((std::vector<std::string>{"         | " + path + " was found.",
                                        "         | WARN|Unable to read configuration",
                                        "         | >>  |Option is duplicated at line 2: 'A=2'",
                                        "         | >>  |--tr:Failed to parse configuration file"}),
              logging::testing::LineTails(capture.GetLines()));
}

TEST(EtcConfigTest, UnconvertibleOptionIsOneErrorAndKeepsTheDefault) {
    const testsupport::TempDir dir("etcconfig");
    const auto config = lin_etcconfig_t::Load(dir.WriteFile("n.conf", "n=abc\n"));
    const logging::log_capture_t capture;
    uint64_t value = 42;
    // Asked for as "N" while the file has "n": the lookup ignores case, and the error names the
    // option as the caller wrote it.
    EXPECT_FALSE(lin::ReadRegistryOption(config, L"N", value));
    // The conversion throws before anything is assigned, so the caller's default stays.
    EXPECT_EQ(42u, value);
    EXPECT_EQ((std::vector<std::string>{
                  "         | ERR |Unable to retrieve registry option 'N'",
                  "         | >>  |Cannot convert string value to unsigned integer. Given string: [abc].",
                  "         | >>  |An exception was thrown from thread [" +
                      std::to_string(util::GetCurrentThreadId()) + "].",
              }),
              logging::testing::LineTails(capture.GetLines()));
    // The same key without the catch: the conversion failure reaches the caller.
    EXPECT_THROW(lin::ReadRegistryOptionUnchecked(config, L"n", value), exc::runtime_exc_t);
}

TEST(EtcConfigTest, EveryOptionTypeReadsThroughTheRegistryReader) {
    const testsupport::TempDir dir("etcconfig");
    const auto config = lin_etcconfig_t::Load(
        dir.WriteFile("all.conf", "b=on\ni16=-2\ni32=-3\nu32=7\nu64=18446744073709551615\ns=Grüße\n"));
    // Each start value differs from the one in the file, so a reader that returned true without
    // writing would be noticed.
    bool b = false;
    int16_t i16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    std::string s;
    std::wstring w;
    EXPECT_TRUE(lin::ReadRegistryOption(config, L"B", b));
    EXPECT_TRUE(lin::ReadRegistryOption(config, L"i16", i16));
    // "-3" is read as unsigned 4294967293, and its bits taken as signed give -3 again.
    EXPECT_TRUE(lin::ReadRegistryOption(config, L"i32", i32));
    EXPECT_TRUE(lin::ReadRegistryOption(config, L"u32", u32));
    EXPECT_TRUE(lin::ReadRegistryOption(config, L"u64", u64));
    EXPECT_TRUE(lin::ReadRegistryOption(config, L"s", s));
    EXPECT_TRUE(lin::ReadRegistryOption(config, L"s", w));
    EXPECT_TRUE(b);
    EXPECT_EQ(-2, i16);
    EXPECT_EQ(-3, i32);
    EXPECT_EQ(7u, u32);
    // The largest 64-bit value, which a detour through a signed or 32-bit number would lose.
    EXPECT_EQ(UINT64_MAX, u64);
    EXPECT_EQ("Grüße", s);
    EXPECT_EQ(L"Grüße", w);
    // A missing key must leave the text from the earlier read in place.
    EXPECT_FALSE(lin::ReadRegistryOption(config, L"missing", s));
    EXPECT_EQ("Grüße", s);
}

}  // namespace
