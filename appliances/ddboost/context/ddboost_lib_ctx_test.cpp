#include "appliances/ddboost/context/ddboost_lib_ctx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

std::atomic<int64_t> g_nowNs{0};
int64_t TestClock() {
    return g_nowNs.load();
}

uint64_t Connects(ddpsi::client_t& standIn) {
    return standIn.calls_of("ddp_connect_with_user_pwd") + standIn.calls_of("ddp_connect_with_config");
}

TEST(DDBoostLibCtx, ConnectionsByCacheId) {
    testing::context_env_t env;
    const guid::guid_t none;
    const auto first = env.context->GetConnection(L"dd01", L"su1", none);
    const auto second = env.context->GetConnection(L"dd01", L"su1", none);
    EXPECT_NE(first, second);
    EXPECT_EQ(Connects(env.standIn), 2u);

    boost::shared_ptr<CDDBoostConnCacheHolder> holder = CDDBoostConnCacheHolder::Create();
    const auto cached = env.context->GetConnection(L"dd01", L"su1", holder->GetId());
    // The storage named later does not matter: the id's connection is opened once.
    EXPECT_EQ(env.context->GetConnection(L"other", L"su1", holder->GetId()), cached);
    EXPECT_EQ(Connects(env.standIn), 3u);
    EXPECT_EQ(env.context->GetConnectionCacheCount(), 1u);

    const guid::guid_t gone = holder->GetId();
    holder.reset();
    EXPECT_EQ(env.context->GetConnectionCacheCount(), 0u);
    EXPECT_EQ(FailureOf([&] { env.context->GetConnection(L"dd01", L"su1", gone); }),
              "Connection with cache id '" + gone.ToString() + "' was not found.");
    EXPECT_EQ(FailureOf([&] { env.context->GetConnection(L"dd01", L"su2", none); }),
              "Credentials for storage unit su2 on storage dd01 was not found.");
}

// The digests below are Python's hashlib.sha256(user.encode("utf-32-le")).hexdigest().
TEST(DDBoostLibCtx, CacheKeys) {
    testing::context_env_t env;
    env.context->SetCredentials(L"dd01", L"su2", L"admin", L"pw-a");
    env.context->SetCredentials(L"dd01", L"su3", L"admin", L"pw-b", 1);
    env.context->SetCredentials(L"dd02", L"su2", L"admin", L"pw-a");
    env.context->SetCredentials(L"dd03", L"su1", L"b\u00e4ck\U0001F600", L"pw");
    const std::string admin = "232b42845968a0fffc679f04a125c0ca53fb0c9374895bc0bc76612a0968a64f";
    EXPECT_EQ(env.context->GetCacheKey(L"dd01", L"su2"), "dd01_" + admin);
    EXPECT_EQ(env.context->GetCacheKey(L"dd01", L"SU3"), "dd01_" + admin) << "one user, one key";
    EXPECT_EQ(env.context->GetCacheKey(L"dd02", L"su2"), "dd02_" + admin);
    EXPECT_EQ(env.context->GetCacheKey(L"dd01", L"su1"),
              "dd01_fefb224a6659bf9b96bd8d80d071fc4cf45d6b53990f66c1d34df2691d93e09e");
    EXPECT_EQ(env.context->GetCacheKey(L"dd03", L"su1"),
              "dd03_230b10e82c4bd237f86679fab4e6b225bc9b5db85724a1037894aae6bd3699db")
        << "characters beyond one byte and beyond 16 bits";
    EXPECT_EQ(FailureOf([&] { env.context->GetCacheKey(L"dd01", L"su9"); }),
              "Credentials for storage unit su9 on storage dd01 was not found.");
    EXPECT_EQ(Connects(env.standIn), 0u);
}

