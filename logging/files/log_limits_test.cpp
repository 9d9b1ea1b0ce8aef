#include "logging/files/log_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "logging/files/agent_paths.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace {

// Points the agent configuration at a file of the test's own, with the given text (none at all
// for nullopt).
class agent_config_t {
public:
    explicit agent_config_t(const std::optional<std::string>& text) : m_dir("limits") {
        const std::string path = m_dir / "OrselAgentConfig";
        if (text) m_dir.WriteFile("OrselAgentConfig", *text);
        lin::SetAgentConfigPath(path);
    }
    ~agent_config_t() { lin::SetAgentConfigPath(""); }

private:
    testsupport::TempDir m_dir;
};

TEST(AgentLogSettings, WhatIsReadAndWhatIsLeft) {
    struct Case {
        std::optional<std::string> config;
        bool result;
        uint64_t size;
        int32_t count;
    };
    const Case cases[] = {
        {std::nullopt, false, 111, 7},
        {"", false, 111, 7},
        {"AgentMaxLogCount=3\n", false, 111, 7},  // the count is not read without the size
        {"AgentMaxLogSize=2048\n", false, 2048, 7},
        {"AgentMaxLogSize=2048\nAgentMaxLogCount=3\n", true, 2048, 3},
        {"agentmaxlogsize = 0\nAGENTMAXLOGCOUNT=0\n", true, 0, 0},
        {"AgentMaxLogSize=12x\nAgentMaxLogCount=-1\n", true, 12, -1},
    };
    for (const Case& c : cases) {
        agent_config_t config(c.config);
        uint64_t size = 111;
        int32_t count = 7;
        EXPECT_EQ(posix::ReadAgentLogSettings(size, count), c.result) << c.config.value_or("(no file)");
        EXPECT_EQ(size, c.size) << c.config.value_or("(no file)");
        EXPECT_EQ(count, c.count) << c.config.value_or("(no file)");
    }
}

TEST(AgentLogLimits, DefaultsAndTheCountCap) {
    struct Case {
        std::optional<std::string> config;
        bool valid;
        uint64_t size;
        int count;
    };
    const Case cases[] = {
        {std::nullopt, false, 15728640, 10},
        {"AgentMaxLogCount=3\n", false, 15728640, 10},
        {"AgentMaxLogSize=0\n", false, 0, 10},
        {"AgentMaxLogSize=4096\nAgentMaxLogCount=2\n", true, 4096, 2},
        {"AgentMaxLogSize=4096\nAgentMaxLogCount=1000\n", true, 4096, 1000},
        {"AgentMaxLogSize=4096\nAgentMaxLogCount=5000\n", true, 4096, 1000},
        {"AgentMaxLogSize=4096\nAgentMaxLogCount=-1\n", true, 4096, 1000},
        {"AgentMaxLogSize=4096\nAgentMaxLogCount=0\n", true, 4096, 0},
    };
    for (const Case& c : cases) {
        agent_config_t config(c.config);
        logging::SAgentLogLimits limits;
        limits.maxCount = 99;
        logging::GetAgentLogLimits(limits);
        EXPECT_EQ(limits.valid, c.valid) << c.config.value_or("(no file)");
        EXPECT_EQ(limits.maxSize, c.size) << c.config.value_or("(no file)");
        EXPECT_EQ(limits.maxCount, c.count) << c.config.value_or("(no file)");
    }
}

TEST(AgentLogLimits, ReadOnceForTheProcess) {
    testsupport::TempDir dir("limits");
    lin::SetAgentConfigPath(dir.WriteFile("config", "AgentMaxLogSize=5000\nAgentMaxLogCount=4\n"));
    const logging::SAgentLogLimits& first = logging::GetAgentLogLimits();
    EXPECT_TRUE(first.valid);
    EXPECT_EQ(first.maxSize, 5000u);
    EXPECT_EQ(first.maxCount, 4);
    dir.WriteFile("config", "AgentMaxLogSize=7000\nAgentMaxLogCount=1\n");
    const logging::SAgentLogLimits& second = logging::GetAgentLogLimits();
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(second.maxSize, 5000u);
    lin::SetAgentConfigPath("");
}

}  // namespace
