#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "appliances/storeonce/testing/store_once_test_env.h"
#include "logging/log_capture.h"
#include "logging/test_support.h"
#include "tests/support/failure_of.h"

namespace {

using storeoncetest::CStoreOnceTestEnv;
using testing::Contains;
using testing::HasSubstr;

const std::string kSupported = "RHEL_x64_2025-01-16T11.56.52_4.3.9-2426.20";

TEST(StoreOnceLibCtx, ConcurrentFirstRequestsLoadOnceAndShareTheApi) {
    CStoreOnceTestEnv env;
    std::latch start(2);
    boost::shared_ptr<storeonce::CStoreOnceApi> apis[2];
    std::vector<std::thread> threads;
    for (auto& api : apis) {
        threads.emplace_back([&start, &api] {
            start.arrive_and_wait();
            api = CStoreOnceTestEnv::Context()->GetApi();
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(apis[0]);
    EXPECT_EQ(apis[0], apis[1]);
    EXPECT_EQ(env.StandIn().CallCount("osClt_GetClientProperties"), 1u);
}

TEST(StoreOnceLibCtx, AnUnsupportedClientVersionFailsEveryRequest) {
    CStoreOnceTestEnv env;
    env.StandIn().SetClientVersion("RHEL_x64_other");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string failure = testsupport::FailureOf([] { CStoreOnceTestEnv::Context()->GetApi(); });
        EXPECT_THAT(failure,
                    HasSubstr("Unsupported HPE StoreOnce Catalyst Client version. Supported version: [" +
                              kSupported + "], Client version: [RHEL_x64_other]"))
            << attempt;
    }
    EXPECT_EQ(env.StandIn().CallCount("osClt_GetClientProperties"), 2u);
}

TEST(StoreOnceLibCtx, ReportedVersionsWithTheCheckOnAndOff) {
    struct SCase {
        std::string config;
        std::string version;
        bool failingCall;
        std::string expected;  // the version in the load-complete line, or "fails"
    };
    const std::vector<SCase> cases = {
        {"", kSupported, false, kSupported},
        {"StoreDisableClientVersionCheck=yes", "RHEL_x64_other", false, "RHEL_x64_other"},
        {"StoreDisableClientVersionCheck=yes", kSupported, true, ""},
        {"", kSupported, true, "fails"},
        // a configured version that is a prefix of the library's is not the same version
        {"StoreOnceClientVersion=RHEL_x64", kSupported, false, "fails"},
    };
    for (const SCase& c : cases) {
        CStoreOnceTestEnv env(c.config);
        env.StandIn().SetClientVersion(c.version);
        if (c.failingCall) env.StandIn().PushStatus("osClt_GetClientProperties", -1404, true);
        logging::log_capture_t capture;
        const std::string failure = testsupport::FailureOf([] { CStoreOnceTestEnv::Context()->GetApi(); });
        const auto tails = logging::testing::LineTails(capture.GetLines());
        if (c.expected == "fails") {
            EXPECT_THAT(failure, HasSubstr("Unsupported HPE StoreOnce Catalyst Client version.")) << c.config;
        } else {
            EXPECT_EQ(failure, testsupport::kNoFailure) << c.config;
            EXPECT_THAT(tails, Contains("storeonce| StoreOnce library load complete. Client version: [" +
                                        c.expected + "]"))
                << c.config;
        }
    }
}

TEST(StoreOnceLibCtx, CredentialsAreKeptPerStorageAndStoreWithoutRegardToCase) {
    CStoreOnceTestEnv env;
    const auto ctx = CStoreOnceTestEnv::Context();
    ctx->SetCredentials(L"srv", L"Store1", L"user1", L"secret1");
    ctx->SetCredentials(L"a-b", L"c", L"user-ab", L"pw-ab");
    ctx->SetCredentials(L"a", L"b-c", L"user-a", L"pw-a");

    struct SCase {
        std::wstring storage, store, user, password;
    };
    for (const SCase& c : std::vector<SCase>{{L"SRV", L"store1", L"user1", L"secret1"},
                                             {L"srv", L"Store1", L"user1", L"secret1"},
                                             {L"a-b", L"c", L"user-ab", L"pw-ab"},
                                             {L"A", L"B-C", L"user-a", L"pw-a"}}) {
        const auto creds = ctx->GetCredentials(c.storage, c.store);
        EXPECT_EQ(creds->GetUserName(), c.user);
        EXPECT_EQ(creds->GetPassword(), c.password);
    }
    // Set again under another spelling: replaced, and found under both.
    ctx->SetCredentials(L"SRV", L"STORE1", L"user2", L"secret2");
    EXPECT_EQ(ctx->GetCredentials(L"srv", L"store1")->GetPassword(), L"secret2");

    const std::string missing = testsupport::FailureOf([&] { ctx->GetCredentials(L"srv", L"Store9"); });
    EXPECT_EQ(missing, "Credentials for object store 'Store9' on storage 'srv' was not found.");
    EXPECT_EQ(testsupport::FailureOf([&] { ctx->GetCredentials(L"a-", L"bc"); }),
              "Credentials for object store 'bc' on storage 'a-' was not found.");
}

TEST(StoreOnceLibCtx, SwitchesStartFromTheOptionsAndChange) {
    CStoreOnceTestEnv env("PayloadChecksumsDisabled=1\nStoreOnceReadFromParentDisabled=no\n");
    const auto ctx = CStoreOnceTestEnv::Context();
    EXPECT_EQ(ctx->GetPayloadChecksumsDisabled(), 1);
    EXPECT_EQ(ctx->GetBodyPayloadCompressionDisabled(), 2);
    EXPECT_FALSE(ctx->IsReadFromParentDisabled());
    ctx->SetPayloadChecksumsDisabled(0);
    ctx->SetBodyPayloadCompressionDisabled(1);
    ctx->SetReadFromParentDisabled(true);
    EXPECT_EQ(ctx->GetPayloadChecksumsDisabled(), 0);
    EXPECT_EQ(ctx->GetBodyPayloadCompressionDisabled(), 1);
    EXPECT_TRUE(ctx->IsReadFromParentDisabled());
}

}  // namespace
