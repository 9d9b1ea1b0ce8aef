#include "appliances/storeonce/cmd_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>

#include "appliances/storeonce/raw_cmd_connection.h"
#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/store_once_exc.h"
#include "appliances/storeonce/testing/failure_code.h"
#include "appliances/storeonce/testing/fake_retry_clock.h"
#include "appliances/storeonce/testing/store_once_test_env.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"

namespace {

using storeonce::CStoreOnceCmdConnection;
using storeonce::storeonce_exc_t;
using storeoncetest::CFakeRetryClock;
using storeoncetest::CStoreOnceTestEnv;
using storeoncetest::FailureCode;
using testing::HasSubstr;
using testing::Not;

// The creation test searches the captured log for part of this password. Change both together, or
// that check would pass without testing anything.
std::unique_ptr<CStoreOnceCmdConnection> Connect() {
    return std::make_unique<CStoreOnceCmdConnection>(
        L"so-a", storeonce::CStoreOnceCredentials(L"backup", L"s3cret-pw"));
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(StoreOnceCmdConnection, StoresAreLookedUpByExactNameAndAnEmptyNameTakesTheFirst) {
    CStoreOnceTestEnv env;
    env.StandIn().AddStore("First");
    env.StandIn().AddStore("Store1");
    const auto connection = Connect();
    // The empty name takes "First", the store that was added first.
    connection->CreateFile(L"", L"|a");
    EXPECT_TRUE(env.StandIn().HasObject("First", "|a"));
    EXPECT_TRUE(connection->GetDataSessionSettings(L"", false));
    connection->CreateFile(L"Store1", L"|b");
    EXPECT_TRUE(env.StandIn().HasObject("Store1", "|b"));
    // "Store" is the beginning of "Store1" but not its whole name, so it must not be found.
    EXPECT_EQ(testsupport::FailureOf([&] { connection->CreateFile(L"Store", L"|c"); }),
              "HP Object Store was not found. Store: Store");
    // Asking for session settings reports a missing store with a different text than creating a
    // file does.
    EXPECT_EQ(testsupport::FailureOf([&] { connection->GetDataSessionSettings(L"Missing", true); }),
              "HP StoreOnce object store was not found. Path: Missing");
    // Only the two successful creations left an object; the refused one did not fall back to
    // another store.
    EXPECT_EQ(env.StandIn().ObjectCount("Store1") + env.StandIn().ObjectCount("First"), 2u);
}

// Each case gives the statuses of successive create calls and the expected tries, removals, sleeps
// and log lines.
TEST(StoreOnceCmdConnection, CreationRetriesRemovesAndWaits) {
    struct SCase {
        const char* name;
        std::string config;
        std::vector<int32_t> statuses;  // then the stand-in's own work
        bool forever;                   // the last status stays
        // 2 stands for "nothing was thrown"; other values are the error code that the exception
        // carries.
        int64_t code;
        uint32_t creates;
        // Delete calls made by CreateFile itself, to remove an object before it tries again.
        uint32_t deletes;
        std::vector<int32_t> sleeps;
        // Log lines about failed attempts. The last attempt is logged too, so there is one more of
        // them than there are sleeps when the retries run out.
        size_t warnings;
    };
    // The wait grows by 2 seconds per retry and stops growing at 30: fifteen steps from 2 to 30,
    // then five more of 30, which makes the 20 sleeps between 21 attempts.
    std::vector<int32_t> longWaits{2,  4,  6,  8,  10, 12, 14, 16, 18, 20,
                                   22, 24, 26, 28, 30, 30, 30, 30, 30, 30};
    // Status -1901 removes the object before the next try, while -1908 and -1421 only wait. Any
    // other status, such as -7 here, fails at once without a retry or a warning. The default is 10
    // retries, hence 11 calls and 10 sleeps, the last of 20 seconds.
    const std::vector<SCase> cases = {
        {"invalid twice", "", {-1901, -1901}, false, 2, 3, 2, {2, 4}, 2},
        {"busy then done", "", {-1908, -1421}, false, 2, 3, 0, {2, 4}, 2},
        {"no retries", "RetryCountForFSOperation=0", {-1908}, true, -1908, 1, 0, {}, 1},
        {"twenty retries", "RetryCountForFSOperation=20", {-1908}, true, -1908, 21, 0, longWaits, 21},
        {"negative retries", "RetryCountForFSOperation=-1", {-1908}, true, 0, 0, 0, {}, 0},
        {"other status", "", {-7}, true, -7, 1, 0, {}, 0},
        {"defaults", "", {-1421}, true, -1421, 11, 0, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}, 11},
    };
    for (const SCase& c : cases) {
        CStoreOnceTestEnv env(c.config);
        CFakeRetryClock clock;
        env.StandIn().AddStore("Store1");
        const auto connection = Connect();
        // Capturing starts after the connection is open, so the lines counted below come from
        // CreateFile alone.
        logging::log_capture_t capture;
        env.StandIn().PushStatuses("osCltCmd_CreateObject", c.statuses);
        // Queued behind the listed statuses and kept for good, so the call goes on failing however
        // often it is retried.
        if (c.forever) env.StandIn().PushStatus("osCltCmd_CreateObject", c.statuses.back(), true);
        EXPECT_EQ(FailureCode([&] { connection->CreateFile(L"Store1", L"|dir|file"); }), c.code) << c.name;
        EXPECT_EQ(env.StandIn().CallCount("osCltCmd_CreateObject"), c.creates) << c.name;
        EXPECT_EQ(env.StandIn().CallCount("osCltCmd_DeleteObject"), c.deletes) << c.name;
        EXPECT_EQ(clock.SleptSeconds(), c.sleeps) << c.name;
        const std::string text = capture.GetText();
        EXPECT_EQ(CountOf(text, "Removing object [|dir|file]"), c.deletes) << c.name;
        EXPECT_EQ(CountOf(text, "Failed to create Object [|dir|file]"), c.warnings) << c.name;
        EXPECT_THAT(text, Not(HasSubstr("s3cret"))) << c.name;
        EXPECT_EQ(env.StandIn().HasObject("Store1", "|dir|file"), c.code == 2) << c.name;
        // Creates the file a second time to read the message. This has to come after the counts
        // above, because it adds calls and sleeps of its own.
        if (c.code != 2) {
            EXPECT_THAT(
                testsupport::FailureOf([&] { connection->CreateFile(L"Store1", L"|dir|file"); }),
                HasSubstr("Failed to create StoreOnce file. Path: [|dir|file], Store: [Store1], DedupMode: "
                          "[1], BlockSize: [2048]"))
                << c.name;
        }
    }
}

TEST(StoreOnceCmdConnection, CreatedObjectsCarryModeTagsAndClientInformation) {
    CStoreOnceTestEnv env("PreferredDedupMode=2");
    env.StandIn().AddStore("Store1");
    // The store has to accept mode 2, or the preferred mode would give way to another one and the
    // check of dedupMode would fail.
    env.StandIn().SetStoreNumber("Store1", "acceptsMode2", 1);
    const auto connection = Connect();
    connection->CreateFile(L"Store1", L"|job|file.zbk");
    EXPECT_EQ(env.StandIn().ObjectNumber("Store1", "|job|file.zbk", "dedupMode"), 2u);
    EXPECT_EQ(env.StandIn().ObjectNumber("Store1", "|job|file.zbk", "blockSize"), 2048u);
    std::string tags, metadata;
    ASSERT_TRUE(env.StandIn().ObjectText("Store1", "|job|file.zbk", "tags", tags));
    EXPECT_EQ(tags, storeonce::JoinTags(storeonce::MakeDefaultObjectTags(L"|job|file.zbk")));
    ASSERT_TRUE(env.StandIn().ObjectText("Store1", "|job|file.zbk", "metadata", metadata));
    ASSERT_FALSE(metadata.empty());
    // The stored block includes a terminating zero byte. It is taken off here because the JSON
    // parser would reject it as extra data.
    EXPECT_EQ(metadata.back(), '\0');
    metadata.pop_back();
    // Python's parser reads the block, so the check does not depend on the code that wrote it.
    const auto result = testsupport::RunPython(
        "import json,sys; d=json.load(sys.stdin); print(d['ISV']['FormatVersion'], "
        "d['Common']['ISVInfo']['Name'])",
        {}, metadata);
    EXPECT_EQ(result.exitCode, 0) << result.err << metadata;
    EXPECT_EQ(result.out, "0 Orsel Tarn\n");

    // Re-tagging sends the block again; new tags alone keep what the object carries.
    connection->UpdateFileMetadata(L"Store1", L"|job|file.zbk", {"A", "B"});
    ASSERT_TRUE(env.StandIn().ObjectText("Store1", "|job|file.zbk", "tags", tags));
    EXPECT_EQ(tags, "A B");
    std::string kept;
    env.StandIn().ObjectText("Store1", "|job|file.zbk", "metadata", kept);
    // The zero byte removed above is put back for the comparison: the block sent with the new tags
    // equals the one sent at creation.
    EXPECT_EQ(kept, metadata + '\0');
    // Takes no tags from the caller: the defaults are made from the path again and replace "A B".
    connection->UpdateFileTags(L"Store1", L"|job|file.zbk");
    env.StandIn().ObjectText("Store1", "|job|file.zbk", "tags", tags);
    EXPECT_EQ(tags, storeonce::JoinTags(storeonce::MakeDefaultObjectTags(L"|job|file.zbk")));
    // The failure carries two messages, one about the object and one that adds the store and the
    // new tags. Both are expected in the same text.
    const std::string failure =
        testsupport::FailureOf([&] { connection->UpdateFileMetadata(L"Store1", L"|missing", {"A"}); });
    EXPECT_THAT(failure, HasSubstr("Failed to update metadata of object [|missing]"));
    EXPECT_THAT(
        failure,
        HasSubstr("Failed to update metadata of file [|missing] on store [Store1]. New metadata: [A]"));
    EXPECT_THAT(testsupport::FailureOf([&] { connection->UpdateFileTags(L"Store1", L"|missing"); }),
                HasSubstr("Failed to update metadata of object '|missing'."));
}

// An accepted preferred mode is taken as it is. Otherwise preferred 1 goes to 2 before 0, and
// preferred 2 goes to 1 before 0. Preferred 7 is no mode of the record and ends at 2 here. When
// the store accepts none, the result is 0.
TEST(StoreOnceCmdConnection, DedupModeChoice) {
    struct SCase {
        int32_t preferred;
        uint8_t accepts0, accepts1, accepts2;
        int32_t mode;
    };
    const SCase cases[] = {
        {0, 1, 1, 1, 0}, {0, 0, 1, 1, 1}, {0, 0, 0, 1, 2}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {1, 1, 0, 1, 2},
        {1, 1, 0, 0, 0}, {2, 1, 1, 1, 2}, {2, 1, 1, 0, 1}, {2, 1, 0, 0, 0}, {7, 1, 0, 1, 2},
    };
    for (const SCase& c : cases) {
        CStoreOnceTestEnv env("PreferredDedupMode=" + std::to_string(c.preferred));
        storeonce::SStoreRecord record;
        // Zeroed so that the choice can rest only on the three flags set below and on the
        // configuration.
        std::memset(static_cast<void*>(&record), 0, sizeof(record));
        record.acceptsMode0 = c.accepts0;
        record.acceptsMode1 = c.accepts1;
        record.acceptsMode2 = c.accepts2;
        // The flags are converted to int because a uint8_t is streamed as a character, which would
        // be unreadable for 0 and 1.
        EXPECT_EQ(CStoreOnceCmdConnection::ChooseDedupMode(record), c.mode)
            << c.preferred << " " << int(c.accepts0) << int(c.accepts1) << int(c.accepts2);
    }
}

// Deletion is less patient than creation: -1421 is retried, but -1908, which creation retries,
// fails at the first call.
TEST(StoreOnceCmdConnection, DeletionRetriesOnlyBusyAndCountsMissingAsDeleted) {
    struct SCase {
        const char* name;
        std::string config;
        std::vector<int32_t> statuses;
        bool forever;
        int64_t code;
        uint32_t deletes;
        std::vector<int32_t> sleeps;
    };
    // The waits start at 0 and grow by 1 second per retry. With the default of 10 retries that
    // gives 11 calls and sleeps of 0 to 9 seconds. Status -1910 means the object is already gone
    // and counts as success after one call.
    const std::vector<SCase> cases = {
        {"missing", "", {-1910}, false, 2, 1, {}},
        {"busy twice", "", {-1421, -1421, 0}, false, 2, 3, {0, 1}},
        {"no retries", "RetryCountForFSOperation=0", {-1421}, true, -1421, 1, {}},
        {"defaults", "", {-1421}, true, -1421, 11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"other", "", {-1908}, true, -1908, 1, {}},
    };
    for (const SCase& c : cases) {
        CStoreOnceTestEnv env(c.config);
        CFakeRetryClock clock;
        env.StandIn().AddStore("Store1");
        env.StandIn().AddObject("Store1", "|f");
        const auto connection = Connect();
        logging::log_capture_t capture;
        env.StandIn().PushStatuses("osCltCmd_DeleteObject", c.statuses);
        if (c.forever) env.StandIn().PushStatus("osCltCmd_DeleteObject", c.statuses.back(), true);
        // Code and text are both taken from a single call. Asking for them separately would delete
        // twice and spoil the counts and sleeps checked below.
        int64_t code = storeoncetest::kNoFailure;
        std::string failure;
        try {
            connection->DeleteFile(L"Store1", L"|f");
        } catch (const storeonce_exc_t& e) {
            code = e.GetErrorCode();
            failure = e.what();
        }
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code != 2) {
            EXPECT_THAT(failure, HasSubstr("Failed to delete Object |f on Store Store1")) << c.name;
        }
        EXPECT_EQ(env.StandIn().CallCount("osCltCmd_DeleteObject"), c.deletes) << c.name;
        EXPECT_EQ(clock.SleptSeconds(), c.sleeps) << c.name;
        // One line per sleep, so the final failed attempt logs no retry.
        EXPECT_EQ(CountOf(capture.GetText(), "Retrying: "), c.sleeps.size()) << c.name;
    }
}

