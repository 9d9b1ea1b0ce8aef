/*
 * Opens real sessions against a fake Catalyst library owned by CStoreOnceTestEnv, then checks what
 * reached the library, what was logged and which failure came out. A test sets options through the
 * environment's config text, queues statuses under the name of a library function and then opens a
 * session. FailureCode and FailureOf turn the outcome into a number or a text that can be
 * compared. Tests that provoke retries also create a CFakeRetryClock, which records the waits. The
 * count of open sessions, read after successes and failures alike, shows whether a session was
 * left behind.
 */
#include "appliances/storeonce/raw_cmd_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>

#include "appliances/storeonce/catalyst_records.h"
#include "appliances/storeonce/store_once_exc.h"
#include "appliances/storeonce/testing/failure_code.h"
#include "appliances/storeonce/testing/fake_retry_clock.h"
#include "appliances/storeonce/testing/store_once_test_env.h"
#include "core/util/thread_id.h"
#include "logging/log_capture.h"
#include "logging/test_support.h"
#include "tests/support/failure_of.h"

namespace {

using storeonce::CStoreOnceRawCmdConnection;
using storeonce::storeonce_exc_t;
using storeoncetest::CFakeRetryClock;
using storeoncetest::CStoreOnceTestEnv;
using storeoncetest::FailureCode;
using testing::HasSubstr;

// The fake library queues statuses and counts calls under this name, so a misspelt name would
// configure or count something other than the open.
const char kOpen[] = "osCltCmd_OpenCommandSession";

// A timeout of 0 means no deadline, so the number of attempts is then bounded by RetryCount alone.
// A caller that drops the result closes the session at the end of that statement.
boost::shared_ptr<CStoreOnceRawCmdConnection> Open(const std::wstring& host = L"so-a",
                                                   uint32_t timeoutSec = 0) {
    return boost::make_shared<CStoreOnceRawCmdConnection>(host, L"backup", L"s3cret-pw", false, false,
                                                          timeoutSec);
}

// Retries follow only some statuses: the rows retry -1404 and -1407, retry -1452 only when its
// option is set, and give up at once on -1901. RetryCount counts the attempts after the first, so
// 5 allows six opens, 0 allows one, and -1 allows none at all, which still ends in a failure.
TEST(StoreOnceRawCmdConnection, AttemptsWaitsAndDeadlines) {
    struct SCase {
        const char* name;
        std::string config;
        uint32_t timeoutSec;
        std::vector<int32_t> statuses;  // the last one stays
        // In these rows it is the library's status where the failure carries one, 2 when the open
        // succeeds, 1 when the last status was -1407, and 0 when no attempt was made.
        int64_t code;                   // FailureCode
        uint32_t attempts;
        std::vector<int32_t> sleeps;
    };
    // The waits of the 33 default retries: 14 rising ones from 2 to 28 seconds, then 19 of 30
    // seconds where the cap holds. That is 210 + 570 = 780 seconds on the fake clock.
    std::vector<int32_t> longWaits{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28};
    longWaits.resize(33, 30);
    // Deadline rows, traced for 10 s: attempts at 0, 2 and 6 s; the next wait would be 6 s but
    // only 4 s are left, so it is cut to 4 and the open gives up at 10 s. With 13 s there is room
    // for a fourth attempt at 12 s, followed by a wait of 1 s.
    const std::vector<SCase> cases = {
        {"no retries", "RetryCount=0", 0, {-1404}, -1404, 1, {}},
        {"negative retries", "RetryCount=-1", 0, {-1404}, 0, 0, {}},
        {"default retries, no deadline", "", 0, {-1404}, -1404, 34, longWaits},
        // the last wait runs up to the deadline, and no attempt follows it
        {"deadline of 10 s", "", 10, {-1404}, -1404, 3, {2, 4, 4}},
        {"deadline of 7 s", "", 7, {-1404}, -1404, 3, {2, 4, 1}},
        {"deadline of 13 s", "", 13, {-1404}, -1404, 4, {2, 4, 6, 1}},
        {"no devices, not retried", "RetryCount=5", 0, {-1452}, -1452, 1, {}},
        {"no devices, retried",
         "RetryCount=2\nStoreOnceRetryCmdConnectionOnNoDevicesDiscovered=yes",
         0,
         {-1452},
         -1452,
         3,
         {2, 4}},
        {"other errors fail at once", "RetryCount=5", 0, {-1404, -1901}, -1901, 2, {2}},
        {"success after retries", "RetryCount=5", 0, {-1404, -1407, 0}, 2, 3, {2, 4}},
        {"last -1407", "RetryCount=1", 0, {-1407}, 1, 2, {2}},
    };
    for (const SCase& c : cases) {
        // A new environment and clock for each row keep queued statuses, call counts and recorded
        // sleeps from carrying over into the next one.
        CStoreOnceTestEnv env(c.config);
        CFakeRetryClock clock;
        // Queues the statuses before the last for one call each; the last is pushed with true and
        // answers the remaining calls. {-1404, -1901} thus gives one retry and then the final
        // failure. A row needs at least one status, because back() is taken unconditionally.
        for (std::size_t i = 0; i + 1 < c.statuses.size(); ++i)
            env.StandIn().PushStatus(kOpen, c.statuses[i]);
        env.StandIn().PushStatus(kOpen, c.statuses.back(), true);
        EXPECT_EQ(FailureCode([&] { Open(L"so-a", c.timeoutSec); }), c.code) << c.name;
        EXPECT_EQ(env.StandIn().CallCount(kOpen), c.attempts) << c.name;
        EXPECT_EQ(clock.SleptSeconds(), c.sleeps) << c.name;
        // Holds for the successful row too: the lambda discards the pointer, so the destructor has
        // closed the session before the count is read.
        EXPECT_EQ(env.StandIn().OpenSessionCount(), 0u) << c.name;
    }
}

// One capture spans three failing opens, each with a different cause, so the closing search for
// the password covers the log lines of them all.
TEST(StoreOnceRawCmdConnection, FailureTextsNameHostAndUserOnly) {
    CStoreOnceTestEnv env("RetryCount=1");
    CFakeRetryClock clock;
    logging::log_capture_t capture;
    env.StandIn().PushStatus(kOpen, -1407, true);
    EXPECT_EQ(testsupport::FailureOf([] { Open(); }),
              "Failed to connect to so-a as user backup: maximum count of concurrent connections has been "
              "exceeded.");
    // The -1407 was pushed to stay, so it has to be cleared before another status can take its
    // place.
    env.StandIn().Reset();
    env.StandIn().PushStatus(kOpen, -1404, true);
    const std::string failure = testsupport::FailureOf([] { Open(); });
    EXPECT_THAT(failure, HasSubstr(". Err: -1404\nFailed to connect to so-a as user backup."));
    env.StandIn().Reset();
    // No status is queued here: the fake library refuses by itself, since it expects the password
    // "other" and Open sends "s3cret-pw".
    env.StandIn().SetCommandCredentials("backup", "other");
    EXPECT_EQ(FailureCode([] { Open(); }), kStandInAccessDenied);

    // With RetryCount=1 there is a single wait per retried open, RetryWaitSeconds(1) = 2, which is
    // the sleep the log line shows.
    const std::string text = capture.GetText();
    EXPECT_THAT(text, HasSubstr("WARN|Failed to connect to [so-a] as user [backup]"));
    EXPECT_THAT(text, HasSubstr("Retrying to connect to [so-a]. Retry: [1], Sleep: [2] sec"));
    EXPECT_THAT(text, testing::Not(HasSubstr("s3cret")));
    EXPECT_THAT(failure, testing::Not(HasSubstr("s3cret")));
}

// Follows option values and constructor arguments into the records handed to the library, and
// server values back into the properties and the log. Numbers that differ from one another (250,
// 1234, 7, 5, 9) make a swapped field visible.
TEST(StoreOnceRawCmdConnection, OpenPassesItsRecordsAndReadsTheProperties) {
    CStoreOnceTestEnv env("StoreOnceTcpSocketTimeoutMs=250\nStoreOnceCommandPort=1234\nStoreOnceLogLevel=7");
    env.StandIn().SetCommandCredentials("backup", "s3cret-pw");
    env.StandIn().SetServerText("version", "4.3.0");
    env.StandIn().SetServerNumber("freeData", 5);
    env.StandIn().SetServerNumber("maxData", 9);
    env.StandIn().SetServerNumber("vsa", 1);
    logging::log_capture_t capture;
    {
        // Checksums are disabled and compression is not, so exchanging the two flags on the way to
        // the library would fail the checks below.
        const auto session =
            boost::make_shared<CStoreOnceRawCmdConnection>(L"so-a", L"backup", L"s3cret-pw", true, false, 0);
        EXPECT_EQ(env.StandIn().OpenSessionCount(), 1u);
        EXPECT_EQ(session->GetReference(), "so-a:1001");
        EXPECT_EQ(storeonce::GetSoftwareVersion(session->GetServerProperties()), "4.3.0");
        EXPECT_EQ(session->GetServerProperties().maximumDataSessions, 9u);
        EXPECT_EQ(env.StandIn().LastOpenText("host"), "so-a");
        EXPECT_EQ(env.StandIn().LastOpenText("client"), "Orsel");
        EXPECT_EQ(env.StandIn().LastOpenText("user"), "backup");
        EXPECT_EQ(env.StandIn().LastOpenNumber("port"), 1234u);
        EXPECT_EQ(env.StandIn().LastOpenNumber("checksumsDisabled"), 1u);
        EXPECT_EQ(env.StandIn().LastOpenNumber("compressionDisabled"), 0u);
        // Both timeouts come from the one option StoreOnceTcpSocketTimeoutMs.
        EXPECT_EQ(env.StandIn().LastOpenNumber("tcpTimeout"), 250u);
        EXPECT_EQ(env.StandIn().LastOpenNumber("tcpTimeout2"), 250u);

        // The descriptor is checked byte by byte because the library reads it as a fixed layout: a
        // 4-byte name length at 0 with the text at 4, the level at 36, the path length at 100 with
        // its text at 104, and the maximum size at 4200. A changed field size or padding in the
        // record would shift these offsets.
        const auto descriptor = env.StandIn().LastLogDescriptor();
        ASSERT_EQ(descriptor.size(), 4216u);
        // The id is that of the thread that opens the session, which here is the test's own
        // thread.
        const std::string name = "PID_" + std::to_string(util::GetCurrentThreadId());
        uint32_t length = 0;
        std::memcpy(&length, descriptor.data(), 4);
        EXPECT_EQ(length, name.size());
        // Building the string from a bare pointer reads up to the first zero byte, so equality
        // also proves that the text is terminated right after its last character.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(descriptor.data()) + 4), name);
        uint64_t level = 0;
        std::memcpy(&level, descriptor.data() + 36, 8);
        EXPECT_EQ(level, 7u);
        EXPECT_EQ(descriptor[36 + 63], 0xA5);
        // The path comes from GetSessionLogFilePath with the session name CmdSession: it lies
        // beside the process log agent.log in the environment's folder.
        const std::string path = env.Dir() / "agent.CmdSession.log";
        std::memcpy(&length, descriptor.data() + 100, 4);
        EXPECT_EQ(length, path.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(descriptor.data()) + 104), path);
        uint64_t maxSize = 0;
        std::memcpy(&maxSize, descriptor.data() + 4200, 8);
        EXPECT_EQ(maxSize, 10485760u);
    }
    // The block above has ended and with it the only owner of the session. The capture was created
    // outside the block, so it also holds the line written by the destructor.
    EXPECT_EQ(env.StandIn().OpenSessionCount(), 0u);
    const auto tails = logging::testing::LineTails(capture.GetLines());
    EXPECT_THAT(tails,
                testing::Contains(testing::HasSubstr(
                    "Storage OS: [4.3.0], Serial: [SN-STANDIN], IsVSA: [true], FreeDataSession: [5 of 9], "
                    "FreeCmdSession: [31 of 32], ResourcesUnavailable: [false], "
                    "MaximumOpenParentsPerCloneSession: [16]")));
    EXPECT_THAT(tails, testing::Contains(
                           testing::HasSubstr("Connection was successfully created. Ref: [so-a:1001]")));
    EXPECT_THAT(tails, testing::Contains(testing::HasSubstr("Destroying command connection 'so-a:1001'.")));
}