TEST(DDBoostLibCtx, ConnectingWithGivenCredentialsLogsNoPassword) {
    testing::context_env_t env;
    env.standIn.add_account("dd01", "probe", "probe-pw-1", 1);
    env.standIn.add_storage("dd01", "Data Domain OS 6.0.0.0-1");
    logging::log_capture_t capture;
    // No DD OS check here: the caller runs it.
    const auto connection = env.context->ConnectWithCredentials(L"dd01", L"probe", L"probe-pw-1", 1);
    EXPECT_EQ(connection->GetUnitName(), "");
    EXPECT_EQ(env.standIn.calls_of("ddp_connect_with_config"), 1u);
    EXPECT_NE(FailureOf([&] { env.context->CreateConnection(L"dd01", L"su1"); }), testsupport::kNoFailure);
    EXPECT_EQ(env.standIn.open_connections("dd01"), 1u)
        << "the refused appliance's connection is closed again";
    EXPECT_EQ(capture.GetText().find("pw"), std::string::npos);
    EXPECT_EQ(capture.GetText().find("secret"), std::string::npos);
}

TEST(DDBoostLibCtx, ACachedConnectionIsReopenedAfterItsIdleTime) {
    testing::context_env_t env("DDBoostCachedConnectionReopenTimeoutSec=10\n");
    CDDBoostCachedConnection::SetClock(&TestClock);
    g_nowNs = 1'000'000'000'000;
    CDDBoostCachedConnection cached("dd01_key");
    EXPECT_EQ(cached.GetKey(), "dd01_key");
    const guid::guid_t first = cached.GetConnectionId();
    g_nowNs += 10'000'000'000;  // exactly the idle time: not more
    EXPECT_EQ(cached.GetConnectionId(), first);
    g_nowNs += 10'001'000'000;
    const guid::guid_t second = cached.GetConnectionId();
    EXPECT_NE(second, first);
    EXPECT_EQ(env.context->GetConnectionCacheCount(), 1u);
    EXPECT_NE(FailureOf([&] { env.context->GetConnection(L"dd01", L"su1", first); }),
              testsupport::kNoFailure);
    EXPECT_NE(env.context->GetConnection(L"dd01", L"su1", second), nullptr);
    CDDBoostCachedConnection::SetClock(nullptr);
}

TEST(DDBoostLibCtx, ReadAhead) {
    {
        testing::context_env_t env;
        EXPECT_FALSE(env.context->IsReadAheadDisabled());
        logging::log_capture_t capture;
        env.context->DisableReadAheadCache();
        EXPECT_TRUE(env.context->IsReadAheadDisabled());
        EXPECT_EQ(testing::LogTails(capture, "Read ahead"),
                  std::vector<std::string>{"Read ahead cache disabled."});
    }
    testing::context_env_t env("DDBoostIsReadAheadForceDisabled=1\n");
    EXPECT_TRUE(env.context->IsReadAheadDisabled());
}

TEST(DDBoostLibCtx, AReleasedContextLivesOnWithItsHolders) {
    testing::context_env_t env;
    boost::shared_ptr<CDDBoostConnCacheHolder> holder = CDDBoostConnCacheHolder::Create();
    const auto connection = env.context->GetConnection(L"dd01", L"su1", holder->GetId());
    const boost::shared_ptr<CDDBoostLibCtx> old = env.context;
    env.context.reset();
    CDDBoostLibCtx::Release();
    const boost::shared_ptr<CDDBoostLibCtx> fresh = CDDBoostLibCtx::Instance();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->GetConnectionCacheCount(), 0u);
    EXPECT_EQ(old->GetConnectionCacheCount(), 1u);
    EXPECT_NE(FailureOf([&] { fresh->GetConnection(L"dd01", L"su1", guid::guid_t()); }),
              testsupport::kNoFailure)
        << "a new context starts without credentials";
    holder.reset();
    EXPECT_EQ(old->GetConnectionCacheCount(), 0u);
}

TEST(DDBoostLibCtx, ThreadsSharingOneIdGetOneConnection) {
    testing::context_env_t env;
    const boost::shared_ptr<CDDBoostConnCacheHolder> holder = CDDBoostConnCacheHolder::Create();
    env.standIn.block("ddp_connect_with_user_pwd");
    std::vector<boost::shared_ptr<CDDBoostConnection>> got(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back(
            [&, t] { got[t] = env.context->GetConnection(L"dd01", L"su1", holder->GetId()); });
    env.standIn.wait_blocked("ddp_connect_with_user_pwd", 1);
    env.standIn.release("ddp_connect_with_user_pwd");
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& connection : got)
        EXPECT_EQ(connection, got[0]);
    EXPECT_EQ(Connects(env.standIn), 1u);
}

}  // namespace
}  // namespace ddboost
