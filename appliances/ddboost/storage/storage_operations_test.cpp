#include "appliances/ddboost/storage/storage_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/file/ddboost_file.h"
#include "appliances/ddboost/pool/read_pool.h"
#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

CDDBoostPath::ptr_t StoragePath(const std::wstring& path) {
    return CDDBoostPath::Create(L"dd01", L"su1", path);
}

uint64_t ConnectsOf(ddpsi::client_t& standIn) {
    return standIn.calls_of("ddp_connect_with_user_pwd") + standIn.calls_of("ddp_connect_with_config");
}

TEST(DDBoostStorageOperations, PathOperationsOverTheirConnections) {
    testing::context_env_t env;
    env.standIn.add_file("dd01", "su1", "/f.bin", "abc", 3, 0644);
    const guid::guid_t none;
    EXPECT_TRUE(IsFileExists(StoragePath(L"/f.bin"), none));
    EXPECT_EQ(ConnectsOf(env.standIn), 1u);
    EXPECT_EQ(env.standIn.open_connections("dd01"), 0u) << "the null id's connection is closed again";

    const std::string missing = FailureOf([&] { LookupItemInfo(StoragePath(L"/missing"), none); });
    EXPECT_NE(missing.find("File or Directory was not found. Path: '[dd01] su1:/missing'."),
              std::string::npos);
    EXPECT_NE(missing.find("Failed to find file system item [dd01] su1:/missing."), std::string::npos)
        << missing;
    EXPECT_EQ(LookupItemInfo(StoragePath(L"/f.bin"), none)->GetTotalSize(), 3u);

    const auto holder = CDDBoostConnCacheHolder::Create();
    CreateDirectory(StoragePath(L"/d/e"), holder->GetId());
    Rename(StoragePath(L"/f.bin"), StoragePath(L"/d/g.bin"), holder->GetId());
    RemoveFile(StoragePath(L"/d/g.bin"), holder->GetId());
    RemoveDirectory(StoragePath(L"/d/e"), holder->GetId());
    RemoveDirectoryRecursively(StoragePath(L"/d"), 30, holder->GetId());
    EXPECT_EQ(env.standIn.item_kind("dd01", "su1", "/d"), 0);
    EXPECT_EQ(ConnectsOf(env.standIn), 4u) << "one for the cache id";

    const std::string failed =
        FailureOf([&] { RemoveDirectory(StoragePath(L"/x"), guid::guid_t::Create()); });
    EXPECT_NE(failed.find("was not found"), std::string::npos);
    EXPECT_NE(failed.find("Failed to remove directory [dd01] su1:/x."), std::string::npos) << failed;
}

TEST(DDBoostStorageOperations, ImmutabilityFailuresAreOnlyLogged) {
    testing::context_env_t env;
    env.standIn.add_file("dd01", "su1", "/f.bin", "abc", 3, 0644);
    logging::log_capture_t capture;
    const guid::guid_t unregistered = guid::guid_t::Create();
    EXPECT_FALSE(GetImmutability(StoragePath(L"/f.bin"), unregistered).has_value());
    EXPECT_EQ(testing::LogTails(capture, "Failed to get immutability").size(), 1u);
    EXPECT_NE(testing::LogTails(capture, "Failed to get immutability")[0].find(
                  "Failed to get immutability for file [dd01] su1:/f.bin."),
              std::string::npos);
    EXPECT_FALSE(SetImmutability(StoragePath(L"/f.bin"), 7, unregistered));
    EXPECT_EQ(
        testing::LogTails(capture, "Failed to set immutability for file [dd01] su1:/f.bin. ImmutableTill: 7")
            .size(),
        1u);
    EXPECT_TRUE(SetImmutability(StoragePath(L"/f.bin"), 5000000000ULL, guid::guid_t()));
    EXPECT_EQ(GetImmutability(StoragePath(L"/f.bin"), guid::guid_t()),
              std::optional<uint64_t>(5000000000ULL));
}

