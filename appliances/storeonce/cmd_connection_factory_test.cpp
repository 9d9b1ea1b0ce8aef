#include "appliances/storeonce/cmd_connection_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <latch>

#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/testing/perf_event_capture.h"
#include "appliances/storeonce/testing/store_once_test_env.h"
#include "logging/log_capture.h"
#include "threads/events/manual_reset_event.h"

namespace {

using storeonce::StoreOnceCmdConnectionKeepAliveHolder;
using storeoncetest::CStoreOnceTestEnv;
using testing::HasSubstr;

// The answer about the event group outlives a test, so it is forgotten before each connection. A
// capture has to be open before this call to influence the choice.
std::unique_ptr<storeonce::IStoreOnceCmdConnection> Create() {
    storeonce::ResetCmdConnectionPerfAnswerForTests();
    return storeonce::CreateCmdConnection(L"so-a", storeonce::CStoreOnceCredentials(L"backup", L"pw"));
}

TEST(StoreOnceCmdConnectionFactory, CountsOnlyWhenTheGroupIsEnabled) {
    CStoreOnceTestEnv env;
    {
        storeoncetest::CPerfEventCapture capture({});
        const auto plain = Create();
        EXPECT_TRUE(dynamic_cast<storeonce::CStoreOnceCmdConnection*>(plain.get()));
        plain->CheckConnection();
        EXPECT_TRUE(capture.CloseAndReadIds().empty());
    }
    {
        storeoncetest::CPerfEventCapture capture(storeoncetest::IdRange(7208, 7233));
        const auto counted = Create();
        EXPECT_TRUE(dynamic_cast<storeonce::CPerfCmdConnection*>(counted.get()));
        counted->CheckConnection();
        env.StandIn().PushStatus("osCltCmd_GetServerProperties", -1404);
        EXPECT_ANY_THROW(counted->CheckConnection());
        // No store was added, so the lookup of the store throws and the deletion still writes both
        // its events.
        EXPECT_ANY_THROW(counted->DeleteFile(L"Missing", L"|f"));
        EXPECT_EQ(capture.CloseAndReadIds(),
                  std::vector<uint32_t>({7208, 7209, 7224, 7225, 7224, 7225, 7214, 7215}));
    }
    {
        // A failing open still closes its pair.
        storeoncetest::CPerfEventCapture capture({7208, 7209});
        env.StandIn().PushStatus("osCltCmd_OpenCommandSession", -5);
        EXPECT_ANY_THROW(Create());
        EXPECT_EQ(capture.CloseAndReadIds(), std::vector<uint32_t>({7208, 7209}));
    }
    storeonce::ResetCmdConnectionPerfAnswerForTests();
}

// The keep-alive's waits: the first answers "not stopped" at once (the interval passed) when
// s_passIntervals is above 0, later ones wait for the stop event.
std::atomic<int> s_passIntervals{0};
std::atomic<int> s_lastTimeout{0};

bool FakeWait(posix::posix_manual_reset_event_t& stop, int timeoutMs) {
    s_lastTimeout = timeoutMs;
    // fetch_sub returns the value before the subtraction: starting from 2, the calls see 2, 1 and
    // 0, so two intervals pass and the third call blocks.
    if (s_passIntervals.fetch_sub(1) > 0) return false;
    return stop.Wait(-1);
}

class CKeepAliveWait {
public:
    // Create this before the holder and let it outlive the holder, so that the worker finds the
    // fake and is joined before the previous wait returns.
    explicit CKeepAliveWait(int intervals) {
        s_passIntervals = intervals;
        m_previous = StoreOnceCmdConnectionKeepAliveHolder::SetWaitForTests(&FakeWait);
    }
    ~CKeepAliveWait() { StoreOnceCmdConnectionKeepAliveHolder::SetWaitForTests(m_previous); }

private:
    StoreOnceCmdConnectionKeepAliveHolder::wait_fn_t m_previous;
};

TEST(StoreOnceCmdConnectionFactory, KeepAliveChecksAfterEachInterval) {
    CStoreOnceTestEnv env;
    const boost::shared_ptr<storeonce::IStoreOnceCmdConnection> connection = Create();
    // Opening a connection reads the server properties too, so the count is taken afterwards as a
    // baseline.
    const uint32_t before = env.StandIn().CallCount("osCltCmd_GetServerProperties");
    {
        CKeepAliveWait wait(0);
        StoreOnceCmdConnectionKeepAliveHolder holder(connection);
    }
    EXPECT_EQ(env.StandIn().CallCount("osCltCmd_GetServerProperties"), before);
    {
        CKeepAliveWait wait(2);
        logging::log_capture_t capture;
        {
            StoreOnceCmdConnectionKeepAliveHolder holder(connection);
            // The owner's own calls meanwhile take turns with the worker's.
            connection->CheckConnection();
        }
        // Two checks by the worker and one by the owner. The fake ignores the stop event while
        // intervals remain, so both worker checks happen even if the holder is already being
        // destroyed.
        EXPECT_EQ(env.StandIn().CallCount("osCltCmd_GetServerProperties"), before + 3);
        EXPECT_EQ(s_lastTimeout.load(), 100000);
    }
    {
        CKeepAliveWait wait(5);
        env.StandIn().PushStatus("osCltCmd_GetServerProperties", -1404);
        logging::log_capture_t capture;
        { StoreOnceCmdConnectionKeepAliveHolder holder(connection); }
        EXPECT_THAT(capture.GetText(),
                    HasSubstr("StoreOnce command connection keep alive thread finished with errors"));
        // One more call than before, although five intervals were on offer: the first check failed
        // and ended the worker.
        EXPECT_EQ(env.StandIn().CallCount("osCltCmd_GetServerProperties"), before + 4);
    }
}

}  // namespace