// The 45 stores are named S100 to S144, so their order can be checked by number, and they do not
// fit in one or two pages. Only S101 gets the numbers that make it a cloud store.
TEST(StoreOnceCmdConnection, StoreListingPagesPairsAndDescribes) {
    CStoreOnceTestEnv env("UseLowBandwithMode=1");
    for (int i = 0; i < 45; ++i)
        env.StandIn().AddStore("S" + std::to_string(100 + i));
    env.StandIn().SetStoreNumber("S101", "storeMode", 3);
    env.StandIn().SetStoreNumber("S101", "kind", 2);
    env.StandIn().SetStoreNumber("S101", "cloudClone", 1);
    env.StandIn().SetStoreNumber("S101", "sizeOnDisk", 777);
    env.StandIn().SetStoreNumber("S101", "maxImmutability", 86400);
    std::vector<unsigned char> combined(144, 0);
    combined[7] = 1;  // low bandwidth for mode 1
    env.StandIn().SetCombinedCapabilities(combined);
    const auto connection = Connect();
    logging::log_capture_t capture;
    const auto stores = connection->ListStores(storeonce::MakeStoreFilter(L"", false));
    // Three calls bring all 45 stores; the last page is recognised as the last without a further,
    // empty call.
    EXPECT_EQ(env.StandIn().CallCount("osCltCmd_ListObjectStores"), 3u);
    ASSERT_EQ(stores.size(), 45u);
    // The order of the library is kept across the page boundaries.
    for (size_t i = 0; i < stores.size(); ++i)
        EXPECT_EQ(stores[i]->GetKey(), L"S" + std::to_wstring(100 + i));
    EXPECT_TRUE(stores[1]->IsCloudBankSupported());
    EXPECT_FALSE(stores[0]->IsCloudBankSupported());
    // The capabilities are combined once for each store, which makes a listing cost one more
    // library call per store.
    EXPECT_EQ(env.StandIn().CallCount("osClt_CombineCapabilities"), 45u);
    const std::string text = capture.GetText();
    EXPECT_THAT(text, HasSubstr("Listing stores on storage 'so-a'. Filter: '"));
    EXPECT_THAT(text,
                HasSubstr("Cloud Store flags state was obtained. ObjectStore: [S101]. IsCloudCloneEnabled: "
                          "[true], IsCloudWriteEnabled: [false]"));

    // A filter that matches nothing gives an empty list, not a failure.
    EXPECT_TRUE(connection->ListStores(storeonce::MakeStoreFilter(L"Nothing", true)).empty());
    // One store whose capabilities cannot be combined fails the whole listing. No store is called
    // exactly "S1", yet this status is reached, so the filter also matches longer names.
    env.StandIn().PushStatus("osClt_CombineCapabilities", -55);
    EXPECT_THAT(
        testsupport::FailureOf([&] { connection->ListStores(storeonce::MakeStoreFilter(L"S1", false)); }),
        HasSubstr("Failed to get HP StoreOnce data session property. Storage: so-a"));
    env.StandIn().PushStatus("osCltCmd_ListObjectStores", -56);
    EXPECT_EQ(FailureCode([&] { connection->ListStores(storeonce::MakeStoreFilter(L"", false)); }), -56);

    // Stores and their properties arrive as two lists that belong together by position. Two stores
    // with one set of properties cannot be paired and must be refused.
    std::vector<storeonce::SStoreRecord> two(2);
    std::vector<storeonce::SStorePropertiesRecord> one(1);
    EXPECT_THAT(testsupport::FailureOf([&] { CStoreOnceCmdConnection::PairStoreRecords(two, one); }),
                HasSubstr("The stores size is not equal to the properties size"));
}

