#include "appliances/ddboost/instance/ddboost_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appliances/ddboost/testing/log_tails.h"
#include "appliances/ddboost/testing/standin_api.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

std::string LongExecutableName() {
    return std::string(200, 'x');
}

class DDBoostInstanceTest : public ::testing::Test {
protected:
    ~DDBoostInstanceTest() override { CDDBoostInstance::SetExecutableNameSource(nullptr); }

    boost::shared_ptr<CDDBoostInstance> Start(uint64_t logLevel = 2) {
        return CDDBoostInstance::Create("DDBoostLib", logLevel, m_library.api);
    }

    testing::standin_api_t m_library;
    ddpsi::client_t& m_standIn = m_library.standIn;
};

TEST_F(DDBoostInstanceTest, StartsAndStopsTheLibrary) {
    m_standIn.set_library_version(7, 1, 0, 2, "5");
    logging::log_capture_t capture;
    boost::shared_ptr<CDDBoostInstance> instance = Start(3);
    EXPECT_EQ(m_standIn.CallNames(), "ddp_init\nddp_get_version\nddp_instance_create\nddp_log_init\n");
    EXPECT_EQ(instance->GetHandle(), 3);
    EXPECT_EQ(instance->GetLogLevel(), 3u);
    EXPECT_EQ(m_standIn.open_instances(), 1u);
    EXPECT_EQ(testing::LogTails(capture, "DD Boost Library version"),
              std::vector<std::string>{"DD Boost Library version is '7.1.0.2.5'."});
    EXPECT_EQ(testing::LogTails(capture, "Initializing DD Boost Library."),
              std::vector<std::string>{"Initializing DD Boost Library. LogLevel: '3'. "});
    // The log callback is registered with the instance as its context.
    EXPECT_EQ(m_standIn.call_arg(3, 0), 3u);
    EXPECT_EQ(m_standIn.call_arg(3, 1), reinterpret_cast<uint64_t>(instance.get()));

    m_standIn.reset();
    instance.reset();
    EXPECT_EQ(m_standIn.CallNames(), "ddp_instance_destroy\nddp_shutdown\n");
}

TEST_F(DDBoostInstanceTest, AFailedStartUpShutsDownOnceItIsInitialised) {
    struct start_case_t {
        const char* failing;
        std::string failure;
        std::string calls;
    };
    const std::vector<start_case_t> cases = {
        {"ddp_init", "Failed to initialize DDBoost Library", "ddp_init\n"},
        {"ddp_get_version", "Failed to get DDBoost Library Version",
         "ddp_init\nddp_get_version\nddp_shutdown\n"},
        {"ddp_instance_create", "Failed to create instance of DDBoost Library.",
         "ddp_init\nddp_get_version\nddp_instance_create\nddp_shutdown\n"},
        {"ddp_log_init", "Failed to initialize DDBoost Library logging.",
         "ddp_init\nddp_get_version\nddp_instance_create\nddp_log_init\nddp_shutdown\n"},
    };
    for (const start_case_t& c : cases) {
        SCOPED_TRACE(c.failing);
        m_standIn.reset();
        m_standIn.push_status(c.failing, 5005, 1);
        logging::log_capture_t capture;
        try {
            Start();
            ADD_FAILURE() << "started";
        } catch (const ddboost_exc_t& e) {
            EXPECT_EQ(e.GetErrorCode(), 5005);
            EXPECT_EQ(e.GetUserText(), c.failure + "\nError 5005. Err: 5005");
        }
        std::string calls = m_standIn.CallNames();
        // Descriptions of the status are asked of the library as well.
        for (size_t at; (at = calls.find("ddp_errstr\n")) != std::string::npos;)
            calls.erase(at, 11);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(testing::LogTails(capture, "Initializing DD Boost Library.").back(),
                  "Initializing DD Boost Library. LogLevel: '2'.  Failed.");
    }
}

