/*
 * Checks the command line parser through what a program sees of it: the status returned, the two
 * output streams and the variables bound to options. The fixture declares one option of nearly
 * every kind, and its Parse helper runs an argument list against string streams. Tests of
 * positional arguments, steps, the temporary folder and Refuse build their own parser, since the
 * fixture has none of these. Complaints and help are mostly matched as substrings, so a change of
 * wording in the parser shows up here.
 */
#include "bench/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// The options of a typical benchmark, bound to the fixture's variables.
class CommandLineTest : public ::testing::Test {
protected:
    // The member initializers have already run when this body starts, so each declaration picks up
    // its default (2, "256,4096", "both") from the variable it binds.
    CommandLineTest() : folder(temp.Path().string()) {
        line.Folder("--dir", folder, "where the files go")
            .Count("--gib", gib, "GiB of the file", 1, 1024)
            .Counts("--sizes", sizes, "document sizes", 141, 1 << 24)
            .Choice("--side", side, {"both", "ours", "fio"}, "the sides to run")
            .Names("--rows", rows, {"a", "b", "c"}, "the rows to run")
            .Text("--name", name, "text", "a name");
    }

    struct outcome_t {
        std::optional<int> status;
        std::string out;
        std::string err;
    };

    // Takes the arguments without the program's name and puts one in front, because the parser
    // starts reading at index 1.
    outcome_t Parse(std::vector<std::string> args) {
        args.insert(args.begin(), "prog");
        // Filled only after the insertion above, which may move the strings and leave earlier
        // c_str pointers dangling. No null pointer ends the array; the parser goes by argc alone.
        std::vector<const char*> argv;
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        std::ostringstream out, err;
        const std::optional<int> status = line.Parse(static_cast<int>(argv.size()), argv.data(), out, err);
        return {status, out.str(), err.str()};
    }

    // The order of these members matters: temp comes before folder, which is initialized from its
    // path, and line comes last, so it is destroyed before the variables its setters refer to.
    testsupport::TempDir temp{"zu-command-line"};
    std::string folder;
    uint64_t gib = 2;
    std::vector<uint64_t> sizes = {256, 4096};
    std::string side = "both";
    std::vector<std::string> rows = {"a", "b", "c"};
    std::string name = "first";
    bench::command_line_t line{"prog", "What prog measures, against what."};
};

TEST_F(CommandLineTest, NothingGivenKeepsTheDefaults) {
    const outcome_t o = Parse({});
    // No status means that the program goes on; an exit status of 0 would make this fail, because
    // the optional would hold a value.
    EXPECT_FALSE(o.status);
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(gib, 2u);
    EXPECT_EQ(sizes, (std::vector<uint64_t>{256, 4096}));
    EXPECT_EQ(side, "both");
    EXPECT_EQ(rows, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CommandLineTest, ValuesGivenEitherWaySetTheVariables) {
    const std::string sub = temp.Path() / "sub";
    // The folder has to exist before Parse runs, as the setter of --dir looks it up on disk.
    std::filesystem::create_directory(sub);
    // Mixes both spellings and uses the ends of the ranges, 1024 for --gib and 141 and 16777216 (1
    // << 24) for --sizes, to show that the limits are included.
    const outcome_t o = Parse({"--gib", "1024", "--sizes=141,16777216", "--side", "ours", "--rows", "c,a",
                               "--name=second", "--dir", sub, "--gib", "7"});
    ASSERT_FALSE(o.status) << o.err;
    EXPECT_EQ(gib, 7u);  // the last of a repeated option counts
    EXPECT_EQ(sizes, (std::vector<uint64_t>{141, 16777216}));
    EXPECT_EQ(side, "ours");
    // The order given is kept, not that of the known names.
    EXPECT_EQ(rows, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(name, "second");
    EXPECT_EQ(folder, sub);
}

// Every refusal names what it refuses, exits 2 and prints nothing on standard output.
TEST_F(CommandLineTest, BadCommandLinesAreRefusedWithATextNamingTheFault) {
    const std::string missing = temp / "missing";
    // 18446744073709551617 is 2^64 + 1, which would wrap round to 1 and pass as a valid --gib, so
    // it shows that overflow is caught and not just the range. "--gib -1" reaches the number
    // check, whereas "--gib --side" counts as a forgotten value.
    const struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"--hlep"}, "prog: unknown option \"--hlep\""},
        {{"--gib=3", "--sides", "ours"}, "unknown option \"--sides\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"--"}, "unknown option \"--\""},
        {{"stray"}, "unexpected argument \"stray\""},
        {{"--gib"}, "--gib needs a value"},
        {{"--gib", "--side", "ours"}, "--gib needs a value"},
        {{"--gib", "0"}, "--gib takes a whole number from 1 to 1024, not \"0\""},
        {{"--gib", "1025"}, "--gib takes a whole number from 1 to 1024, not \"1025\""},
        {{"--gib", "-1"}, "not \"-1\""},
        {{"--gib", "2x"}, "not \"2x\""},
        {{"--gib", " 2"}, "not \" 2\""},
        {{"--gib="}, "--gib takes a whole number from 1 to 1024, not \"\""},
        {{"--gib", "18446744073709551617"}, "not \"18446744073709551617\""},
        {{"--sizes", "256,,4096"},
         "--sizes takes whole numbers separated by commas, each from 141 to 16777216"},
        {{"--sizes", "140"}, "not \"140\""},
        {{"--sizes", "256,"}, "not \"256,\""},
        {{"--side", "mine"}, "--side takes one of both, ours, fio, not \"mine\""},
        {{"--rows", "a,d"}, "--rows takes names out of a, b, c, separated by commas, not \"a,d\""},
        {{"--rows="}, "not \"\""},
        {{"--dir", missing}, "--dir takes a folder that exists, not \"" + missing + "\""},
        {{"--name="}, "--name takes a text that is not empty"},
    };
    // All cases share one fixture, and "--gib=3" does set gib before the next option is refused.
    // The expected texts do not depend on the current values, so the order of the cases is free.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const outcome_t o = Parse(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.text), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("(prog --help lists what it takes)"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(CommandLineTest, HelpListsEveryOptionWithItsDefaultAndExitsZero) {
    // Help wins over what follows it, so "--help --hlep" exits with 0; a bad option in front of it
    // would be refused first.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--gib", "8", "--help"}, {"--help", "--hlep"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const outcome_t o = Parse(args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, line.Help());
    }
    // An earlier round has set gib to 8, yet the default of 2 is still expected below: the help
    // shows the text stored at the declaration, not the variable.
    const std::string help = line.Help();
    const std::vector<std::string> listed = {
        "usage: prog [--option value]...\n\nWhat prog measures, against what.\n",
        "--dir <folder>",
        "(default: " + folder + ")",
        "--gib <n>",
        "(default: 2; from 1 to 1024)",
        "--sizes <n,n,...>",
        "(default: 256,4096; each from 141 to 16777216)",
        "--side <both|ours|fio>",
        "(default: both)",
        "--rows <name,name,...>",
        "(default: all of a,b,c)",
        "--name <text>",
        "(default: first)",
        "--help"};
    for (const std::string& text : listed)
        EXPECT_NE(help.find(text), std::string::npos) << text << " in:\n" << help;
}