// A library that answers "more" for ever: the listing ends at the first page that brings nothing,
// with every store before it. The tenth call fails, so that a listing that kept asking ends too.
TEST(StoreOnceCmdConnection, StoreListingEndsAtAnEmptyPageThatPromisesMore) {
    CStoreOnceTestEnv env;
    for (int i = 0; i < 45; ++i)
        env.StandIn().AddStore("S" + std::to_string(100 + i));
    env.StandIn().SetEndlessMore("osCltCmd_ListObjectStores");
    env.StandIn().PushStatuses("osCltCmd_ListObjectStores", {0, 0, 0, 0, 0, 0, 0, 0, 0, -99});
    const auto connection = Connect();
    logging::log_capture_t capture;
    const auto stores = connection->ListStores(storeonce::MakeStoreFilter(L"", false));
    EXPECT_EQ(stores.size(), 45u);
    // Three pages with stores and a fourth that is empty, where the listing gives up.
    EXPECT_EQ(env.StandIn().CallCount("osCltCmd_ListObjectStores"), 4u);
    EXPECT_THAT(
        capture.GetText(),
        HasSubstr("The store listing promised more stores but brought none; it ends with 45 stores."));
    // A lookup whose store is missing ends the same way, finding nothing.
    EXPECT_EQ(testsupport::FailureOf([&] { connection->CreateFile(L"Missing", L"|c"); }),
              "HP Object Store was not found. Store: Missing");
}

