#include "appliances/storeonce/storage_operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appliances/storeonce/data_connection_pool.h"
#include "appliances/storeonce/object_tags.h"
#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/testing/store_once_storage.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using storeoncetest::CStoreOnceStorage;
using testing::HasSubstr;
using testing::Not;

TEST(StoreOnceStorageOperations, ObjectsAndDirectories) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|dir|x", 10);
    storage.StandIn().AddObject("S", "|dir|sub|y", 32);
    storage.StandIn().AddObject("S", "|dirt", 5);
    const auto dir = CStoreOnceStorage::Path(L"/dir");
    EXPECT_TRUE(storeonce::IsObjectExist(dir));
    EXPECT_FALSE(storeonce::IsFileExist(dir));
    EXPECT_TRUE(storeonce::IsFileExist(CStoreOnceStorage::Path(L"/dir/x")));
    EXPECT_FALSE(storeonce::IsDirectoryEmpty(dir));
    EXPECT_EQ(storeonce::GetDirectorySize(dir), 42u);
    const auto none = CStoreOnceStorage::Path(L"/none");
    EXPECT_TRUE(storeonce::IsDirectoryEmpty(none));
    EXPECT_FALSE(storeonce::IsObjectExist(none));
    EXPECT_EQ(storeonce::GetDirectorySize(none), 0u);
    EXPECT_EQ(storeonce::GetObjectInfo(CStoreOnceStorage::Path(L"/dir/x"))->GetDataSize(), 10u);
    EXPECT_EQ(testsupport::FailureOf([&] { storeonce::GetObjectInfo(none); }),
              "File 'storeonce://so-a:S@/none' was not found.");

    storeonce::RemoveDirRecursive(dir);
    EXPECT_EQ(storage.StandIn().ObjectCount("S"), 1u);
    storeonce::PrepareObjectForWrite(CStoreOnceStorage::Path(L"/new"));
    EXPECT_TRUE(storage.StandIn().HasObject("S", "|new"));
    storeonce::DeleteFile(CStoreOnceStorage::Path(L"/new"));
    EXPECT_FALSE(storage.StandIn().HasObject("S", "|new"));
    EXPECT_THAT(testsupport::FailureOf(
                    [] { storeonce::IsFileExist(CStoreOnceStorage::Path(L"/a", L"Unregistered")); }),
                HasSubstr("Credentials for object store"));
}

TEST(StoreOnceStorageOperations, MovingFiles) {
    struct SCase {
        const char* name;
        bool targetExists;
        bool failIfExists;
        bool fastCopyDisabled;
        std::function<void(const CStoreOnceStorage&)> inject;
        std::string failure;  // empty: success
    };
    const std::vector<SCase> cases = {
        {"fast copy", false, false, false, nullptr, ""},
        {"slow copy", false, false, true, nullptr, ""},
        {"overwrite", true, false, false, nullptr, ""},
        {"overwrite slowly", true, false, true, nullptr, ""},
        {"target exists", true, true, false, nullptr, "File already exists. Path: [so-a] S:/target"},
        {"failing clone", false, false, false,
         [](const CStoreOnceStorage& s) { s.StandIn().PushStatus("osCltData_CloneExtent", -5, true); },
         "Failed to write synthetic."},
        {"failing clone over a target", true, false, false,
         [](const CStoreOnceStorage& s) { s.StandIn().PushStatus("osCltData_CloneExtent", -5, true); },
         "Failed to write synthetic."},
        {"source ends early", false, false, true,
         [](const CStoreOnceStorage& s) { s.StandIn().PushStatus("osCltData_ReadBytes", -3208, true); },
         "Failed to copy file: the source ended at [0] before its size [5000000]. Path: [so-a] S:/source"},
    };
    for (const SCase& c : cases) {
        CStoreOnceStorage storage;
        storage.StandIn().AddObject("S", "|source", 5000000);
        if (c.targetExists) storage.StandIn().AddObject("S", "|target", 7000000);
        const std::string source = storage.Data("|source");
        if (c.inject) c.inject(storage);
        const std::string failure = testsupport::FailureOf([&] {
            storeonce::MoveFile(CStoreOnceStorage::Path(L"/source"), CStoreOnceStorage::Path(L"/target"),
                                c.failIfExists, c.fastCopyDisabled);
        });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, testsupport::kNoFailure) << c.name;
            EXPECT_FALSE(storage.StandIn().HasObject("S", "|source")) << c.name;
            EXPECT_TRUE(storage.Data("|target") == source) << c.name;
            EXPECT_EQ(storage.StandIn().CallCount("osCltData_CloneExtent"), c.fastCopyDisabled ? 0u : 1u)
                << c.name;
            EXPECT_EQ(storage.StandIn().CallCount("osCltData_ReadBytes") == 0, !c.fastCopyDisabled) << c.name;
        } else {
            EXPECT_THAT(failure, HasSubstr(c.failure)) << c.name;
            EXPECT_TRUE(storage.StandIn().HasObject("S", "|source")) << c.name;
            // A target made or rewritten by the move goes again; one it was refused keeps.
            EXPECT_EQ(storage.StandIn().HasObject("S", "|target"), c.targetExists && c.failIfExists)
                << c.name;
        }
        EXPECT_EQ(storage.StandIn().OpenSessionCount(), 0u) << c.name;
        EXPECT_EQ(storage.StandIn().OpenDataSessionCount(), 0u) << c.name;
    }
}