TEST(CommandLine, ArgumentsAreTakenInOrderAndEveryOneIsNeeded) {
    std::string host;
    uint64_t port = 0;
    bench::command_line_t line("side", "One side of a benchmark.");
    line.Argument("host", host, "the server's host").Argument("port", port, "the server's port", 1, 65535);
    // Takes argv by value so that the name can be put in front without changing the table of
    // cases, and hands the error text back through err.
    const auto parse = [&](std::vector<const char*> argv, std::string& err) {
        argv.insert(argv.begin(), "side");
        std::ostringstream out, errors;
        const std::optional<int> status = line.Parse(static_cast<int>(argv.size()), argv.data(), out, errors);
        err = errors.str();
        return status;
    };
    std::string err;
    ASSERT_FALSE(parse({"db.local", "27017"}, err)) << err;
    EXPECT_EQ(host, "db.local");
    EXPECT_EQ(port, 27017u);

    // A missing argument is reported by count, before any argument is checked or set. "--port" is
    // unknown although an argument is called port, because arguments are not looked up by name.
    const struct {
        std::vector<const char*> argv;
        std::string text;
    } refused[] = {
        {{"db.local"}, "side: takes 2 arguments (<host> <port>), not 1"},
        {{"db.local", "1", "2"}, "unexpected argument \"2\""},
        {{"db.local", "0"}, "<port> takes a whole number from 1 to 65535, not \"0\""},
        {{"db.local", "1", "--port", "2"}, "unknown option \"--port\""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.argv, err), 2);
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
    }
    // With no options declared, the usage line ends in "[--help]" instead of "[--option
    // value]...".
    EXPECT_NE(line.Help().find("usage: side <host> <port> [--help]"), std::string::npos) << line.Help();
}

// The help gives what the scripts check a command line by before a program is built: a count's step,
// the names a list takes when its default is some of them, and the rule of the temporary folder.
TEST(CommandLine, TheHelpGivesEveryValueAnOptionTakes) {
    uint64_t mib = 1024;
    std::vector<std::string> rows = {"b"};
    std::string dir;
    bench::command_line_t line("prog", "");
    line.Count("--mib", mib, "MiB", 64, 1 << 20, 2).Names("--rows", rows, {"a", "b", "c"}, "rows");
    line.TemporaryFolder("--dir", dir, "where");
    const std::string help = line.Help();
    EXPECT_NE(help.find("(default: 1024; from 64 to 1048576, a multiple of 2)"), std::string::npos) << help;
    EXPECT_NE(help.find("(default: b; out of a,b,c)"), std::string::npos) << help;
    EXPECT_NE(help.find("(default: $TMPDIR, else /tmp)"), std::string::npos) << help;
    // The help shows only the rule, so this checks that the declaration also filled in the
    // variable, without a call of Parse.
    EXPECT_FALSE(dir.empty());
    const struct {
        std::string arg;
        // Empty for a value that is accepted. 65 lies within the range but is odd, so only the
        // step can refuse it.
        std::optional<int> status;
    } cases[] = {
        {"--mib=65", 2}, {"--mib=1048577", 2}, {"--mib=66", std::nullopt}, {"--rows=a,c", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const char* argv[] = {"prog", c.arg.c_str()};
        std::ostringstream out, err;
        EXPECT_EQ(line.Parse(2, argv, out, err), c.status) << err.str();
        if (c.status) {
            EXPECT_NE(err.str().find("takes a whole number from 64 to 1048576, a multiple of 2, not"),
                      std::string::npos)
                << err.str();
        }
    }
    // The refused values came first and 66 was the only one accepted, so it is what remains.
    EXPECT_EQ(mib, 66u);
    EXPECT_EQ(rows, (std::vector<std::string>{"a", "c"}));
}

TEST(CommandLine, RefuseSaysWhyAsParseDoesAndGivesTwo) {
    // Refuse needs no declared options and no earlier Parse, and it works on a const object.
    const bench::command_line_t line("prog", "");
    std::ostringstream err;
    EXPECT_EQ(line.Refuse("--mib takes an even number", err), 2);
    EXPECT_EQ(err.str(), "prog: --mib takes an even number (prog --help lists what it takes)\n");
}

}  // namespace