// The settings merge three sources: the store's mode, numbers of the server and the block of
// combined capabilities.
TEST(StoreOnceCmdConnection, SettingsOfAStoreComeFromItsModeAndTheCombinedCapabilities) {
    CStoreOnceTestEnv env;
    env.StandIn().AddStore("Store1");
    env.StandIn().SetStoreNumber("Store1", "storeMode", 3);
    // These two are server numbers and have to be set before the connection opens, because it
    // reads the server's properties then. They come back as MaxOpenParents 5 and
    // MaximumOverlappedReadRequestsInFlight 9.
    env.StandIn().SetServerNumber("maxParents", 5);
    env.StandIn().SetServerNumber("maxOverlapped", 9);
    std::vector<unsigned char> combined(144, 0);
    const uint32_t bounds[] = {1000, 9000, 10, 20};
    // Four 32-bit values in the byte order of the machine, from offset 100 to 115. The second
    // value of each pair comes out below: 9000 as the read buffer and 20 as the write buffer.
    std::memcpy(combined.data() + 100, bounds, sizeof(bounds));
    env.StandIn().SetCombinedCapabilities(combined);
    const auto connection = Connect();
    const auto settings = connection->GetDataSessionSettings(L"Store1", false);
    EXPECT_EQ(
        settings->ToString(),
        "Mode: Low, ReadBuff: 9000, WriteBuff: 20, Threads: 0, MaxOpenParents: 5, "
        "MaximumOverlappedReadRequestsInFlight: 9, CompressionDisabled: false, ChecksumsDisabled: false");
    // The store's own mode, 3, has to reach the library call that combines the capabilities.
    EXPECT_EQ(env.StandIn().RecordedNumber("combine.storeMode"), 3u);
    EXPECT_EQ(env.StandIn().RecordedNumber("combine.storeCaps"), 1u);  // accepts mode 1 only
    EXPECT_FALSE(connection->GetDataSessionSettings(L"Store1", true)->IsLowBandwidthMode());
    // The client properties are read for this request and not only at open, so a failure queued
    // now still shows.
    env.StandIn().PushStatus("osClt_GetClientProperties", -3);
    EXPECT_THAT(testsupport::FailureOf([&] { connection->GetDataSessionSettings(L"Store1", true); }),
                HasSubstr("Failed to get HP StoreOnce client property. Storage: so-a"));
}