TEST(StoreOnceStorageOperations, MovingNeedsTheSourceOnTheTargetsServer) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|source", 10);
    EXPECT_EQ(testsupport::FailureOf([] {
                  storeonce::MoveFile(CStoreOnceStorage::Path(L"/missing"),
                                      CStoreOnceStorage::Path(L"/target"), false, false);
              }),
              "Source file was not found. Path: [so-a] S:/missing");
    storeonce::SetCredentials(L"so-b", L"S", L"other", L"pw");
    EXPECT_THAT(testsupport::FailureOf([] {
                    storeonce::MoveFile(CStoreOnceStorage::Path(L"/source"),
                                        CStoreOnceStorage::Path(L"/target", L"S", L"so-b"), false, false);
                }),
                HasSubstr("The target is expected on the source's server."));
    EXPECT_EQ(storage.StandIn().ObjectCount("S"), 1u);
    EXPECT_EQ(storage.StandIn().CallCount("osCltCmd_OpenCommandSession"), 1u);
    // The same server in other letters is the same appliance.
    storeonce::MoveFile(CStoreOnceStorage::Path(L"/source"),
                        CStoreOnceStorage::Path(L"/target", L"S", L"SO-A"), false, false);
    EXPECT_TRUE(storage.StandIn().HasObject("S", "|target"));
}

TEST(StoreOnceStorageOperations, ImmutabilityOnlyGrows) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|f", 1, "OrselTarn job FullBackup Immutable 100");
    storage.StandIn().AddObject("S", "|g", 1, "OrselTarn job FullBackup");
    const auto f = CStoreOnceStorage::Path(L"/f");
    EXPECT_EQ(storeonce::GetImmutableTill(f), boost::optional<uint64_t>(100));
    EXPECT_FALSE(storeonce::SetImmutableTill(f, 50));
    EXPECT_FALSE(storeonce::SetImmutableTill(f, 100));
    EXPECT_FALSE(storeonce::SetImmutableTill(CStoreOnceStorage::Path(L"/missing"), 500));
    EXPECT_EQ(storage.StandIn().CallCount("osCltCmd_ModifyObjectMeta"), 0u);
    EXPECT_TRUE(storeonce::SetImmutableTill(f, 200));
    EXPECT_EQ(storeonce::GetImmutableTill(f), boost::optional<uint64_t>(200));
    EXPECT_TRUE(storeonce::SetImmutableTill(CStoreOnceStorage::Path(L"/g"), 7));
    std::string tags;
    storage.StandIn().ObjectText("S", "|g", "tags", tags);
    EXPECT_EQ(tags, "OrselTarn job FullBackup Immutable 7");
    EXPECT_FALSE(storeonce::GetImmutableTill(CStoreOnceStorage::Path(L"/missing")));
}

