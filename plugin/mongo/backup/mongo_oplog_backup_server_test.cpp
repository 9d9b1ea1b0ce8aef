// The oplog backup queue reading a server's oplog through a real connection and cursor (the
// wire-protocol test server): warnings, empty ranges, entries that come while it runs, the server's
// wait that ends it, and the failures of the cursor.

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_capture.h"
#include "plugin/mongo/backup/mongo_oplog_backup.h"
#include "plugin/mongo/backup/testing/queue_consumer.h"
#include "plugin/mongo/connection/mongo_database_connection.h"
#include "plugin/mongo/driver/bson_document.h"
#include "plugin/mongo/testing/connection_fixture.h"
#include "tests/support/mongo_test_server.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/await.h"

namespace mongo::backup {
namespace {

using testing::Bounded;
using testing::ConsumeAll;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::MongoServerOptions;
using testsupport::MongoTestServer;

constexpr uint32_t kSecs = 1700000000;
constexpr oplog_ts_t kFarEnd = MakeTimestamp(4000000000u, 0);

// The number of threads of this process.
std::size_t ThreadCount() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (const dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

// A test server with generated entries and a connection to it, made as "AddConnection" makes one.
class ServerQueueTest : public mongo::testing::ConnectionTest {
protected:
    void Start(MongoServerOptions options) {
        options.users = {{"backup", "oplog-secret", "admin", {"SCRAM-SHA-256"}}};
        Secret("oplog-secret");
        m_server = std::make_unique<MongoTestServer>(options);
        m_connection = Connect(ServerArgs(*m_server, {{"username", "backup"}, {"password", "oplog-secret"}}));
    }
    static MongoServerOptions Entries(uint64_t count, std::vector<uint32_t> sizes, uint32_t startInc = 1) {
        MongoServerOptions options;
        options.oplog.count = count;
        options.oplog.sizes = std::move(sizes);
        options.oplog.startSecs = kSecs;
        options.oplog.startInc = startInc;
        options.oplog.perSecond = 1000;
        return options;
    }
    std::unique_ptr<CMongoOplogBackup> Make(oplog_ts_t start, oplog_ts_t end, uint64_t bufferSize,
                                            uint64_t chunkSize, int32_t awaitMs = 1000,
                                            int32_t socketTimeoutMs = kQueueSocketTimeoutMs) {
        SOplogBackupSettings settings;
        settings.producerWaitMs = 5;
        settings.cursorAwaitMs = awaitMs;
        settings.socketTimeoutMs = socketTimeoutMs;
        return std::make_unique<CMongoOplogBackup>(m_connection, start, end, bufferSize, chunkSize, settings);
    }

    std::unique_ptr<MongoTestServer> m_server;
    boost::shared_ptr<CMongoDatabaseConnection> m_connection;
};

TEST_F(ServerQueueTest, ReadsTheRangeByteForByteInWholeDocuments) {
    Start(Entries(300, {141, 700, 260, 1500, 333}));
    const auto entries = m_server->Oplog();
    // From the 11th entry to the 250th; a buffer small enough to wrap many times.
    auto queue = Make(entries[10].ts, entries[249].ts, 8000, 2000);
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeAll(*queue, 999); });
    ASSERT_FALSE(consumed.failure) << *consumed.failure;
    EXPECT_TRUE(queue->GetWarnings().empty());
    EXPECT_EQ(consumed.Bytes(), m_server->OplogBytes(10, 240));
    for (const auto& chunk : consumed.chunks) {
        EXPECT_GE(chunk.stats.Size, chunk.stats.Index + 1 == consumed.chunks.size() ? 1u : 2000u);
        EXPECT_LT(chunk.stats.Size, 2000u + 1500u);
    }

    // Python's bson reads every chunk as whole documents whose first and last "ts" are the record's.
    testsupport::TempDir dir;
    std::vector<std::string> args;
    for (const auto& chunk : consumed.chunks) {
        args.push_back(dir.WriteFile(std::to_string(chunk.stats.Index) + ".bson", chunk.bytes));
        args.push_back(std::to_string(chunk.stats.BeginTimestamp));
        args.push_back(std::to_string(chunk.stats.EndTimestamp));
    }
    const auto result = testsupport::RunPython(R"(
import sys, bson
a = sys.argv[1:]
total = 0
for i in range(0, len(a), 3):
    docs = bson.decode_all(open(a[i], 'rb').read())
    ts = [d['ts'].time << 32 | d['ts'].inc for d in docs]
    assert ts == sorted(ts), a[i]
    assert ts[0] == int(a[i + 1]) and ts[-1] == int(a[i + 2]), (a[i], ts[0], ts[-1])
    total += len(docs)
print(total)
)",
                                               args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "240\n");
}