// Three objects lie below "|dir|" and one outside it, so a page size of 2 needs two calls and the
// filter has something to leave out.
TEST(StoreOnceCmdConnection, ObjectListingPagesAndConvertsRecords) {
    CStoreOnceTestEnv env;
    env.StandIn().AddStore("Store1");
    env.StandIn().AddObject("Store1", "|dir|a", 100, "T1 T2");
    env.StandIn().AddObject("Store1", "|dir|b", 200);
    env.StandIn().AddObject("Store1", "|dir|c", 300);
    env.StandIn().AddObject("Store1", "|other", 1);
    const std::vector<unsigned char> leapDay{9, 5, 13, 29, 2, 0, 0xE8, 0x07};
    const std::vector<unsigned char> later{9, 5, 13, 1, 3, 0, 0xE8, 0x07};
    // Object a gets a creation time only, so its modification time stays zero and the creation
    // time is reported in its place.
    env.StandIn().SetObjectTime("Store1", "|dir|a", "created", leapDay);
    env.StandIn().SetObjectTime("Store1", "|dir|b", "created", leapDay);
    env.StandIn().SetObjectTime("Store1", "|dir|b", "modified", later);
    const auto connection = Connect();

    storeonce::SObjectListingContext context{};
    std::vector<boost::shared_ptr<storeonce::CFsItemInfo>> items;
    // True means that more objects follow. The context remembers the position for the next call.
    EXPECT_TRUE(connection->ListObjects(L"Store1", L"|dir|", false, 2, context, items));
    ASSERT_EQ(items.size(), 2u);
    // The "|" separators of the key become "/" in the link.
    EXPECT_EQ(items[0]->GetLink(), L"storeonce://so-a:Store1@/dir/a");
    EXPECT_EQ(items[0]->GetDataSize(), 100u);
    EXPECT_EQ(items[0]->GetTags(), "T1 T2");
    EXPECT_EQ(items[0]->GetCreationTime(), 133536855090000000ull);
    EXPECT_EQ(items[0]->GetLastModifiedTime(), 133536855090000000ull);  // all-zero modification
    EXPECT_GT(items[1]->GetLastModifiedTime(), items[1]->GetCreationTime());
    // The same context goes on after b. New items are appended to the vector, which therefore has
    // to be the caller's to empty: it grows from 2 to 3.
    EXPECT_FALSE(connection->ListObjects(L"Store1", L"|dir|", false, 2, context, items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2]->GetLink(), L"storeonce://so-a:Store1@/dir/c");

    // Starts from a zeroed context, since the used one would continue the earlier listing.
    storeonce::SObjectListingContext fresh{};
    std::vector<boost::shared_ptr<storeonce::CFsItemInfo>> none;
    // With matchOnly set, the key has to be the whole name. Three objects begin with "|dir" but
    // none is called that, so nothing comes back.
    EXPECT_FALSE(connection->ListObjects(L"Store1", L"|dir", true, 5, fresh, none));
    EXPECT_TRUE(none.empty());
    env.StandIn().PushStatus("osCltCmd_ListObjects", -77);
    EXPECT_THAT(
        testsupport::FailureOf([&] { connection->ListObjects(L"Store1", L"", false, 5, fresh, none); }),
        HasSubstr("Failed to list object on store 'Store1'."));
}

