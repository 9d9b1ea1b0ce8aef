#pragma once

// gzip as the judge of the log archives, for the tests of the log files (header only, not part of
// the library).

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_command.h"

namespace logging::testing {

// The archive must pass `gzip -t`; returns what `gzip -dc` gives back (a failure of either is a
// test failure).
inline std::string Gunzip(const std::string& archive) {
    const auto tested = testsupport::RunCommand({"gzip", "-t", archive});
    EXPECT_EQ(tested.exitCode, 0) << archive << ": " << tested.err;
    const auto result = testsupport::RunCommand({"gzip", "-dc", archive});
    EXPECT_EQ(result.exitCode, 0) << archive << ": " << result.err;
    return result.out;
}

}  // namespace logging::testing