TEST(StoreOnceStorageOperations, StoresJobsAndSecrets) {
    CStoreOnceStorage storage;
    storage.AddStore("X");
    storage.StandIn().AddCopyJob(true, 7, 8, 1);
    storeonce::SetCredentials(L"so-a", L"", L"backup", L"s3cret-pw");
    storeonce::SetCredentials(L"so-a", L"Missing", L"backup", L"s3cret-pw");
    EXPECT_EQ(storeonce::ListStores(L"so-a").size(), 2u);
    EXPECT_EQ(storeonce::GetStore(L"so-a", L"X")->GetKey(), L"X");
    EXPECT_EQ(testsupport::FailureOf([] { storeonce::GetStore(L"so-a", L"Missing"); }),
              "Object Store 'Missing' on storage 'so-a' was not found");
    EXPECT_EQ(storeonce::GetStorageInfo(L"so-a")->GetMaximumObjectsPerListIteration(), 500u);

    storeonce::SObjectCopyJobListResult result;
    EXPECT_EQ(storeonce::GetObjectCopyJob(L"so-a", L"S", 7, true, result)->GetDestinationJobId(), 8u);
    EXPECT_EQ(testsupport::FailureOf([&] { storeonce::GetObjectCopyJob(L"so-a", L"S", 99, true, result); }),
              "'Outbound' object copy job with id '99' was not found on storage 'so-a', object store 'S'");
    EXPECT_EQ(testsupport::FailureOf([&] { storeonce::GetObjectCopyJob(L"so-a", L"S", 7, false, result); }),
              "'Inbound' object copy job with id '7' was not found on storage 'so-a', object store 'S'");
    std::vector<boost::shared_ptr<storeonce::CStoreOnceObjectCopyInfo>> jobs;
    storeonce::ListObjectCopyJobs(L"so-a", L"S", true, true, jobs, result);
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_THAT(testsupport::FailureOf([&] {
                    storeonce::ListObjectCopyJobsForObject(
                        CStoreOnceStorage::Path(L"/" + std::wstring(255, L'k')), true, jobs, result);
                }),
                HasSubstr("Failed to copy string"));

    logging::log_capture_t capture;
    storeonce::SetCredentials(L"so-b", L"T", L"remote", L"target-pw");
    storeonce::QueueObjectCopy(CStoreOnceStorage::Path(L"/a"), CStoreOnceStorage::Path(L"/b", L"T", L"so-b"),
                               0, 1, 2);
    EXPECT_EQ(storage.StandIn().RecordedText("queue.password"), "target-pw");
    EXPECT_EQ(storage.StandIn().RecordedText("queue.destination"), "so-b");
    storage.StandIn().SetCommandCredentials("backup", "s3cret-pw");
    storeonce::CheckServerCompatibility(L"so-a", L"backup", L"s3cret-pw");
    EXPECT_THAT(
        testsupport::FailureOf([] { storeonce::CheckServerCompatibility(L"so-a", L"backup", L"wrong-pw"); }),
        Not(HasSubstr("wrong-pw")));
    EXPECT_THAT(capture.GetText(), Not(HasSubstr("target-pw")));
    EXPECT_THAT(capture.GetText(), Not(HasSubstr("s3cret-pw")));
    EXPECT_THAT(capture.GetText(), Not(HasSubstr("wrong-pw")));
}

TEST(StoreOnceStorageOperations, ContextSwitches) {
    CStoreOnceStorage storage;
    const auto ctx = storeoncetest::CStoreOnceTestEnv::Context();
    storeonce::SetPayloadOptions(false, true);
    EXPECT_EQ(ctx->GetPayloadChecksumsDisabled(), 1);
    EXPECT_EQ(ctx->GetBodyPayloadCompressionDisabled(), 0);
    storeonce::SetReadFromParentDisabled(false);
    EXPECT_FALSE(ctx->IsReadFromParentDisabled());
    storeonce::EnableFcDataConnectionPool(5);
    EXPECT_EQ(ctx->GetDataConnectionPoolsManager()->GetLimit(), boost::optional<uint32_t>(5));
}

}  // namespace