TEST(StoreOnceCmdConnection, InformationAndConnectionChecks) {
    CStoreOnceTestEnv env;
    env.StandIn().SetServerText("serial", "SN-1");
    env.StandIn().SetServerNumber("maxObjects", 2000);
    const auto connection = Connect();
    EXPECT_EQ(connection->GetStorageInfo()->GetMaximumObjectsPerListIteration(), 2000u);
    logging::log_capture_t capture;
    // Changed after the connection opened: the check asks the server again and logs 3, while the
    // properties kept by the session still say 63.
    env.StandIn().SetServerNumber("freeData", 3);
    connection->CheckConnection();
    EXPECT_THAT(capture.GetText(),
                HasSubstr("Connection established. FreeDataSession: [3 of 64], FreeCmdSession: "
                          "[31 of 32], ResourcesUnavailable: [false]"));
    // The properties read at open stay as they were.
    EXPECT_EQ(connection->GetSession()->GetServerProperties().freeDataSessions, 63u);
    env.StandIn().PushStatus("osCltCmd_GetServerProperties", -1404);
    // The library's message ends with the status, and the connection's own message follows on a
    // new line.
    const std::string failure = testsupport::FailureOf([&] { connection->CheckConnection(); });
    EXPECT_THAT(failure, HasSubstr(". Err: -1404\nFailed to get server [so-a] info."));
    // A queued status serves one call, so it is queued again. LogStorageState meets the same
    // failure as CheckConnection but logs it instead of throwing, which would otherwise end this
    // test.
    env.StandIn().PushStatus("osCltCmd_GetServerProperties", -1404);
    connection->LogStorageState();
    EXPECT_THAT(capture.GetText(),
                HasSubstr("Failed to get server [so-a] info to log current number of opened data sessions."));
}

