// Every program of bench/ answers --help at once and refuses a misspelt option or a bad value before
// it runs anything: nothing on standard output but the help, and nothing made in its work folder. The
// scripts that run them (scripts/bench, bench-util, bench-all) answer and refuse the same before they
// install or build anything, from the copies of the programs' help in bench/help.

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

struct program_t {
    std::string name;
    std::string script;            // the script and arguments that run it ("bench-util ctp --"); empty: none
    std::string folderOption;      // the option naming its work folder; empty: it takes none
    std::string listed;            // an option's line of the help, with its default
    std::vector<std::string> bad;  // a command line with a bad value; empty: it takes no value
    std::string refusal;           // what the refusal of `bad` says
};

const std::vector<program_t>& Programs() {
    static const std::vector<program_t> programs = {
        {"rangeset_bench", "bench-util rangeset --", "", "", {}, ""},
        {"file_mask_bench", "bench-util file-mask --", "", "", {}, ""},
        {"pool_bench", "bench-util pool --", "", "", {}, ""},
        {"throttle_bench",
         "bench-util throttle --",
         "",
         "--rate <n>",
         {"--rate", "0"},
         "--rate takes a whole number of at least 1"},
        {"perf_log_bench",
         "bench-util perf-log --",
         "--folder",
         "--records <n>",
         {"--records", "7"},
         "not \"7\""},
        {"perf_report_bench",
         "bench-util perf-report --",
         "--folder",
         "--records <n>",
         {"--records", "1e6"},
         "not \"1e6\""},
        {"ctk_bench",
         "bench-util ctk --",
         "--folder",
         "--bits <n>",
         {"--bits", "63"},
         "--bits takes a whole number from 64"},
        {"ctp_bench",
         "bench-util ctp --",
         "--folder",
         "--records <n>",
         {"--records", "0"},
         "--records takes a whole number from 1"},
        {"message_bench", "bench-util message --", "", "", {}, ""},
        {"message_queue_bench", "bench-util message-queue --", "", "", {}, ""},
        {"xdr_bench", "bench-util xdr --", "", "", {}, ""},
        {"crypto_bench", "bench-util crypto --", "", "", {}, ""},
        {"sparse_file_bench",
         "bench-util sparse-file --",
         "--dir",
         "--blocks <n>",
         {"--blocks", "1"},
         "--blocks takes a whole number from 2"},
        {"socketfs_bench",
         "bench-util socketfs --",
         "--dir",
         "--dir <folder>",
         {"--dir", "/nonexistent/zu"},
         "takes a folder that exists"},
        {"lindir_bench",
         "bench-util lindir --",
         "--folder",
         "--folder <folder>",
         {"--folder", "/nonexistent/zu"},
         "takes a folder that exists"},
        {"async_size_bench",
         "bench-util async-size --",
         "--dir",
         "--dir <folder>",
         {"--dir", ""},
         "takes a folder that exists, not \"\""},
        {"host_file_bench",
         "bench-util host-file --",
         "--dir",
         "--reps <n>",
         {"--reps", "0"},
         "--reps takes a whole number from 1 to 1000"},
        {"retryable_read_bench",
         "bench-util retryable-read --",
         "--dir",
         "--gib <n>",
         {"--gib", "2048"},
         "--gib takes a whole number from 1 to 1024"},
        {"aio_bench",
         "bench-util aio --",
         "--dir",
         "--gib <n>",
         {"--rows", "64k-d2"},
         "--rows takes names out of 64k-d1"},
        {"device_file_bench",
         "bench-util device-file --",
         "--dir",
         "--mib <n>",
         {"--mib", "1"},
         "--mib takes a whole number from 2"},
        {"disk_image_bench",
         "bench-util disk-image --",
         "--dir",
         "--runs <n>",
         {"--mib", "65"},
         "--mib takes a whole number from 64 to 1048576, a multiple of 2, not \"65\""},
        {"oplog_bench", "bench", "", "--sizes <n,n,...>", {"--sizes", "100"}, "--sizes takes whole numbers"},
        {"oplog_bench_raw",
         "",
         "",
         "<uri file>",
         {"uri", "x", "1", "2", "3"},
         "<start ts> takes a whole number"},
        {"oplog_bench_host",
         "",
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

// disk_image_bench refuses a folder whose direct I/O takes no request below 4 KiB (tmpfs): there
// qemu-io leaves bytes after the input VHD's footer, which our reader takes from the file's end, and
// every VHD side would fail. It says why, and runs nothing.
TEST(BenchPrograms, DiskImagesRefuseAFolderWhereQemuLeavesBytesAfterAVhdFooter) {
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "no qemu";
    testsupport::TempDir folder("zu-bench-tmpfs", "/dev/shm");
    const testsupport::CommandResult r = testsupport::RunCommand(
        {std::string(ZU_BENCH_DIR) + "/disk_image_bench", "--dir", folder.Path().string(), "--mib", "64"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("disk_image_bench: --dir " + folder.Path().string() + ": ", 0), 0u) << r.err;
    // This kernel's tmpfs takes O_DIRECT; one that does not is refused for that.
    EXPECT_TRUE(r.err.find("qemu-io -t none leaves 1024 bytes after a dynamic VHD's footer there") !=
                    std::string::npos ||
                r.err.find("it does not take O_DIRECT") != std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(IsEmpty(folder.Path()));
}

// The copy of a program's help that the scripts answer and check command lines from, before anything
// is built: what the program prints.
TEST(BenchPrograms, TheScriptsCopyOfEachHelpIsWhatItsProgramPrints) {
    for (const program_t& program : Programs()) {
        if (program.script.empty()) continue;
        SCOPED_TRACE(program.name);
        const std::string copy = std::string(ZU_SOURCE_DIR) + "/bench/help/" + program.name + ".txt";
        ASSERT_TRUE(std::filesystem::exists(copy)) << copy;
        const testsupport::CommandResult r =
            testsupport::RunCommand({std::string(ZU_BENCH_DIR) + "/" + program.name, "--help"});
        EXPECT_EQ(testsupport::ReadFile(copy), r.out)
            << copy << " is not what the program prints; write it anew: " << program.name << " --help > "
            << copy;
    }
}

// A copy of the checkout's benchmark scripts whose install-deps and build only write their name into
// a file of marks and stop (exit status 3): a command line answered or refused before anything is
// installed or built leaves no mark.
class BenchScripts : public ::testing::Test {
protected:
    BenchScripts() {
        const std::filesystem::path source(ZU_SOURCE_DIR);
        std::filesystem::create_directories(temp.Path() / "scripts");
        std::filesystem::create_directories(temp.Path() / "bench");
        for (const char* script : {"bench", "bench-util", "bench-all", "bench-options"})
            std::filesystem::copy_file(source / "scripts" / script, temp.Path() / "scripts" / script);
        std::filesystem::copy(source / "bench" / "help", temp.Path() / "bench" / "help",
                              std::filesystem::copy_options::recursive);
        for (const char* step : {"install-deps", "build"}) {
            const std::string path = temp.WriteFile(
                std::string("scripts/") + step,
                std::string("#!/bin/sh\necho ") + step + " >> \"$(dirname \"$0\")/../marks\"\nexit 3\n");
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
    }

    // Runs scripts/<script> of the copy with args.
    testsupport::CommandResult Script(const std::string& script, const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"bash", (temp.Path() / "scripts" / script).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunCommand(argv);
    }

    std::string Marks() const {
        const std::filesystem::path marks = temp.Path() / "marks";
        return std::filesystem::exists(marks) ? testsupport::ReadFile(marks.string()) : "";
    }

    testsupport::TempDir temp{"zu-bench-scripts"};
};

TEST_F(BenchScripts, AnswerHelpAndRefuseABadCommandLineBeforeInstallingOrBuilding) {
    const std::string missing = (temp.Path() / "missing").string();
    const struct {
        std::string script;
        std::vector<std::string> args;
        int status;
        std::string text;  // on standard output for 0, standard error for 2
    } cases[] = {
        {"bench", {"--help"}, 0, "usage: scripts/bench "},
        {"bench", {"--reps", "2", "--help"}, 0, "usage: oplog_bench "},
        {"bench",
         {"--hepl"},
         2,
         "oplog_bench: unknown option \"--hepl\" (scripts/bench --help lists what it takes)"},
        {"bench", {"--list"}, 2, "unknown option \"--list\""},
        {"bench", {"--hlep", "--help"}, 2, "unknown option \"--hlep\""},
        {"bench",
         {"--sizes", "256,,4096"},
         2,
         "--sizes takes whole numbers separated by commas, each from 141"},
        {"bench", {"--reps"}, 2, "--reps needs a value"},
        {"bench", {"stray"}, 2, "unexpected argument \"stray\""},
        {"bench-util", {"--help"}, 0, "usage: scripts/bench-util "},
        {"bench-util", {"--list"}, 0, "rangeset\nfile-mask\n"},
        {"bench-util", {"--list", "pool"}, 2, "--list takes nothing after it"},
        {"bench-util", {"--bogus"}, 2, "bench-util: unknown option \"--bogus\""},
        {"bench-util", {"nosuch"}, 2, "bench-util: unknown benchmark \"nosuch\""},
        {"bench-util", {"pool", "xdr", "--", "--help"}, 2, "options after -- go to one benchmark"},
        {"bench-util", {"--", "--gib", "1"}, 2, "options after -- go to one benchmark"},
        {"bench-util", {"disk-image", "--", "--help"}, 0, "usage: disk_image_bench "},
        {"bench-util",
         {"rangeset", "--", "--bogus"},
         2,
         "rangeset_bench: unknown option \"--bogus\" (scripts/bench-util rangeset -- --help lists what it "
         "takes)"},
        {"bench-util",
         {"disk-image", "--", "--mib", "65"},
         2,
         "--mib takes a whole number from 64 to 1048576, a multiple of 2"},
        {"bench-util",
         {"aio", "--", "--dir", missing},
         2,
         "--dir takes a folder that exists, not \"" + missing + "\""},
        {"bench-all", {"--help"}, 0, "usage: scripts/bench-all "},
        {"bench-all", {"--smok"}, 2, "bench-all: unknown option \"--smok\""},
        {"bench-all", {"--dir"}, 2, "bench-all: --dir needs a value"},
        {"bench-all", {"--cpus", "99999"}, 2, "--cpus takes processors of this machine"},
        {"bench-all", {"--reruns", "two"}, 2, "bench-all: --reruns takes a count"},
        {"bench-all", {"--dir", temp / "marks-file/sub"}, 2, "bench-all: cannot make the folder"},
    };
    temp.WriteFile("marks-file", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script + " " + testing::PrintToString(c.args));
        const testsupport::CommandResult r = Script(c.script, c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(Marks(), "");
    }
}

// bench-all makes its work folder when it does not exist, before the install.
TEST_F(BenchScripts, BenchAllMakesTheWorkFolderItIsGiven) {
    const std::filesystem::path work = temp.Path() / "var" / "bench";
    const testsupport::CommandResult r =
        Script("bench-all", {"--dir", work.string(), "--out", temp / "results"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(work));
    EXPECT_EQ(Marks(), "install-deps\n");
}

// Command lines to try on a program, from its help: for each option, no value and a value of the
// wrong kind, and the edges of its range; `thorough`, every kind of fault a value can have too.
std::vector<std::vector<std::string>> LinesToTry(const std::string& help, const std::string& folder,
                                                 bool thorough) {
    std::vector<std::vector<std::string>> lines = {{}, {"--hlep"}, {"stray"}};
    if (thorough) lines.insert(lines.end(), {{"-x"}, {"--"}, {"--help=x"}});
    static const std::regex option(R"(^  (--[a-z0-9-]+) <([^>]*)>  +.*\(default: (.*)\)$)");
    std::istringstream in(help);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, option)) continue;
        const std::string name = m[1], placeholder = m[2], given = m[3];
        std::vector<std::string> values = {"x"};
        if (thorough)
            values.insert(values.end(), {"", "-1", "0", "007", "18446744073709551616", folder,
                                         folder + "/missing", "a,,b"});
        std::smatch range;
        if (std::regex_search(given, range, std::regex(R"(from (\d+) to (\d+))"))) {
            const uint64_t least = std::stoull(range[1]), most = std::stoull(range[2]);
            for (const uint64_t v : {least - 1, least, most, most + 1})
                values.push_back(std::to_string(v));
            if (thorough) values.push_back(std::to_string(least + 1));
        }
        if (std::regex_search(given, range, std::regex(R"(of at least (\d+))")))
            values.push_back(std::to_string(std::stoull(range[1]) - 1));
        // The choices and names it takes: one, all, and one with a name it does not take.
        std::string known = placeholder.find('|') != std::string::npos ? placeholder : "";
        if (placeholder == "name,name,...") known = given.substr(given.rfind(' ') + 1);
        std::replace(known.begin(), known.end(), '|', ',');
        if (!known.empty()) {
            const std::string first = known.substr(0, known.find(','));
            values.insert(values.end(), {first, first + ",zz"});
            if (thorough) values.insert(values.end(), {known, first + ","});
        }
        lines.push_back({name});
        lines.push_back({name, "--gib"});
        if (thorough) lines.insert(lines.end(), {{name + "=x"}, {name + "="}});
        for (const std::string& value : values)
            lines.push_back({name, value});
    }
    return lines;
}

// What a refusal says without the line that names where the help is (the program's own name, or the
// script's way to it).
std::string Reason(const std::string& err) {
    return err.substr(0, err.rfind(" ("));
}

// The scripts' check of a program's command line says what the program says, line by line: the
// program is asked with --help at the end, so that it stops where the script would go on to build.
// The lines run a few at a time, each pair (script, program) on a thread of its own.
TEST_F(BenchScripts, TheirCheckOfAProgramsCommandLineIsTheProgramsOwn) {
    testsupport::TempDir folder("zu-bench-lines");
    struct tried_t {
        std::vector<std::string> line;
        testsupport::CommandResult theirs, own;
    };
    for (const program_t& program : Programs()) {
        if (program.script.empty()) continue;
        SCOPED_TRACE(program.name);
        const std::string help =
            testsupport::ReadFile(std::string(ZU_SOURCE_DIR) + "/bench/help/" + program.name + ".txt");
        std::istringstream words(program.script);
        std::vector<std::string> script;
        for (std::string word; words >> word;)
            script.push_back(word);
        // Every kind of option and fault is in these programs' helps; the others' options are of the
        // same kinds.
        const bool thorough = program.name == "aio_bench" || program.name == "oplog_bench" ||
                              program.name == "disk_image_bench" || program.name == "perf_log_bench";
        const auto tryLine = [&](std::vector<std::string> line) {
            line.push_back("--help");
            tried_t tried{line, {}, {}};
            std::vector<std::string> args(script.begin() + 1, script.end());
            args.insert(args.end(), line.begin(), line.end());
            tried.theirs = Script(script.front(), args);
            line.insert(line.begin(), std::string(ZU_BENCH_DIR) + "/" + program.name);
            tried.own = testsupport::RunCommand(line);
            return tried;
        };
        const std::vector<std::vector<std::string>> lines =
            LinesToTry(help, folder.Path().string(), thorough);
        for (size_t first = 0; first < lines.size(); first += 8) {
            std::vector<std::future<tried_t>> running;
            for (size_t i = first; i < std::min(lines.size(), first + 8); ++i)
                running.push_back(std::async(std::launch::async, tryLine, lines[i]));
            for (std::future<tried_t>& result : running) {
                const tried_t t = result.get();
                SCOPED_TRACE(testing::PrintToString(t.line));
                ASSERT_EQ(t.theirs.exitCode, t.own.exitCode) << t.theirs.err << t.own.err;
                if (t.own.exitCode == 2) {
                    EXPECT_EQ(Reason(t.theirs.err), Reason(t.own.err));
                } else {
                    EXPECT_NE(t.theirs.out.find(t.own.out), std::string::npos) << t.theirs.out;
                }
            }
        }
        EXPECT_EQ(Marks(), "");
    }
}

}  // namespace
