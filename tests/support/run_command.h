#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
    int exitCode = -1;  // the exit status, or 128 + signal number
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs a program with arguments (no shell), feeding it `input` on standard input.
// Used to cross-check formats against outside tools.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "");

// Runs a Python snippet with Debian's interpreter; extra arguments arrive in sys.argv[1:].
CommandResult RunPython(const std::string& code, const std::vector<std::string>& args = {},
                        const std::string& input = "");

// True when `program` is found on PATH.
bool HaveProgram(const std::string& program);

}  // namespace testsupport