TEST_F(ServerQueueTest, AsksForATailableAwaitCursorOverItsRangeOnly) {
    Start(Entries(6, {200}));
    m_server->Set("default_await_ms", 60000);  // only the queue's own wait may end a getMore soon
    auto queue = Make(MakeTimestamp(kSecs, 2), MakeTimestamp(kSecs, 4), 100000, 1000);
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeAll(*queue); });
    ASSERT_FALSE(consumed.failure) << *consumed.failure;
    EXPECT_EQ(consumed.Bytes(), m_server->OplogBytes(1, 3));

    const auto finds = m_server->Commands("find");
    ASSERT_EQ(finds.size(), 1u);
    const auto find = driver::CBsonDocument::FromBytes(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(finds[0].bson.data()), finds[0].bson.size()));
    EXPECT_EQ(find.View().GetString("find"), "oplog.rs");
    EXPECT_EQ(finds[0].db, "local");
    EXPECT_EQ(find.View().GetDocument("filter").ToJson(),
              R"({ "ts" : { "$gte" : { "$timestamp" : { "t" : 1700000000, "i" : 2 } }, )"
              R"("$lte" : { "$timestamp" : { "t" : 1700000000, "i" : 4 } } } })");
    EXPECT_TRUE(find.View().GetBool("tailable"));
    EXPECT_TRUE(find.View().GetBool("awaitData"));
    for (const char* option : {"batchSize", "limit", "projection", "sort", "maxTimeMS", "skip", "hint"})
        EXPECT_FALSE(find.View().Has(option)) << option;
    // The entry at the range's end completes it: the queue asks for nothing more and waits for
    // nothing.
    EXPECT_THAT(m_server->Commands("getMore"), IsEmpty());
}

TEST_F(ServerQueueTest, MissingStartIsAWarningWithItsXml) {
    Start(Entries(5, {200}, 2));
    auto queue = Make(MakeTimestamp(kSecs, 1), kFarEnd, 100000, 1000, 200);
    ASSERT_EQ(queue->GetWarnings().size(), 1u);
    const auto& warning = *queue->GetWarnings()[0];
    EXPECT_EQ(warning.Kind, 2);
    EXPECT_EQ(warning.Message,
              "Begin timestamp inconsistency - expected [secs [1700000000] inc [1]] found "
              "[secs [1700000000] inc [2]]");
    EXPECT_EQ(
        warning.ToXmlString(),
        "<OplogWarning Kind=\"2\" Message=\"Begin timestamp inconsistency - expected [secs [1700000000] inc "
        "[1]] found [secs [1700000000] inc [2]]\"><ActualBeginTimestamp Seconds=\"1700000000\" "
        "Ordinal=\"2\" /></OplogWarning>");
    EXPECT_EQ(Bounded([&] { return ConsumeAll(*queue); }).Bytes(), m_server->OplogBytes());
}

// A start of (0, 0) asks for the oldest entry, which is never (0, 0): such a queue always warns,
// naming the entry it found, and hands out the whole oplog (a host that resumes with no file handed
// out goes back to its first queue's start instead, as the header says).
TEST_F(ServerQueueTest, AStartOfZeroReadsFromTheOldestEntryAndWarns) {
    Start(Entries(5, {200}));
    auto queue = Make(MakeTimestamp(0, 0), kFarEnd, 100000, 1000, 200);
    ASSERT_EQ(queue->GetWarnings().size(), 1u);
    EXPECT_EQ(
        queue->GetWarnings()[0]->Message,
        "Begin timestamp inconsistency - expected [secs [0] inc [0]] found [secs [1700000000] inc [1]]");
    EXPECT_EQ(Bounded([&] { return ConsumeAll(*queue); }).Bytes(), m_server->OplogBytes());
}

struct EmptyRangeCase {
    const char* name;
    oplog_ts_t start;
    oplog_ts_t end;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EmptyRangeCase& c, std::ostream* os) {
    *os << c.name;
}

class EmptyRangeTest : public ServerQueueTest, public ::testing::WithParamInterface<EmptyRangeCase> {};

