/*
 * Tests the data connection against a fake StoreOnce library that records calls and can be told
 * which status to answer. The tests cover opening with retries, the records passed to the library,
 * reading and writing at the edges, limits on keys and checksums, and the recording wrapper.
 * Stores and objects have to be added to the fake before a connection opens, as the constructor
 * opens the session at once. Waiting runs on a fake clock where retries are tested.
 */
#include "appliances/storeonce/data_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "appliances/storeonce/data_connection_perf.h"
#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/testing/failure_code.h"
#include "appliances/storeonce/testing/fake_retry_clock.h"
#include "appliances/storeonce/testing/perf_event_capture.h"
#include "appliances/storeonce/testing/store_once_test_env.h"
#include "logging/log_capture.h"
#include "options/agent/agent_options.h"
#include "perf/testing/agent_options_access.h"
#include "tests/support/failure_of.h"

namespace {

using storeonce::CDataSessionSettings;
using storeonce::CStoreOnceDataConnection;
using storeonce::CStoreOncePath;
using storeoncetest::CFakeRetryClock;
using storeoncetest::CStoreOnceTestEnv;
using storeoncetest::FailureCode;
using testing::HasSubstr;
using testing::Not;

const char kOpenData[] = "osCltData_OpenObjectDataSession";

// The password is distinctive so that tests can search logs and failure texts for it.
std::unique_ptr<CStoreOnceDataConnection> OpenData(const std::wstring& key = L"/dir/file.zbk") {
    return std::make_unique<CStoreOnceDataConnection>(*CStoreOncePath::Create(L"so-a", L"Store1", key),
                                                      L"backup", L"s3cret-pw", CDataSessionSettings());
}

// The fake holds objects under the library's form of the key, with "|" where the path has "/":
// "/dir/file.zbk" is stored as "|dir|file.zbk".
void AddFile(const CStoreOnceTestEnv& env, const std::string& key = "|dir|file.zbk", uint64_t size = 100) {
    env.StandIn().AddStore("Store1");
    env.StandIn().AddObject("Store1", key, size);
}

TEST(StoreOnceDataConnection, OpenRetriesAndWaits) {
    struct SCase {
        const char* name;
        std::string config;
        int32_t status;  // answers every open
        int64_t code;    // FailureCode
        // Calls to the library for one open, the first try included; a RetryCount of n gives n + 1
        // attempts with n sleeps between them.
        uint32_t attempts;
        size_t sleeps;
    };
    // Status -1908 is retried by default, -1404 only when its option is set, and -5 not at all.
    // Statuses -1407 and -1421 end in the message about too many connections. A negative
    // RetryCount makes no attempt, yet the open must still fail.
    const std::vector<SCase> cases = {
        {"no retries", "RetryCount=0", -1908, -1908, 1, 0},
        {"defaults", "", -1908, -1908, 34, 33},
        {"offline", "", -1404, -1404, 1, 0},
        {"offline retried", "StoreOnceRetryDataConnectionOnErrServerOffline=1\nRetryCount=2", -1404, -1404, 3,
         2},
        {"too many", "RetryCount=1", -1407, storeoncetest::kOtherFailure, 2, 1},
        {"busy", "RetryCount=1", -1421, storeoncetest::kOtherFailure, 2, 1},
        {"negative", "RetryCount=-1", -1908, 0, 0, 0},
        {"other", "", -5, -5, 1, 0},
    };
    for (const SCase& c : cases) {
        CStoreOnceTestEnv env(c.config);
        // Records the sleeps instead of performing them; the default case alone would otherwise
        // wait 780 seconds per open.
        CFakeRetryClock clock;
        AddFile(env);
        env.StandIn().PushStatus(kOpenData, c.status, true);
        logging::log_capture_t capture;
        std::string failure;
        // Opens twice, once for the failure's text and once for its code, which is why the counts
        // below are doubled.
        EXPECT_EQ(FailureCode([&] {
                      failure = testsupport::FailureOf([] { OpenData(); });
                      OpenData();
                  }),
                  c.code)
            << c.name;
        EXPECT_EQ(env.StandIn().CallCount(kOpenData), 2 * c.attempts) << c.name;
        ASSERT_EQ(clock.SleptSeconds().size(), 2 * c.sleeps) << c.name;
        if (c.name == std::string("defaults")) {
            std::vector<int32_t> waits{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28};
            // Fills the list up to 33 entries with 30, so after the 14 growing steps come 19 waits
            // at the ceiling.
            waits.resize(33, 30);
            const std::vector<int32_t> slept = clock.SleptSeconds();
            // The clock holds the 66 sleeps of both opens; the first 33 belong to the first open.
            EXPECT_EQ(std::vector<int32_t>(slept.begin(), slept.begin() + 33), waits);
        }
        const std::string expected =
            c.code == storeoncetest::kOtherFailure
                ? "Failed to create data session to file [[so-a] Store1:/dir/file.zbk]: maximum count of "
                  "concurrent "
                  "connections has been exceeded"
                : "Failed to create data session to file [[so-a] Store1:/dir/file.zbk]";
        EXPECT_THAT(failure, HasSubstr(expected)) << c.name;
        EXPECT_THAT(failure + capture.GetText(), Not(HasSubstr("s3cret"))) << c.name;
        EXPECT_EQ(env.StandIn().OpenDataSessionCount(), 0u) << c.name;
    }
}

TEST(StoreOnceDataConnection, OpenPassesItsRecordsAndClosesAtTheEnd) {
    CStoreOnceTestEnv env("StoreOnceDataPort=4321");
    AddFile(env, "|dir|file.zindex", 77);
    logging::log_capture_t capture;
    {
        // Lives in an inner block so that the session is closed before the count and the log are
        // checked.
        const auto connection = OpenData(L"/dir/file.zindex");
        EXPECT_EQ(env.StandIn().OpenDataSessionCount(), 1u);
        EXPECT_EQ(connection->GetObjectSize(), 77u);
        EXPECT_EQ(connection->GetSessionNumber(), 1);
        EXPECT_THAT(connection->GetDescription(), testing::StartsWith("[so-a] Store1:/dir/file.zindex:"));
        const auto& s = env.StandIn();
        EXPECT_EQ(s.RecordedText("data.host"), "so-a");
        EXPECT_EQ(s.RecordedNumber("data.port"), 4321u);
        EXPECT_EQ(s.RecordedText("data.user"), "backup");
        EXPECT_EQ(s.RecordedText("data.client"), "OrselNAS");
        EXPECT_EQ(s.RecordedText("data.reference"), "A Job Reference Id");
    }
    EXPECT_EQ(env.StandIn().OpenDataSessionCount(), 0u);
    const std::string text = capture.GetText();
    // The path text ends in the session number, which is still 0 when this line is logged, before
    // the library has opened a session.
    EXPECT_THAT(
        text, HasSubstr("Creating data session to file [[so-a] Store1:/dir/file.zindex:0]. Key: "
                        "[|dir|file.zindex], Payload checksums: [Enabled], Payload compression: [Enabled]"));
    EXPECT_THAT(text,
                HasSubstr("Data session was successfully created. Path: [[so-a] Store1:/dir/file.zindex:"));
    EXPECT_THAT(text, HasSubstr("Closing primary data session for file [[so-a] Store1:/dir/file.zindex:"));
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
}

TEST(StoreOnceDataConnection, ReadsEndWithoutFailureAndSizesAreChecked) {
    CStoreOnceTestEnv env;
    AddFile(env);
    const auto connection = OpenData();
    std::vector<unsigned char> buffer(200);
    connection->SeekToRead(0, false, 1024);
    // The object has 100 bytes, so a request for 200 returns what there is; reaching the end is
    // reported by the count and not by an exception.
    EXPECT_EQ(connection->Read(buffer.data(), 200), 100u);  // the library answers -3207
    // The fake's content counts up with the offset, so byte 99 holds 99.
    EXPECT_EQ(buffer[99], 99);
    EXPECT_EQ(connection->Read(buffer.data(), 200), 0u);  // -3208
    // A status other than the two for the end of the data has to surface as a failure.
    env.StandIn().PushStatus("osCltData_ReadBytes", -77);
    EXPECT_THAT(testsupport::FailureOf([&] { connection->Read(buffer.data(), 10); }),
                HasSubstr("Failed to read data to the object [[so-a] Store1:/dir/file.zbk]."));

    const uint32_t writes = env.StandIn().CallCount("osCltData_WriteBytes");
    // This is 2 to the power of 32, one more than 32 bits can hold. The call count compared below
    // shows that the size is refused before the library is reached.
    EXPECT_THAT(testsupport::FailureOf([&] { connection->Write(4294967296ull, buffer.data()); }),
                HasSubstr("Unable to cast value from ["));
    EXPECT_EQ(env.StandIn().CallCount("osCltData_WriteBytes"), writes);

    logging::log_capture_t capture;
    connection->SeekToWrite(100, false, false, 1024);
    connection->InsertWIPExtent(100, 50);
    // A second extent at the same offset is logged and does not throw.
    connection->InsertWIPExtent(100, 50);
    EXPECT_THAT(capture.GetText(), HasSubstr("Insert WIP extent into file [[so-a] Store1:/dir/file.zbk:"));
    EXPECT_THAT(capture.GetText(), HasSubstr("failed. WIP was inserted earlier to  this offset."));
    uint64_t size = 0;
    connection->Flush(size);
    // The object's 100 bytes plus one extent of 50: the repeated insert added nothing.
    EXPECT_EQ(size, 150u);
}

TEST(StoreOnceDataConnection, KeysOfOtherObjectsMustFitTheirRecords) {
    CStoreOnceTestEnv env;
    AddFile(env);
    const auto connection = OpenData();
    std::vector<unsigned char> buffer(16);
    // These three calls name another object by its key, which has to be checked before it is
    // handed to the library.
    const std::vector<std::function<void(const std::wstring&)>> calls = {
        [&](const std::wstring& key) { connection->CloneExtent(key, 0, 1); },
        [&](const std::wstring& key) { connection->ReadParentExtent(key, 0, buffer.data(), 1); },
        [&](const std::wstring& key) { connection->ReadOverlappedExtent(key, 0, buffer.data(), 1); },
    };
    const size_t before = env.StandIn().Calls().size();
    for (const auto& call : calls) {
        // Both lengths are refused, but by different checks: 256 characters give the copy failure
        // and 257 a message that names the Key field.
        EXPECT_EQ(testsupport::FailureOf([&] { call(std::wstring(256, L'k')); }), "Failed to copy string");
        EXPECT_THAT(testsupport::FailureOf([&] { call(std::wstring(257, L'k')); }),
                    HasSubstr("Object: [Key]"));
    }
    // No library call was made for any of the six refused keys.
    EXPECT_EQ(env.StandIn().Calls().size(), before);
}

TEST(StoreOnceDataConnection, ChecksumsHaveSixteenBytes) {
    CStoreOnceTestEnv env;
    AddFile(env);
    const auto connection = OpenData();
    const auto checksum = connection->VerifyChecksum(0, 10);
    uint64_t sum = 0;
    std::memcpy(&sum, checksum.data(), 8);
    // The ten bytes hold 0 to 9, which add up to 45; the fake puts that sum in the first eight
    // bytes of its checksum.
    EXPECT_EQ(sum, 45u);
    // A checksum of another length must be refused, not cut down to sixteen bytes.
    env.StandIn().SetDataNumber("checksumLength", 20);
    EXPECT_EQ(testsupport::FailureOf([&] { connection->VerifyChecksum(0, 10); }),
              "VerifyExtent returned unexpected checksum size. Expected: [16], Returned: [20]");
}

TEST(StoreOnceDataConnection, TheCountingConnectionBracketsItsCalls) {
    CStoreOnceTestEnv env;
    AddFile(env);
    // The options are shared by the whole process, so a copy is kept and put back at the end for
    // the tests that follow.
    const CAgentOptions saved = CAgentOptions::Instance();
    CAgentOptionsTestAccess::CollectStoreOnceStat(CAgentOptions::Instance());
    storeoncetest::CPerfEventCapture capture(storeoncetest::IdRange(7169, 7194));
    {
        const storeonce::CStoreOnceCredentials credentials(L"backup", L"s3cret-pw");
        const auto connection =
            storeonce::MakeDataConnection(*CStoreOncePath::Create(L"so-a", L"Store1", L"/dir/file.zbk"),
                                          credentials, CDataSessionSettings());
        // Both kinds come back as the same interface type; the cast shows that the option selected
        // the recording one.
        ASSERT_TRUE(boost::dynamic_pointer_cast<storeonce::CStoreOnceDataConnectionPerf>(connection));
        std::vector<unsigned char> buffer(10);
        connection->SeekToRead(0, false, 10);
        connection->Read(buffer.data(), 10);
        env.StandIn().PushStatus("osCltData_ReadBytes", -77);
        EXPECT_ANY_THROW(connection->Read(buffer.data(), 10));
    }
    // The second 7179 stands without a 7180 because that read threw. The pair 7171 and 7172 comes
    // from the connection's destruction at the end of the block, which is why the events are read
    // after it.
    EXPECT_EQ(capture.CloseAndReadIds(),
              std::vector<uint32_t>({7169, 7170, 7175, 7176, 7179, 7180, 7179, 7171, 7172}));
    CAgentOptions::Instance() = saved;
}

}  // namespace
