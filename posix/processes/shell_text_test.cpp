#include "posix/processes/shell_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace {

using Args = std::vector<std::string>;

TEST(ShellTextTest, MaskArgumentsHidesPasswordsInBothForms) {
    const struct {
        Args in;
        Args out;
    } cases[] = {
        {{"-u", "admin", "--password", "s3cret", "-v"}, {"-u", "admin", "--password", "***", "-v"}},
        {{"--password", "--password", "x"}, {"--password", "***", "***"}},
        {{"--password=s3cret", "--passwordless", "--Password", "y"},
         {"--password=***", "--passwordless", "--Password", "y"}},
        {{"--password="}, {"--password=***"}},
        {{"--password"}, {"--password"}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(posix::MaskArguments(c.in), c.out);
}

TEST(ShellTextTest, QuotingAgreesWithPythonShlex) {
    const Args texts = {"/dev/sda1", "a b",        "it's",      "''", "$(touch x)",
                        "`id`",      "%+,-./:=@_", "tab\there", "ü",  "a\nb"};
    const auto python = testsupport::RunPython(
        "import shlex, sys; sys.stdout.write('\\0'.join(map(shlex.quote, sys.argv[1:])))", texts);
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::string ours;
    for (const std::string& text : texts)
        ours += (ours.empty() ? "" : std::string(1, '\0')) + posix::QuoteShellArgument(text);
    EXPECT_EQ(ours, python.out);
    EXPECT_EQ(posix::QuoteShellArgument(""), "");
}

TEST(ShellTextTest, ShellReadsTheCommandLineBackAsTheArguments) {
    const Args arguments = {"%s|", "plain", "two words", "it's", "$(touch x)", "back`tick`", "\"dq\""};
    const std::string line = posix::BuildShellCommandLine("printf", arguments);
    EXPECT_EQ(line.substr(0, 12), "printf '%s|'");
    const auto shell = testsupport::RunCommand({"sh", "-c", line});
    ASSERT_EQ(shell.exitCode, 0) << shell.err;
    EXPECT_EQ(shell.out, "plain|two words|it's|$(touch x)|back`tick`|\"dq\"|");
}

}  // namespace