// Checks the longest accepted host name, and that a constructor failing after the open leaves
// nothing open.
TEST(StoreOnceRawCmdConnection, HostLimitAndUnreadablePropertiesLeaveNoSession) {
    CStoreOnceTestEnv env;
    EXPECT_EQ(testsupport::FailureOf([] { Open(std::wstring(255, L'h')); }), testsupport::kNoFailure);
    // One character more fails while the name is copied into its record, before the library is
    // called, so the open count stays at 1.
    EXPECT_EQ(testsupport::FailureOf([] { Open(std::wstring(256, L'h')); }), "Failed to copy string");
    EXPECT_EQ(env.StandIn().CallCount(kOpen), 1u);

    // Queued for one call only, so a second read would succeed; the expected failure shows that
    // the property read is not repeated.
    env.StandIn().PushStatus("osCltCmd_GetServerProperties", -1404);
    EXPECT_THAT(testsupport::FailureOf([] { Open(); }), HasSubstr("\nFailed to get server 'so-a' info."));
    EXPECT_EQ(env.StandIn().OpenSessionCount(), 0u);
    // One close belongs to the 255-character host, the other to the session whose properties could
    // not be read. C++ runs no destructor for an object whose constructor throws, so the
    // constructor has to close that session itself.
    EXPECT_EQ(env.StandIn().CallCount("osCltCmd_CloseCommandSession"), 2u);
}

