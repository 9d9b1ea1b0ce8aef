// Every program of bench/ answers --help at once and refuses a misspelt option or a bad value before
// it runs anything: nothing on standard output but the help, and nothing made in its work folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

struct program_t {
    std::string name;
    std::string folderOption;      // the option naming its work folder; empty: it takes none
    std::string listed;            // an option's line of the help, with its default
    std::vector<std::string> bad;  // a command line with a bad value; empty: it takes no value
    std::string refusal;           // what the refusal of `bad` says
};

const std::vector<program_t>& Programs() {
    static const std::vector<program_t> programs = {
        {"rangeset_bench", "", "", {}, ""},
        {"file_mask_bench", "", "", {}, ""},
        {"pool_bench", "", "", {}, ""},
        {"throttle_bench", "", "--rate <n>", {"--rate", "0"}, "--rate takes a whole number of at least 1"},
        {"perf_log_bench", "--folder", "--records <n>", {"--records", "7"}, "not \"7\""},
        {"perf_report_bench", "--folder", "--records <n>", {"--records", "1e6"}, "not \"1e6\""},
        {"ctk_bench", "--folder", "--bits <n>", {"--bits", "63"}, "--bits takes a whole number from 64"},
        {"ctp_bench",
         "--folder",
         "--records <n>",
         {"--records", "0"},
         "--records takes a whole number from 1"},
        {"message_bench", "", "", {}, ""},
        {"message_queue_bench", "", "", {}, ""},
        {"xdr_bench", "", "", {}, ""},
        {"crypto_bench", "", "", {}, ""},
        {"sparse_file_bench",
         "--dir",
         "--blocks <n>",
         {"--blocks", "1"},
         "--blocks takes a whole number from 2"},
        {"socketfs_bench",
         "--dir",
         "--dir <folder>",
         {"--dir", "/nonexistent/zu"},
         "takes a folder that exists"},
        {"lindir_bench",
         "--folder",
         "--folder <folder>",
         {"--folder", "/nonexistent/zu"},
         "takes a folder that exists"},
        {"async_size_bench",
         "--dir",
         "--dir <folder>",
         {"--dir", ""},
         "takes a folder that exists, not \"\""},
        {"host_file_bench",
         "--dir",
         "--reps <n>",
         {"--reps", "0"},
         "--reps takes a whole number from 1 to 1000"},
        {"retryable_read_bench",
         "--dir",
         "--gib <n>",
         {"--gib", "2048"},
         "--gib takes a whole number from 1 to 1024"},
        {"aio_bench", "--dir", "--gib <n>", {"--rows", "64k-d2"}, "--rows takes names out of 64k-d1"},
        {"device_file_bench", "--dir", "--mib <n>", {"--mib", "1"}, "--mib takes a whole number from 2"},
        {"disk_image_bench", "--dir", "--runs <n>", {"--mib", "65"}, "--mib takes an even number"},
        {"oplog_bench", "", "--sizes <n,n,...>", {"--sizes", "100"}, "--sizes takes whole numbers"},
        {"oplog_bench_raw", "", "<uri file>", {"uri", "x", "1", "2", "3"}, "<start ts> takes a whole number"},
        {"oplog_bench_host",
         "",
         "<port>",
         {"direct", "h", "0", "u", "p", "1", "2", "3", "0", "4", "s"},
         "<port> takes a whole number from 1 to 65535"},
    };
    return programs;
}

testsupport::CommandResult RunProgram(const program_t& program, const std::filesystem::path& folder,
                                      std::vector<std::string> args) {
    args.insert(args.begin(), std::string(ZU_BENCH_DIR) + "/" + program.name);
    if (!program.folderOption.empty()) {
        // The work folder first, so that an option after it decides.
        args.insert(args.begin() + 1, {program.folderOption, folder.string()});
    }
    return testsupport::RunCommand(args);
}

bool IsEmpty(const std::filesystem::path& folder) {
    return std::filesystem::is_empty(folder);
}

TEST(BenchPrograms, EveryProgramOfTheFolderIsHere) {
    std::set<std::string> built;
    std::istringstream list(ZU_BENCH_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');)
        if (name != "bench_test") built.insert(name);
    std::set<std::string> here;
    for (const program_t& program : Programs())
        here.insert(program.name);
    EXPECT_EQ(here, built);
}

TEST(BenchPrograms, HelpAnswersAtOnce) {
    for (const program_t& program : Programs()) {
        SCOPED_TRACE(program.name);
        testsupport::TempDir folder("zu-bench-help");
        const testsupport::CommandResult r = RunProgram(program, folder.Path(), {"--help"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind("usage: " + program.name + " ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("  --help  "), std::string::npos) << r.out;
        if (!program.listed.empty()) {
            const size_t line = r.out.find("  " + program.listed + " ");
            ASSERT_NE(line, std::string::npos) << r.out;
            const std::string text = r.out.substr(line, r.out.find('\n', line) - line);
            if (program.listed.rfind("--", 0) == 0) {
                EXPECT_NE(text.find("(default: "), std::string::npos) << text;
            }
        }
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(IsEmpty(folder.Path()));
    }
}

TEST(BenchPrograms, AMisspeltOptionOrABadValueRunsNothing) {
    for (const program_t& program : Programs()) {
        SCOPED_TRACE(program.name);
        std::vector<std::vector<std::string>> lines = {{"--hlep"}};
        if (!program.bad.empty()) lines.push_back(program.bad);
        for (const std::vector<std::string>& args : lines) {
            SCOPED_TRACE(testing::PrintToString(args));
            testsupport::TempDir folder("zu-bench-refused");
            const testsupport::CommandResult r = RunProgram(program, folder.Path(), args);
            EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
            const std::string named = args == lines.front() ? "unknown option \"--hlep\"" : program.refusal;
            EXPECT_EQ(r.err.rfind(program.name + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(IsEmpty(folder.Path()));
        }
    }
}

}  // namespace