TEST_F(DDBoostInstanceTest, TheClientNameIsCutTo128Bytes) {
    CDDBoostInstance::SetExecutableNameSource(&LongExecutableName);
    Start();
    unsigned char record[136];
    uint32_t flags = 0;
    ASSERT_EQ(m_standIn.last_client_info(record, &flags), 0);
    EXPECT_EQ(flags, 0x08000000u);
    uint32_t one = 0;
    std::memcpy(&one, record, 4);
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 4), 128), std::string(128, 'x'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 132), 4), std::string(4, '\0'));

    m_standIn.reset();
    CDDBoostInstance::SetExecutableNameSource(nullptr);
    Start();
    ASSERT_EQ(m_standIn.last_client_info(record, &flags), 0);
    const std::string name(reinterpret_cast<const char*>(record + 4));
    EXPECT_EQ(name.rfind("appliances_ddboost_test_", 0), 0u) << name;
}

TEST_F(DDBoostInstanceTest, LibraryMessagesAreFilteredByTheLogLevel) {
    struct message_case_t {
        uint64_t logLevel;
        uint32_t level;
        const char* text;
        const char* line;  // nullptr: dropped
    };
    const std::vector<message_case_t> cases = {
        {2, 3, "connected", nullptr},
        {2, 4, "DDBOOST: host_name dd01", "[DDP][DEBUG] DDBOOST: host_name dd01"},
        {2, 4, "other", nullptr},
        {2, 1, "broken", "[DDP][ERROR] broken"},
        {2, 2, "careful", "[DDP][WARN] careful"},
        {3, 4, "DDBOOST: host_name dd01", nullptr},
        {4, 0, "zero", "[DDP][NONE] zero"},
        {4, 3, "three", "[DDP][INFO] three"},
        {4, 4, "four", "[DDP][DEBUG] four"},
        {4, 7, "seven", nullptr},
        {9, 7, "seven", "[DDP][n/a] seven"},
        {9, 5, nullptr, "[DDP][n/a] "},
    };
    for (const message_case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.logLevel) + "/" + std::to_string(c.level));
        std::string line;
        EXPECT_EQ(CDDBoostInstance::FormatLibraryMessage(c.logLevel, c.text, c.level, line),
                  c.line != nullptr);
        if (c.line) {
            EXPECT_EQ(line, c.line);
        }
    }
}

TEST_F(DDBoostInstanceTest, TheLibraryCallsBackOnItsOwnThreads) {
    const boost::shared_ptr<CDDBoostInstance> instance = Start(2);
    instance->InitExceptionCallback();
    logging::log_capture_t capture;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(m_standIn.emit_log(1, "from the library", 1), 0);
        ASSERT_EQ(m_standIn.emit_log(3, "dropped", 1), 0);
        ASSERT_EQ(m_standIn.emit_log(2, "here", 0), 0);
    }
    ASSERT_EQ(m_standIn.raise_exception(), 0);
    EXPECT_EQ(testing::LogTails(capture, "[DDP][ERROR] from the library").size(), 20u);
    EXPECT_EQ(testing::LogTails(capture, "[DDP][WARN] here").size(), 20u);
    EXPECT_TRUE(testing::LogTails(capture, "dropped").empty());
    EXPECT_EQ(testing::LogTails(capture, "DDBoost exception callback."),
              std::vector<std::string>{"DDBoost exception callback."});
}

TEST_F(DDBoostInstanceTest, FailuresAtTheEndAreOnlyLogged) {
    boost::shared_ptr<CDDBoostInstance> instance = Start();
    m_standIn.push_status("ddp_instance_destroy", 5004, 1);
    m_standIn.push_status("ddp_shutdown", 5006, 1);
    m_standIn.push_status("ddp_exception_init", 5004, 1);
    EXPECT_EQ(testsupport::FailureOf([&] { instance->InitExceptionCallback(); }).substr(0, 48),
              "Failed to initialize DDBoost exception callback.");
    logging::log_capture_t capture;
    instance.reset();
    EXPECT_EQ(testing::LogTails(capture, "Failed to"),
              (std::vector<std::string>{"Failed to destroy instance of DD Boost Lib. Err: '5004'.",
                                        "Failed to call shutdown function. Err: '5006'."}));
}

}  // namespace
}  // namespace ddboost
