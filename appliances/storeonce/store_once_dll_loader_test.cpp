#include "appliances/storeonce/store_once_dll_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "appliances/storeonce/testing/store_once_test_env.h"
#include "tests/support/failure_of.h"

namespace {

using storeoncetest::CStoreOnceTestEnv;
using testing::HasSubstr;
using testing::StartsWith;

TEST(StoreOnceDllLoader, AMissingLibraryLeavesNoApiAndALaterRequestLoadsIt) {
    CStoreOnceTestEnv env;
    testsupport::TempDir empty("so-lib");
    const std::string library = (empty.Path() / "libHpStoreOnce.so").string();
    CStoreOnceTestEnv::SetLibraryFolder(empty.Path().string());

    const std::string failure = testsupport::FailureOf([] { CStoreOnceTestEnv::Context()->GetApi(); });
    EXPECT_THAT(failure, StartsWith("Failed to open library [" + library + "]: ")) << failure;
    // Asked again: the same failure, nothing was kept.
    EXPECT_THAT(testsupport::FailureOf([] { CStoreOnceTestEnv::Context()->GetApi(); }),
                StartsWith("Failed to open library [" + library + "]: "));

    std::filesystem::copy_file(catalysttest::StandInFolder() + "/libHpStoreOnce.so", library);
    const auto api = CStoreOnceTestEnv::Context()->GetApi();
    ASSERT_TRUE(api);
    EXPECT_EQ(api->GetLoader().GetPath(), MultiByteToWide(library));
    EXPECT_EQ(CStoreOnceTestEnv::Context()->GetApi(), api);
}

TEST(StoreOnceDllLoader, ALibraryLackingAnEntryPointIsRefusedNamingIt) {
    const std::string folder = catalysttest::StandInFolder("no_blackout");
    CStoreOnceTestEnv env(std::string(), folder);
    EXPECT_THAT(testsupport::FailureOf([] { CStoreOnceTestEnv::Context()->GetApi(); }),
                StartsWith("Failed to load symbol [osClt_SetBlackoutNow]: "));
    EXPECT_THAT(
        testsupport::FailureOf([&] { storeonce::CStoreOnceDllLoader loader(MultiByteToWide(folder)); }),
        StartsWith("Failed to load symbol [osClt_SetBlackoutNow]: "));
}

TEST(StoreOnceDllLoader, NamesAreFoundWithoutRegardToCase) {
    CStoreOnceTestEnv env;
    const storeonce::CStoreOnceDllLoader loader(MultiByteToWide(catalysttest::StandInFolder()));
    void* exact = loader.GetFunction("osClt_ErrorNumToString");
    EXPECT_NE(exact, nullptr);
    EXPECT_EQ(loader.GetFunction("OSCLT_ERRORNUMTOSTRING"), exact);
    EXPECT_NE(loader.GetFunction("osCltData_ReadBytes"), exact);
    EXPECT_EQ(testsupport::FailureOf([&] { loader.GetFunction("osClt_NoSuchCall"); }),
              "Function 'osClt_NoSuchCall' was not found in HPE StoreOnce Catalyst Library.");
}

TEST(StoreOnceDllLoader, CallsReachTheLibraryUnchangedOnTheCallingThread) {
    CStoreOnceTestEnv env;
    const auto api = CStoreOnceTestEnv::Context()->GetApi();
    env.StandIn().Reset();
    env.StandIn().PushStatuses("osCltCmd_ListObjectsCount", {-1901, -1901, 0});
    env.StandIn().PushStatus("osCltData_ReadBytes", -1908, true);
    uint64_t session = 0;
    EXPECT_EQ(api->osCltCmd_ListObjectsCount(&session, nullptr), -1901);
    EXPECT_EQ(api->osCltCmd_ListObjectsCount(&session, nullptr), -1901);
    // A queued 0 lets the call do its own work, which the stand-in does not provide.
    EXPECT_EQ(api->osCltCmd_ListObjectsCount(&session, nullptr), kStandInNotProvided);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(api->osCltData_ReadBytes(&session, nullptr), -1908);
    EXPECT_EQ(api->osClt_SetBlackoutNow(nullptr), kStandInNotProvided);
    EXPECT_EQ(api->osClt_IsServerVSA(7), 1);

    const auto calls = env.StandIn().Calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls.front().name, "osCltCmd_ListObjectsCount");
    EXPECT_EQ(calls.back().name, "osClt_IsServerVSA");
    for (const auto& call : calls)
        EXPECT_EQ(call.threadId, static_cast<uint64_t>(::pthread_self()));
}

}  // namespace
