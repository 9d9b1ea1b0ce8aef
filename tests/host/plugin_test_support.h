#pragma once

// Helpers of the plug-in's tests (header only, not part of the library).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/plugin_host.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace plugintest {

// Sets an environment variable for the object's life and puts the former value back. ctest runs
// each case in a process of its own; within one, only one thread changes the environment.
class scoped_env_t {
public:
    scoped_env_t(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_env_t() {
        if (m_previous)
            ::setenv(m_name, m_previous->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    scoped_env_t(const scoped_env_t&) = delete;
    scoped_env_t& operator=(const scoped_env_t&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

inline bool IsRoot() {
    return ::geteuid() == 0;
}

#define ZU_SKIP_UNLESS_ROOT()                                                                          \
    if (!::plugintest::IsRoot())                                                                       \
    GTEST_SKIP() << "needs root: configuration files must belong to root, and only root can make them" \
                    " with install -o root"

// Writes content to a file made by install(1) with the owner, group and mode, below the folder;
// returns its path.
inline std::string InstallFile(const testsupport::TempDir& dir, const std::string& name,
                               const std::string& content, const std::string& mode = "0644",
                               const std::string& owner = "root", const std::string& group = "root") {
    const std::string source = dir.WriteFile(".src/" + name, content);
    const std::string target = dir / name;
    const testsupport::CommandResult result =
        testsupport::RunCommand({"install", "-o", owner, "-g", group, "-m", mode, source, target});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return target;
}

// The texts of the host log lines, each as "<level>|<text>".
inline std::vector<std::string> HostLogTexts(const std::vector<testhost::log_line_t>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines)
        texts.push_back(std::to_string(line.level) + "|" + line.text);
    return texts;
}

}  // namespace plugintest
