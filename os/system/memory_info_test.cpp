#include "os/system/memory_info.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(MemInfo, StrictDecimalNumbers) {
    EXPECT_EQ(meminfo::StringToUInt64("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(meminfo::StringToUInt64("0"), 0u);
    EXPECT_EQ(meminfo::StringToUInt64("007"), 7u);
    const struct {
        std::string text;
        int32_t code;  // 0: the partial-parse failure
    } failures[] = {
        {"18446744073709551616", ERANGE},
        {"99999999999999999999x", ERANGE},
        {" 1", EINVAL},
        {"+1", EINVAL},
        {"", EINVAL},
        {"x1", EINVAL},
        {"12x", 0},
        {"12 kB", 0},
    };
    for (const auto& c : failures) {
        try {
            meminfo::StringToUInt64(c.text);
            ADD_FAILURE() << "[" << c.text << "] was read";
        } catch (const exc::runtime_exc_t& e) {
            const std::string what = e.what();
            EXPECT_EQ(e.GetErrorCode(), c.code) << what;
            EXPECT_NE(what.find("\n--tr:Failed to parse string as integer. String: [" + c.text + "]"),
                      std::string::npos)
                << what;
            if (c.code != 0) {
                EXPECT_EQ(what.rfind(std::generic_category().message(c.code), 0), 0u) << what;
            } else {
                EXPECT_EQ(what.rfind(
                              "Only part of the string is parsed as a number. ParsedNumber: [12], String: [" +
                                  c.text + "]",
                              0),
                          0u)
                    << what;
            }
        }
    }
}

TEST(MemInfo, KeyValueLines) {
    testsupport::TempDir dir("zu_meminfo");
    const std::string path = dir.WriteFile("file",
                                           "MemTotal:  16 kB\n"
                                           "Empty:\n"
                                           "Two: colons: here\n"
                                           "no colon at all\n"
                                           "\n"
                                           " \tSpaced Key \t:\t value \r\n"
                                           "MemTotal: 1\n"
                                           "Last:without line end");
    EXPECT_EQ(meminfo::ParseProcFsStyleFile(path), (Pairs{{"MemTotal", "16 kB"},
                                                          {"Empty", ""},
                                                          {"Two", "colons: here"},
                                                          {"Spaced Key", "value"},
                                                          {"MemTotal", "1"},
                                                          {"Last", "without line end"}}));
    const std::string what = testsupport::FailureOf([&] { meminfo::ParseProcFsStyleFile(dir / "missing"); });
    EXPECT_NE(
        what.find("\n--tr:Failed to read whole content of the file. Filepath: [" + dir / "missing" +
                  "]\n--tr:Failed to parse Linux ProcFs style file. Filepath: [" + dir / "missing" + "]"),
        std::string::npos)
        << what;
}

TEST(MemInfo, FullChunkIsFollowedByAnEmptyRead) {
    testsupport::TempDir dir("zu_meminfo");
    std::string content = "Key: value\n";
    content += std::string(4096 - content.size() - 1, 'x') + "\n";
    ASSERT_EQ(content.size(), 4096u);
    const std::string path = dir.WriteFile("page", content);
    posixtest::CFaultSysCalls calls;
    posix::CScopedSysCalls installed(calls);
    EXPECT_EQ(meminfo::ParseProcFsStyleFile(path), (Pairs{{"Key", "value"}}));
    EXPECT_EQ(calls.Count("read"), 2);
}

TEST(MemInfo, Fixtures) {
    testsupport::TempDir dir("zu_meminfo");
    const struct {
        std::string content;
        meminfo::SMemoryInfo expected;
        size_t warnings;
    } cases[] = {
        // A kernel before MemAvailable.
        {"MemTotal: 8 kB\nMemFree: 4 kB\nBuffers: 1 kB\n", {8192, 4096, 0}, 0},
        {"MemTotal:       16318460 kB\nMemFree:         1017728 kB\nMemAvailable:   10204224 kB\n",
         {16318460ull << 10, 1017728ull << 10, 10204224ull << 10},
         0},
        // Keys match with their letter case; a value without its unit is read as it is.
        {"memtotal: 8 kB\nMemFree: 4\n", {0, 4096, 0}, 0},
        // The failure ends the reading: what came before stays.
        {"MemTotal: 8 kB\nMemFree: 12x kB\nMemAvailable: 2 kB\n", {8192, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        logging::log_capture_t capture;
        const meminfo::SMemoryInfo info = meminfo::ReadMemoryInfo(dir.WriteFile("meminfo", c.content));
        EXPECT_EQ(info.GetTotal(), c.expected.total) << c.content;
        EXPECT_EQ(info.GetFree(), c.expected.free) << c.content;
        EXPECT_EQ(info.GetAvailable(), c.expected.available) << c.content;
        const std::string text = capture.GetText();
        size_t warnings = 0;
        for (size_t at = text.find("WARN|Failed to get information about memory"); at != std::string::npos;
             at = text.find("WARN|Failed to get information about memory", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.warnings) << text;
        if (c.warnings != 0) {
            EXPECT_NE(
                text.find("Only part of the string is parsed as a number. ParsedNumber: [12], String: [12x]"),
                std::string::npos)
                << text;
        }
    }
    logging::log_capture_t capture;
    const meminfo::SMemoryInfo missing = meminfo::ReadMemoryInfo(dir / "missing");
    EXPECT_EQ(missing.GetTotal() + missing.GetFree() + missing.GetAvailable(), 0u);
    EXPECT_NE(capture.GetText().find("Failed to get information about memory"), std::string::npos);
}

TEST(MemInfo, TotalAgreesWithFree) {
    const auto free = testsupport::RunCommand({"free", "-b"});
    ASSERT_EQ(free.exitCode, 0) << free.err;
    std::istringstream lines(free.out);
    std::string line;
    uint64_t total = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        if (fields >> name >> total && name == "Mem:") break;
        total = 0;
    }
    ASSERT_NE(total, 0u) << free.out;
    const meminfo::SMemoryInfo info = meminfo::GetSystemMemoryInfo();
    EXPECT_EQ(info.GetTotal(), total);
    EXPECT_LE(info.GetAvailable(), info.GetTotal());
    EXPECT_LE(meminfo::GetAvailableMemoryMb(), total >> 20);
}

}  // namespace
