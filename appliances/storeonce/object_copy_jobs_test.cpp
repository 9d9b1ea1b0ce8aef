#include "appliances/storeonce/object_copy_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/storeonce/cmd_connection.h"
#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/testing/failure_code.h"
#include "appliances/storeonce/testing/store_once_test_env.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using storeonce::OSCMN_sObjectCopyJobListFilterType;
using storeoncetest::CStoreOnceTestEnv;
using testing::HasSubstr;
using testing::Not;

boost::shared_ptr<OSCMN_sObjectCopyJobListFilterType> EmptyFilter() {
    auto filter = boost::make_shared<OSCMN_sObjectCopyJobListFilterType>();
    std::memset(filter.get(), 0, sizeof(OSCMN_sObjectCopyJobListFilterType));
    return filter;
}

std::unique_ptr<storeonce::CStoreOnceCmdConnection> ConnectToOrigin() {
    return std::make_unique<storeonce::CStoreOnceCmdConnection>(
        L"so-a", storeonce::CStoreOnceCredentials(L"backup", L"s3cret-pw"));
}

TEST(StoreOnceObjectCopyJobs, FilterDescriptions) {
    struct SCase {
        std::function<void(OSCMN_sObjectCopyJobListFilterType&)> fill;
        std::string text;
    };
    const std::vector<SCase> cases = {
        {[](auto&) {}, ""},
        {[](auto& f) {
             f.filterByStatus = 1;
             f.status = 2;
             f.originJobIds[0] = 17;
             f.originJobIds[1] = 18;
         },
         "status: 2, origin job id(s): 17, 18"},
        {[](auto& f) {
             f.status = 2;  // without the flag the status is not a criterion
             f.destinationJobIds[0] = 5;
             f.originJobIds[1] = 9;  // after the first 0: not listed
         },
         "destination job id(s): 5"},
        {[](auto& f) {
             f.originObjectKeyLength = 4;
             std::memcpy(f.originObjectKey, "|a|b", 4);
             f.destinationObjectKeyLength = 2;
             std::memcpy(f.destinationObjectKey, "|c", 2);
         },
         "origin object key: |a|b, destination object key: |c"},
        {[](auto& f) {
             // A length beyond the field reads no further than the field.
             f.originObjectKeyLength = 100000;
             std::memset(f.originObjectKey, 'k', sizeof(f.originObjectKey));
         },
         "origin object key: " + std::string(788, 'k')},
    };
    for (const SCase& c : cases) {
        const auto filter = EmptyFilter();
        c.fill(*filter);
        EXPECT_EQ(storeonce::DescribeCopyJobFilter(*filter), c.text);
    }
    const auto full = EmptyFilter();
    std::string expected;
    for (uint64_t i = 0; i < storeonce::kCopyJobIdsPerFilter; ++i) {
        full->originJobIds[i] = i + 1;
        expected += (i ? ", " : "") + std::to_string(i + 1);
    }
    full->destinationJobIds[0] = 0;
    EXPECT_EQ(storeonce::DescribeCopyJobFilter(*full), "origin job id(s): " + expected);
}

TEST(StoreOnceObjectCopyJobs, ListingsPageInOrderAndReportTheirSide) {
    CStoreOnceTestEnv env;
    for (uint64_t id = 1; id <= 510; ++id)
        env.StandIn().AddCopyJob(true, id, 9000 + id, id % 3);
    env.StandIn().AddCopyJob(false, 70, 71, 2);
    env.StandIn().SetCopyJobExtra(42);
    const auto connection = ConnectToOrigin();
    logging::log_capture_t capture;

    std::vector<boost::shared_ptr<storeonce::CStoreOnceObjectCopyInfo>> jobs;
    storeonce::SObjectCopyJobListResult result;
    connection->ListObjectCopyJobs(L"Store1", true, EmptyFilter(), jobs, result);
    EXPECT_EQ(env.StandIn().CallCount("osCltCmd_ListOriginObjectCopyJobs"), 3u);
    ASSERT_EQ(jobs.size(), 510u);
    for (size_t i = 0; i < jobs.size(); ++i)
        ASSERT_EQ(jobs[i]->GetOriginJobId(), i + 1);
    EXPECT_EQ(result.isOrigin, 1);
    EXPECT_EQ(result.value, 42u);
    const auto& job = *jobs[4];
    EXPECT_EQ(job.GetDestinationJobId(), 9005u);
    EXPECT_EQ(job.GetStatus(), 2);  // the low byte of what the record holds
    EXPECT_EQ(job.GetPercentComplete(), 25);
    EXPECT_EQ(job.GetStatistics()->GetCounter(0), 1u);
    EXPECT_EQ(job.GetStatistics()->GetCounter(20), 21u);
    EXPECT_THAT(capture.GetText(),
                HasSubstr("Listing origin catalyst copy jobs on storage so-am StoreKey: Store1, Filter: ."));

    const auto filter = EmptyFilter();
    filter->filterByStatus = 1;
    filter->status = 2;
    filter->destinationJobIds[0] = 71;
    jobs.clear();
    result.value = 1234;
    connection->ListObjectCopyJobs(L"Store1", false, filter, jobs, result);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->GetOriginJobId(), 70u);
    EXPECT_EQ(result.isOrigin, 0);
    EXPECT_EQ(result.value, 1234u);

    // A failing page keeps what earlier pages gave.
    jobs.clear();
    env.StandIn().PushStatus("osCltCmd_ListOriginObjectCopyJobs", 0);
    env.StandIn().PushStatus("osCltCmd_ListOriginObjectCopyJobs", -31);
    EXPECT_THAT(testsupport::FailureOf(
                    [&] { connection->ListObjectCopyJobs(L"Store1", true, EmptyFilter(), jobs, result); }),
                HasSubstr("Failed to list catalyst object copy jobs."));
    EXPECT_EQ(jobs.size(), 250u);
}