TEST_P(EmptyRangeTest, FailsCreationWithoutAThread) {
    Start(Entries(5, {200}));
    const std::size_t threadsBefore = ThreadCount();
    try {
        Make(GetParam().start, GetParam().end, 100000, 1000, 100);
        FAIL() << "created";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("Failed to start Mongo oplog backup."));
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, EmptyRangeTest,
    ::testing::Values(EmptyRangeCase{"AfterTheLastEntry", MakeTimestamp(kSecs + 10, 0), kFarEnd},
                      EmptyRangeCase{"BeforeTheFirstEntry", MakeTimestamp(kSecs - 10, 0),
                                     MakeTimestamp(kSecs - 1, 0)},
                      EmptyRangeCase{"StartAboveEnd", MakeTimestamp(kSecs, 3), MakeTimestamp(kSecs, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerQueueTest, EntriesAppendedWhileRunningAreIncludedUntilAPauseOverOneSecond) {
    Start(Entries(4, {300}));
    m_server->Set("default_await_ms", 60000);  // only the queue's own wait of one second may end it
    auto queue = Make(MakeTimestamp(kSecs, 1), kFarEnd, 100000, 1000);
    // Each round appends once the producer's next getMore has reached the server, so the entries
    // come while the server waits on that read, whatever the machine's load.
    std::thread appender([&] {
        for (std::size_t round = 0; round < 3; ++round) {
            if (!threads_testing::Await([&] { return m_server->Commands("getMore").size() > round; })) return;
            testsupport::OplogGeneration more;
            more.count = 3;
            more.sizes = {300};
            m_server->AppendOplog(more);
        }
    });
    // The server's wait of one second after the last append ends the queue by itself.
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeAll(*queue); });
    appender.join();
    ASSERT_FALSE(consumed.failure) << *consumed.failure;
    EXPECT_EQ(consumed.Bytes(), m_server->OplogBytes());
    EXPECT_THAT(consumed.Sizes(), ElementsAre(1200, 1200, 1200, 300));
    // Each wait of the server is bounded by one second; the last one ended empty and so ended the
    // queue.
    const auto getMores = m_server->Commands("getMore");
    ASSERT_FALSE(getMores.empty());
    for (const auto& getMore : getMores) {
        const auto command = driver::CBsonDocument::FromBytes(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(getMore.bson.data()), getMore.bson.size()));
        EXPECT_EQ(command.View().GetInt64("maxTimeMS"), 1000);
    }
    EXPECT_EQ(m_server->Cursors().at(0).lastWait, "timeout");
    // Entries that come after the end are not read.
    testsupport::OplogGeneration late;
    late.count = 2;
    m_server->AppendOplog(late);
    EXPECT_FALSE(queue->IsRunning());
    EXPECT_FALSE(queue->PopChunk());
}

// Buffers too small for the entries as they come: the queue ends with chunks or a clear failure,
// never waits for room that cannot come.
struct SmallBufferCase {
    const char* name;
    uint64_t count;
    std::vector<uint32_t> sizes;
    uint64_t bufferSize;
    uint64_t chunkSize;
    std::vector<uint64_t> chunkSizes;
    const char* failure;  // nullptr: the queue ends normally
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SmallBufferCase& c, std::ostream* os) {
    *os << c.name;
}

class SmallBufferTest : public ServerQueueTest, public ::testing::WithParamInterface<SmallBufferCase> {};

TEST_P(SmallBufferTest, EndsWithChunksOrAClearFailure) {
    const SmallBufferCase& c = GetParam();
    Start(Entries(c.count, c.sizes));
    auto queue = Make(MakeTimestamp(kSecs, 1), kFarEnd, c.bufferSize, c.chunkSize, 200);
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeAll(*queue); });
    EXPECT_THAT(consumed.Sizes(), ElementsAreArray(c.chunkSizes));
    if (c.failure == nullptr) {
        EXPECT_FALSE(consumed.failure) << *consumed.failure;
        EXPECT_EQ(consumed.Bytes(), m_server->OplogBytes());
    } else {
        ASSERT_TRUE(consumed.failure);
        EXPECT_THAT(*consumed.failure, HasSubstr(c.failure));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queue, SmallBufferTest,
    ::testing::Values(
        // 300 + 900 bytes exceed the buffer: the chunk of 300 is closed below the minimum.
        SmallBufferCase{"EntryNeedingTheOpenChunksRoomClosesItEarly",
                        4,
                        {300, 900},
                        1000,
                        800,
                        {300, 900, 300, 900},
                        nullptr},
        SmallBufferCase{"EntryLargerThanTheBuffer",
                        3,
                        {300, 1200},
                        1000,
                        800,
                        {300},
                        "The oplog entry at [secs [1700000000] inc [2]] of [1200] bytes is larger than the "
                        "processing buffer of [1000] bytes."}),
    [](const auto& info) { return std::string(info.param.name); });