TEST(DDBoostStorageOperations, CredentialsAndAccess) {
    testing::context_env_t env;
    for (const int32_t type : {3, -1})
        EXPECT_EQ(FailureOf([&] { SetCredentials(L"dd01", L"su2", L"u", L"p", type); }),
                  "Unknown DDBoost encryption type: " + std::to_string(type));
    for (const int32_t type : {0, 1, 2})
        EXPECT_EQ(FailureOf([&] { SetCredentials(L"dd01", L"su2", L"u", L"p", type); }),
                  testsupport::kNoFailure);

    env.standIn.add_account("dd01", "probe", "probe-pw", 0);
    logging::log_capture_t capture;
    AccessByCredentials(L"dd01", L"probe", L"probe-pw", 0);
    EXPECT_EQ(env.standIn.open_connections("dd01"), 0u) << "nothing kept";

    env.standIn.push_status("ddp_connect_with_user_pwd", 5075, 1);
    EXPECT_EQ(FailureOf([&] { AccessByCredentials(L"dd01", L"probe", L"probe-pw", 0); }),
              "Invalid user credentials. Host: [dd01], User: [probe]");
    env.standIn.push_status("ddp_connect_with_user_pwd", 5030, 1);
    try {
        AccessByCredentials(L"dd01", L"probe", L"probe-pw", 0);
        ADD_FAILURE() << "accessed";
    } catch (const ddboost_exc_t& e) {
        EXPECT_EQ(e.GetErrorCode(), 5030);
        EXPECT_NE(std::string(e.what()).find("Unable to initialize Data Domain connection to server [dd01]"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(capture.GetText().find("probe-pw"), std::string::npos);
    EXPECT_NE(FailureOf([&] {
                  AccessByCredentials(L"dd01", L"probe", L"probe-pw", 7);
              }).find("Failed to connect to Data Domain server [dd01]"),
              std::string::npos);
    EXPECT_EQ(testing::LogTails(capture, "Failed to connect to storage. Storage: dd01").size(), 1u)
        << "the refusal turned into the user's text is logged";
}

TEST(DDBoostStorageOperations, UnitsAndFiles) {
    testing::context_env_t env;
    env.standIn.add_file("dd01", "su1", "/f.bin", "abc", 3, 0644);
    const guid::guid_t none;
    env.context->SetCredentials(L"dd01", L"nowhere", L"backup", L"secret-pw");
    EXPECT_EQ(FindUnitInfo(L"dd01", L"nowhere", none), nullptr);
    EXPECT_EQ(env.standIn.calls_of("ddp_get_storage_unit_info"), 0u);
    EXPECT_EQ(FindUnitInfo(L"dd01", L"su1", none)->GetName(), L"su1");
    EXPECT_EQ(FailureOf([&] { GetUnitInfo(L"dd01", L"nowhere", none); }),
              "Unit 'nowhere' on storage 'dd01' was not found");

    EXPECT_EQ(OpenFileForReadWrite(StoragePath(L"/f.bin"), false, none)->GetSize(), 3u);
    EXPECT_EQ(env.standIn.calls_of("ddp_get_capability"), 0u);
    OpenFileForReadWrite(StoragePath(L"/f.bin"), true, none);
    EXPECT_EQ(env.standIn.calls_of("ddp_get_capability"), 1u);
    DisableReadAheadCache();
    EXPECT_TRUE(IsReadAheadDisabled());
    env.standIn.reset_calls();
    OpenFileForRead(StoragePath(L"/f.bin"), none);
    for (uint64_t i = 0; i < env.standIn.call_count(); ++i)
        if (std::string(env.standIn.call_name(i)) == "ddp_open_file") {
            EXPECT_EQ(env.standIn.call_arg(i, 2), 0x10000u) << "read-ahead disabled";
        }
}

TEST(DDBoostStorageOperations, ReadPools) {
    testing::context_env_t env;
    EXPECT_FALSE(HasReadPool());
    EXPECT_EQ(FailureOf([] { GetReadPool(); }), "DDBoost Read pool is empty");
    CreateReadPool(L"dd01", L"su1", 4);
    EXPECT_EQ(ConnectsOf(env.standIn), 4u);
    EXPECT_EQ(env.standIn.open_connections("dd01"), 4u);
    const auto first = GetReadPool();

    // Two builders at once: each builds its pool whole before the other starts.
    env.standIn.reset_calls();
    env.standIn.block("ddp_connect_with_user_pwd");
    std::thread a([] { CreateReadPool(L"dd01", L"su1", 3); });
    std::thread b([] { CreateReadPool(L"dd01", L"su1", 3); });
    env.standIn.wait_blocked("ddp_connect_with_user_pwd", 1);
    env.standIn.release("ddp_connect_with_user_pwd");
    a.join();
    b.join();
    std::vector<uint64_t> threads;
    for (uint64_t i = 0; i < env.standIn.call_count(); ++i)
        if (std::string(env.standIn.call_name(i)) == "ddp_connect_with_user_pwd")
            threads.push_back(env.standIn.call_thread(i));
    ASSERT_EQ(threads.size(), 6u);
    for (size_t i = 1; i < threads.size(); ++i)
        EXPECT_EQ(threads[i] == threads[i - 1], i != 3) << i;
    EXPECT_NE(GetReadPool(), first);
}

}  // namespace
}  // namespace ddboost
