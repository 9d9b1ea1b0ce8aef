#include "threads/watchdog/scoped_registration.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/log_capture.h"

namespace {

// Records what the guard asks of it; its removal can be made to fail.
class CRecordingWatchdog {
public:
    uint32_t AddOperation(const std::string& name, int timeoutSeconds) {
        calls.push_back("add " + name + " " + std::to_string(timeoutSeconds));
        // Incremented before it is returned: starting at 6, the first operation gets id 7, which
        // the tests expect back as "remove 7".
        return ++lastId;
    }
    void RemoveOperation(uint32_t id) {
        // Recorded before the throw, so a refused removal still appears in calls.
        calls.push_back("remove " + std::to_string(id));
        if (failRemoval) throw std::runtime_error("removal refused");
    }

    std::vector<std::string> calls;
    uint32_t lastId = 6;
    bool failRemoval = false;
};

using Guard = util::CScopedRegistrationT<CRecordingWatchdog>;

TEST(ScopedRegistrationTest, RegisteredForTheBlockOnly) {
    const auto watchdog = boost::make_shared<CRecordingWatchdog>();
    // Set up before the guard, so that it would catch a line written on registering as well as on
    // removal.
    const logging::log_capture_t capture;
    {
        const Guard guard(watchdog, "ddp_write", 1200);
        EXPECT_EQ(watchdog->calls, std::vector<std::string>{"add ddp_write 1200"});
    }
    EXPECT_EQ(watchdog->calls, (std::vector<std::string>{"add ddp_write 1200", "remove 7"}));
    EXPECT_TRUE(capture.GetLines().empty()) << capture.GetText();
}

TEST(ScopedRegistrationTest, RemovedWhenTheBlockThrows) {
    const auto watchdog = boost::make_shared<CRecordingWatchdog>();
    EXPECT_THROW(
        {
            const Guard guard(watchdog, "ddp_read", 5);
            throw std::runtime_error("operation failed");
        },
        std::runtime_error);
    // The guard's destructor ran during unwinding, with the id it got from AddOperation.
    EXPECT_EQ(watchdog->calls, (std::vector<std::string>{"add ddp_read 5", "remove 7"}));
}

TEST(ScopedRegistrationTest, FailedRemovalIsLoggedNotThrown) {
    auto watchdog = boost::make_shared<CRecordingWatchdog>();
    watchdog->failRemoval = true;
    const logging::log_capture_t capture;
    EXPECT_NO_THROW({ const Guard guard(watchdog, "ddp_fsync", 30); });
    const std::vector<std::string> lines = capture.GetLines();
    // Exactly one line: registering adds none, and the refused removal is reported once.
    ASSERT_EQ(lines.size(), 1u) << capture.GetText();
    EXPECT_NE(lines[0].find("ERR |"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("removal refused"), std::string::npos) << lines[0];
    // The guard let go of the watchdog in spite of the failure.
    EXPECT_EQ(watchdog.use_count(), 1);
}

}  // namespace