struct CursorFailureCase {
    const char* name;
    testsupport::MongoFault fault;
    const char* text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CursorFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CursorFailureTest : public ServerQueueTest, public ::testing::WithParamInterface<CursorFailureCase> {};

TEST_P(CursorFailureTest, IsReportedAfterThePublishedChunks) {
    MongoServerOptions options = Entries(20, {200});
    options.firstBatchCount = 5;
    Start(options);
    m_server->InjectFault(GetParam().fault);
    auto queue = Make(MakeTimestamp(kSecs, 1), kFarEnd, 100000, 400);
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeAll(*queue); });
    // The first batch's five entries: two chunks, and a fifth entry whose chunk is not published.
    EXPECT_THAT(consumed.Sizes(), ElementsAre(400, 400));
    ASSERT_TRUE(consumed.failure);
    EXPECT_THAT(*consumed.failure, HasSubstr(GetParam().text));
    EXPECT_THAT(*consumed.failure, HasSubstr("MongoOplogBackup: Producer thread failed."));
}

testsupport::MongoFault GetMoreFault(const char* action) {
    testsupport::MongoFault fault;
    fault.command = "getMore";
    fault.action = action;
    fault.code = 136;
    fault.message = "CappedPositionLost: injected";
    return fault;
}

INSTANTIATE_TEST_SUITE_P(Queue, CursorFailureTest,
                         ::testing::Values(CursorFailureCase{"GetMoreError", GetMoreFault("error"),
                                                             "CappedPositionLost: injected"},
                                           CursorFailureCase{
                                               "DroppedConnection", GetMoreFault("close"),
                                               "Failed to send \"getMore\" command with database \"local\""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerQueueTest, StopWhileTheServerWaitsEndsTheQueue) {
    Start(Entries(3, {200}));
    auto queue = Make(MakeTimestamp(kSecs, 1), kFarEnd, 100000, 1000, 30000);
    // With a wait of half a minute only a stop can end the queue soon: the stop publishes what was
    // fetched without waiting for the server's answer; the producer ends with that answer, which
    // the append brings, and takes nothing of it.
    ASSERT_TRUE(threads_testing::Await([&] { return !m_server->Commands("getMore").empty(); }));
    Bounded([&] { queue->Stop(); });
    EXPECT_THAT(testing::ConsumeReady(*queue).Sizes(), ElementsAre(600));
    testsupport::OplogGeneration more;
    more.count = 1;
    m_server->AppendOplog(more);
    ASSERT_TRUE(threads_testing::Await([&] { return !queue->IsRunning(); }));
    EXPECT_FALSE(queue->PopChunk());
    EXPECT_EQ(queue->GetRings().bytes.SizeApprox(), 0u);
}

// The server takes every getMore and then says nothing for ten minutes, far beyond the bound of
// Bounded. The stop hands out the three entries fetched before and returns without waiting for the
// server; only the socket bound of the queue's client ends the producer's read, and that failure,
// which the stop left behind, is no failure of the queue.
TEST_F(ServerQueueTest, StopOnAStalledServerHandsOutWhatWasFetchedAndLeavesTheReadToTheSocketBound) {
    logging::log_capture_t capture;
    Start(Entries(3, {200}));
    testsupport::MongoFault stall;
    stall.command = "getMore";
    stall.action = "delay";
    stall.delayMs = 600000;
    stall.times = -1;
    m_server->InjectFault(stall);
    auto queue = Make(MakeTimestamp(kSecs, 1), kFarEnd, 100000, 1000, 100, 300);
    ASSERT_TRUE(threads_testing::Await([&] { return !m_server->Commands("getMore").empty(); }));
    Bounded([&] { queue->Stop(); });
    EXPECT_THAT(testing::ConsumeReady(*queue).Sizes(), ElementsAre(600));

    ASSERT_TRUE(threads_testing::Await([&] { return !queue->IsRunning(); }));
    EXPECT_FALSE(queue->PopChunk());
    EXPECT_NO_THROW(queue->RethrowIfProducerFailed());
    EXPECT_THAT(capture.GetText(), HasSubstr("socket error or timeout"));
    EXPECT_THAT(capture.GetText(), ::testing::Not(HasSubstr("Producer thread failed.")));
}

}  // namespace
}  // namespace mongo::backup
