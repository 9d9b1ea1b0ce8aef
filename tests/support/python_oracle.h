#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace testsupport {

// The lines of a text, without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fields of one oracle line, separated by '|'.
inline std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '|');)
        fields.push_back(field);
    return fields;
}

// Runs a Python oracle over one input line per case and returns its output lines, one per case
// (a failed run or a wrong count is a test failure, and the result is padded to `cases`).
inline std::vector<std::string> PythonOracle(const std::string& code, const std::string& input, size_t cases,
                                             const std::vector<std::string>& args = {}) {
    const CommandResult result = RunPython(code, args, input);
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::vector<std::string> lines = SplitLines(result.out);
    EXPECT_EQ(cases, lines.size());
    lines.resize(cases);
    return lines;
}

}  // namespace testsupport