TEST(StoreOnceRawCmdConnection, CredentialsComeFromTheContext) {
    CStoreOnceTestEnv env;
    env.StandIn().SetCommandCredentials("u1", "p1");
    EXPECT_THAT(testsupport::FailureOf([] { CStoreOnceRawCmdConnection::Create(L"so-a", L"Store1"); }),
                HasSubstr("Credentials for object store 'Store1' on storage 'so-a' was not found."));
    EXPECT_EQ(env.StandIn().CallCount(kOpen), 0u);
    // Registered in another letter case than the lookup uses, so the match has to ignore case for
    // host and store. The session still keeps the host as the caller spelled it.
    CStoreOnceTestEnv::Context()->SetCredentials(L"SO-A", L"store1", L"u1", L"p1");
    EXPECT_EQ(CStoreOnceRawCmdConnection::Create(L"so-a", L"Store1")->GetStorageName(), "so-a");
}

// The required version depends on the major number: 4.x needs 4.2.3, lower ones need 3.18.18, and
// 5.0.0 passes. So 3.19.0 is accepted while the higher 4.1.9 is not. Text with fewer than three
// pieces, such as "4.2", passes unchecked, whereas a piece that is no number fails with the
// conversion error.
TEST(StoreOnceRawCmdConnection, VersionTable) {
    struct SCase {
        std::string version;
        std::string outcome;  // "" passes, else the failure or its required version
    };
    const std::vector<SCase> cases = {
        {"4.2.2", "4.2.3"},
        {"4.2.3", ""},
        {"4.3.0", ""},
        {"4.1.9", "4.2.3"},
        {"3.18.17", "3.18.18"},
        {"3.19.0", ""},
        {"3.18.18", ""},
        {"2.9.9", "3.18.18"},
        {"5.0.0", ""},
        {"3-18-18", ""},
        {"3-18-17", "3.18.18"},
        {"4..2.3", ""},
        {"4.2", ""},
        {"4.x.3", "Cannot convert string value to signed integer. Given string: [x]."},
    };
    for (const SCase& c : cases) {
        CStoreOnceTestEnv env;
        env.StandIn().SetServerText("version", c.version);
        const std::string failure = testsupport::FailureOf(
            [] { CStoreOnceRawCmdConnection::CheckStorageCompatibility(L"so-a", L"u", L"p"); });
        // A space tells the two kinds of failure apart: a bare version has none and is put into
        // the standard sentence, while a full message is compared as it is.
        if (c.outcome.empty())
            EXPECT_EQ(failure, testsupport::kNoFailure) << c.version;
        else if (c.outcome.find(' ') != std::string::npos)
            EXPECT_EQ(failure, c.outcome) << c.version;
        else
            EXPECT_EQ(failure, "HP StoreOnce software version " + c.outcome +
                                   " or later is required to use Catalyst integration")
                << c.version;
        EXPECT_EQ(env.StandIn().OpenSessionCount(), 0u) << c.version;
        // The compatibility check opens its session with checksums disabled.
        EXPECT_EQ(env.StandIn().LastOpenNumber("checksumsDisabled"), 1u);
    }
    int32_t major = 0, minor = 0, patch = 0;
    // The empty piece between the two dots is skipped and the fourth piece, 7, is ignored, which
    // leaves 4, 2 and 3.
    EXPECT_TRUE(CStoreOnceRawCmdConnection::ParseStorageOsVersion("4..2.3-7", major, minor, patch));
    EXPECT_EQ(std::vector<int32_t>({major, minor, patch}), std::vector<int32_t>({4, 2, 3}));
    EXPECT_FALSE(CStoreOnceRawCmdConnection::ParseStorageOsVersion("4.2", major, minor, patch));
    // The variables still held 4, 2, 3 from the call before, so the zeros show that a failed parse
    // resets its outputs instead of leaving old or partial values.
    EXPECT_EQ(std::vector<int32_t>({major, minor, patch}), std::vector<int32_t>({0, 0, 0}));
    EXPECT_TRUE(CStoreOnceRawCmdConnection::IsCofcServer("cofc-1"));
    EXPECT_FALSE(CStoreOnceRawCmdConnection::IsCofcServer("fc-1"));
}

// Shares one session between threads that alternate two calls with different expected statuses, so
// a result delivered to the wrong caller would show up.
TEST(StoreOnceRawCmdConnection, CallsOfSeveralThreadsTakeTurns) {
    CStoreOnceTestEnv env;
    const auto session = Open();
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    // Holds the threads back until all four have arrived, so that their calls really overlap.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    const auto store = storeonce::MakeKey(L"store");
    for (int t = 0; t < kThreads; ++t) {
        // The lambda captures the session, latch and key by reference; the threads must be joined
        // before these locals go out of scope.
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kCalls; ++i) {
                storeonce::SServerProperties properties;
                EXPECT_EQ(session->ReadServerProperties(properties), 0);
                EXPECT_EQ(session->CancelOriginObjectCopyJob(store.get(), 7), kStandInNoSuchJob);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 4 threads with 50 calls each make 200, and the constructor's own read of the properties is
    // the one extra.
    EXPECT_EQ(env.StandIn().CallCount("osCltCmd_GetServerProperties"), 1u + kThreads * kCalls);
}

}  // namespace
