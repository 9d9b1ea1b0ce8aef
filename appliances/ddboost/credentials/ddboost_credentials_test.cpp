#include "appliances/ddboost/credentials/ddboost_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/failure_of.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

TEST(DDBoostCredentials, StorageAndUnitNamesMatchWithoutRegardToCase) {
    const boost::shared_ptr<CDDBoostCredsMngr> store = CDDBoostCredsMngr::Create();
    store->SetCredentials(L"dd01", L"SU1", L"first", L"pw1", 0);
    const boost::shared_ptr<CDDBoostCredentials> taken = store->GetCredentials(L"dd01", L"su1");
    store->SetCredentials(L"DD01", L"su1", L"second", L"pw2", 2);
    for (const auto& [storage, unit] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"dd01", L"SU1"}, {L"DD01", L"su1"}, {L"Dd01", L"sU1"}}) {
        const boost::shared_ptr<CDDBoostCredentials> found = store->GetCredentials(storage, unit);
        EXPECT_EQ(found->GetUserName(), L"second");
        EXPECT_EQ(found->GetPassword(), L"pw2");
        EXPECT_EQ(found->GetEncryptionType(), 2);
    }
    // Taken before the replacement: unchanged.
    EXPECT_EQ(taken->GetUserName(), L"first");
    EXPECT_EQ(taken->GetPassword(), L"pw1");
}

TEST(DDBoostCredentials, APairWithAHyphenIsNotAnotherPair) {
    // Storage "a-b" with unit "c" and storage "a" with unit "b-c" are different appliances' units.
    const boost::shared_ptr<CDDBoostCredsMngr> store = CDDBoostCredsMngr::Create();
    store->SetCredentials(L"a-b", L"c", L"user1", L"pw1", 0);
    store->SetCredentials(L"a", L"b-c", L"user2", L"pw2", 0);
    EXPECT_EQ(store->GetCredentials(L"a-b", L"c")->GetUserName(), L"user1");
    EXPECT_EQ(store->GetCredentials(L"a", L"b-c")->GetUserName(), L"user2");
}

TEST(DDBoostCredentials, MissingCredentialsAndUnknownEncryption) {
    const boost::shared_ptr<CDDBoostCredsMngr> store = CDDBoostCredsMngr::Create();
    store->SetCredentials(L"dd01", L"su1", L"u", L"p", 1);
    EXPECT_EQ(FailureOf([&] { store->GetCredentials(L"dd01", L"su2"); }),
              "Credentials for storage unit su2 on storage dd01 was not found.");
    EXPECT_EQ(FailureOf([&] { store->GetCredentials(L"dd02", L"su1"); }),
              "Credentials for storage unit su1 on storage dd02 was not found.");
    for (const int32_t type : {-1, 3, INT32_MIN}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(FailureOf([&] { store->SetCredentials(L"dd01", L"su1", L"v", L"q", type); }),
                  "Unknown DDBoost encryption type: " + std::to_string(type));
        EXPECT_EQ(store->GetCredentials(L"dd01", L"su1")->GetUserName(), L"u");
    }
}

TEST(DDBoostCredentials, ThreadsSetAndGetAtOnce) {
    const boost::shared_ptr<CDDBoostCredsMngr> store = CDDBoostCredsMngr::Create();
    store->SetCredentials(L"dd01", L"su1", L"u0", L"p", 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                store->SetCredentials(L"dd01", L"su1", L"u" + std::to_wstring(t), L"p", 0);
                EXPECT_EQ(store->GetCredentials(L"DD01", L"SU1")->GetUserName().substr(0, 1), L"u");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace
}  // namespace ddboost