// Covers the constructor that gets a server and a store name and looks up the credentials
// registered for them.
TEST(StoreOnceCmdConnection, ConnectionsOpenWithRegisteredCredentialsAndCloseTheirSession) {
    CStoreOnceTestEnv env;
    env.StandIn().SetCommandCredentials("backup", "s3cret-pw");
    EXPECT_THAT(testsupport::FailureOf([] { CStoreOnceCmdConnection(L"so-a", L"Store1"); }),
                HasSubstr("Credentials for object store"));
    // Without registered credentials the constructor fails before it reaches the library, so no
    // session is opened.
    EXPECT_EQ(env.StandIn().CallCount("osCltCmd_OpenCommandSession"), 0u);
    CStoreOnceTestEnv::Context()->SetCredentials(L"so-a", L"Store1", L"backup", L"s3cret-pw");
    {
        // The names differ from the registered ones in upper and lower case only and still find
        // the credentials.
        CStoreOnceCmdConnection connection(L"SO-A", L"store1");
        EXPECT_EQ(env.StandIn().OpenSessionCount(), 1u);
    }
    // The destructor closes the session, so the count falls from 1 back to 0 at the end of the
    // block.
    EXPECT_EQ(env.StandIn().OpenSessionCount(), 0u);
}

TEST(StoreOnceCmdConnection, FibreChannelServersAreReadWithinTheirRecords) {
    CStoreOnceTestEnv env;
    // Two ports but three entries: only the first two count, so the devices are 3 + 4 = 7 and the
    // 100 is ignored.
    env.StandIn().AddFcServer("COFC-one", "alias-1", 2, {3, 4, 100});
    // Claims 200 ports and supplies 30 entries of 1. The device count of 15 shows that the record
    // holds 15 of them and that reading stops there.
    env.StandIn().AddFcServer("COFC-two", "", 200, std::vector<int32_t>(30, 1));
    std::vector<boost::shared_ptr<storeonce::CFcServerInfo>> servers;
    storeonce::ListFcServers(servers);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0]->GetIdentifier(), L"COFC-one");
    EXPECT_EQ(servers[0]->GetAlias(), L"alias-1");
    EXPECT_EQ(servers[0]->GetPortCount(), 2);
    EXPECT_EQ(servers[0]->GetDeviceCount(), 7);
    // A port count beyond the record's entries sums only the entries there are.
    EXPECT_EQ(servers[1]->GetPortCount(), 200);
    EXPECT_EQ(servers[1]->GetDeviceCount(), 15);
    // The library allocates the array of servers, so each successful listing has to hand it back
    // exactly once.
    EXPECT_EQ(env.StandIn().CallCount("osClt_FreeCoFCServerArray"), 1u);
    env.StandIn().PushStatus("osClt_ListConnectedCoFCServers", -12);
    EXPECT_THAT(testsupport::FailureOf([&] { storeonce::ListFcServers(servers); }),
                HasSubstr("Failed to list connected FC servers"));
    // Still 1: a listing that failed received no array and must not free one.
    EXPECT_EQ(env.StandIn().CallCount("osClt_FreeCoFCServerArray"), 1u);
}