// A library that answers "more" for ever: the listing ends at the first page that brings nothing,
// with every job before it. The tenth call fails, so that a listing that kept asking ends too.
TEST(StoreOnceObjectCopyJobs, ListingEndsAtAnEmptyPageThatPromisesMore) {
    CStoreOnceTestEnv env;
    for (uint64_t id = 1; id <= 260; ++id)
        env.StandIn().AddCopyJob(false, id, 5000 + id, 1);
    env.StandIn().SetEndlessMore("osCltCmd_ListDestinationObjectCopyJobs");
    env.StandIn().PushStatuses("osCltCmd_ListDestinationObjectCopyJobs", {0, 0, 0, 0, 0, 0, 0, 0, 0, -99});
    const auto connection = ConnectToOrigin();
    logging::log_capture_t capture;
    std::vector<boost::shared_ptr<storeonce::CStoreOnceObjectCopyInfo>> jobs;
    storeonce::SObjectCopyJobListResult result;
    connection->ListObjectCopyJobs(L"Store1", false, EmptyFilter(), jobs, result);
    EXPECT_EQ(jobs.size(), 260u);
    EXPECT_EQ(env.StandIn().CallCount("osCltCmd_ListDestinationObjectCopyJobs"), 3u);
    EXPECT_THAT(
        capture.GetText(),
        HasSubstr("The copy job listing promised more jobs but brought none; it ends with 260 jobs."));
}

TEST(StoreOnceObjectCopyJobs, QueueingPassesTheDestinationToTheLibraryOnly) {
    CStoreOnceTestEnv env("StoreOnceCommandPort=1111\nStoreOnceDataPort=2222");
    const auto connection = ConnectToOrigin();
    logging::log_capture_t capture;
    const uint64_t id = connection->QueueObjectCopyJob(L"Store1", L"|a|b", L"remote", L"dest-pw!", L"so-b",
                                                       L"Store2", L"|c", 10, 0x100000003ull, 4096);
    EXPECT_EQ(id, 500u);
    const auto& s = env.StandIn();
    EXPECT_EQ(s.RecordedText("queue.storeKey"), "Store1");
    EXPECT_EQ(s.RecordedText("queue.objectKey"), "|a|b");
    EXPECT_EQ(s.RecordedText("queue.destination"), "so-b");
    EXPECT_EQ(s.RecordedText("queue.user"), "remote");
    EXPECT_EQ(s.RecordedText("queue.password"), "dest-pw!");
    EXPECT_EQ(s.RecordedText("queue.client"), "Orsel");
    EXPECT_EQ(s.RecordedText("queue.destinationStoreKey"), "Store2");
    EXPECT_EQ(s.RecordedText("queue.destinationObjectKey"), "|c");
    EXPECT_EQ(s.RecordedText("queue.reference"), "A Job Reference Id");
    EXPECT_EQ(s.RecordedNumber("queue.commandPort"), 1111u);
    EXPECT_EQ(s.RecordedNumber("queue.dataPort"), 2222u);
    EXPECT_EQ(s.RecordedNumber("queue.copyOption"), 0x100000003ull);
    EXPECT_EQ(s.RecordedNumber("queue.extentOffset"), 10u);
    EXPECT_EQ(s.RecordedNumber("queue.extentSize"), 4096u);

    const auto queue = [&](const std::wstring& storage) {
        connection->QueueObjectCopyJob(L"Store1", L"|a", L"remote", L"dest-pw!", storage, L"Store2", L"|c", 0,
                                       0, 0);
    };
    EXPECT_EQ(testsupport::FailureOf([&] { queue(std::wstring(255, L'h')); }), testsupport::kNoFailure);
    const uint32_t calls = s.CallCount("osCltCmd_QueueObjectCopyJob");
    EXPECT_EQ(testsupport::FailureOf([&] { queue(std::wstring(256, L'h')); }), "Failed to copy string");
    EXPECT_EQ(s.CallCount("osCltCmd_QueueObjectCopyJob"), calls);
    s.PushStatus("osCltCmd_QueueObjectCopyJob", -40);
    const std::string failure = testsupport::FailureOf([&] { queue(L"so-b"); });
    EXPECT_THAT(failure, HasSubstr(". Err: -40\nFailed to queue catalyst object copy job."));
    EXPECT_THAT(failure + capture.GetText(), Not(HasSubstr("dest-pw!")));
}

TEST(StoreOnceObjectCopyJobs, CancellingPicksTheSide) {
    CStoreOnceTestEnv env;
    env.StandIn().AddCopyJob(true, 7, 0, 1);
    env.StandIn().AddCopyJob(false, 0, 8, 1);
    const auto connection = ConnectToOrigin();
    connection->CancelObjectCopyJob(L"Store1", true, 7);
    connection->CancelObjectCopyJob(L"Store1", false, 8);
    EXPECT_TRUE(env.StandIn().CopyJobCancelled(true, 7));
    EXPECT_TRUE(env.StandIn().CopyJobCancelled(false, 8));
    EXPECT_THAT(testsupport::FailureOf([&] { connection->CancelObjectCopyJob(L"Store1", true, 8); }),
                HasSubstr("Failed to cancel origin catalyst object copy job."));
    EXPECT_THAT(testsupport::FailureOf([&] { connection->CancelObjectCopyJob(L"Store1", false, 7); }),
                HasSubstr("Failed to cancel destination catalyst object copy job."));
}

}  // namespace