// Two threads check the connection while two others list objects through it. Listings that got
// mixed up would show as a wrong number of items or calls.
TEST(StoreOnceCmdConnection, CallsOfSeveralThreadsTakeTurns) {
    CStoreOnceTestEnv env;
    env.StandIn().AddStore("Store1");
    env.StandIn().AddObject("Store1", "|a");
    const auto connection = Connect();
    constexpr int kThreads = 4;
    // Holds the threads until all four have arrived, so that their calls really overlap.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is copied because the loop goes on changing it while the threads run. The
        // latch and the connection are used by reference and outlive the threads, which are joined
        // below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 20; ++i) {
                if (t % 2 == 0) {
                    connection->CheckConnection();
                } else {
                    // Each listing has its own context and vector, so the connection is the only
                    // thing the threads share.
                    storeonce::SObjectListingContext context{};
                    std::vector<boost::shared_ptr<storeonce::CFsItemInfo>> items;
                    connection->ListObjects(L"Store1", L"", false, 5, context, items);
                    EXPECT_EQ(items.size(), 1u);
                }
            }
        });
    }
    // Joined before the count is read, and because destroying a std::thread that is still joinable
    // ends the process.
    for (auto& thread : threads)
        thread.join();
    // Threads 1 and 3 list 20 times each, and each listing fits in one page: 2 * 20 = 40.
    EXPECT_EQ(env.StandIn().CallCount("osCltCmd_ListObjects"), 40u);
}

}  // namespace
