// The oplog backup queue against a source of documents made in the test: chunking, stop,
// destruction, the cases where the producer could wait for room forever, failures and warnings.

#include "plugin/mongo/backup/mongo_oplog_backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "plugin/mongo/backup/testing/fake_oplog_source.h"
#include "plugin/mongo/backup/testing/queue_consumer.h"
#include "threads/testing/await.h"

namespace mongo::backup {
namespace {

using testing::Bounded;
using testing::ConsumeAll;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeOplogFeed;
using testing::FakeOplogSource;
using ::testing::HasSubstr;
using testing::MakeOplogDocuments;

constexpr oplog_ts_t kStart = MakeTimestamp(1000, 1);
constexpr oplog_ts_t kEnd = MakeTimestamp(2000, 0);

// A feed, a queue over it and the producer's sleeps, counted; the producer waits 1 ms.
struct QueueRig {
    std::shared_ptr<FakeOplogFeed> feed = std::make_shared<FakeOplogFeed>();
    std::atomic<int> sleeps{0};
    std::atomic<int> opens{0};

    explicit QueueRig(std::vector<std::string> documents = {}) { feed->documents = std::move(documents); }

    // With realWaits the producer pauses through the queue's own waits instead of the counted seam.
    SOplogBackupSettings Settings(bool realWaits = false) {
        SOplogBackupSettings settings;
        settings.producerWaitMs = 1;
        settings.cursorAwaitMs = 20;
        if (realWaits) return settings;
        settings.sleep = [this](int32_t ms) {
            ++sleeps;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        };
        return settings;
    }
    CMongoOplogBackup::source_opener_t Opener() {
        return [this](oplog_ts_t, oplog_ts_t, int32_t awaitMs) {
            ++opens;
            return std::make_unique<FakeOplogSource>(feed, awaitMs);
        };
    }
    std::unique_ptr<CMongoOplogBackup> Make(uint64_t bufferSize, uint64_t chunkSize,
                                            oplog_ts_t start = kStart, bool realWaits = false) {
        return std::make_unique<CMongoOplogBackup>(Opener(), start, kEnd, bufferSize, chunkSize,
                                                   Settings(realWaits));
    }
    std::string AllBytes() {
        std::lock_guard lock(feed->mutex);
        return std::accumulate(feed->documents.begin(), feed->documents.end(), std::string());
    }
};

// ---- Chunking

struct ChunkingCase {
    const char* name;
    std::vector<std::size_t> documents;
    uint64_t bufferSize;
    uint64_t chunkSize;
    std::vector<uint64_t> chunkSizes;
    bool realWaits = false;  // the producer's pauses for room through the queue's own waits
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ChunkingCase& c, std::ostream* os) {
    *os << c.name;
}

class ChunkingTest : public ::testing::TestWithParam<ChunkingCase> {};

TEST_P(ChunkingTest, ChunksHoldWholeDocumentsInOrder) {
    const ChunkingCase& c = GetParam();
    QueueRig rig(MakeOplogDocuments(c.documents));
    auto queue = rig.Make(c.bufferSize, c.chunkSize, kStart, c.realWaits);
    // Small reads, so that chunks are taken in pieces across the end of the byte ring.
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeAll(*queue, 37); });

    EXPECT_FALSE(consumed.failure) << *consumed.failure;
    EXPECT_THAT(consumed.Sizes(), ElementsAreArray(c.chunkSizes));
    EXPECT_EQ(consumed.Bytes(), rig.AllBytes());
    // Records are numbered without gaps and name the timestamps of their first and last documents.
    uint32_t nextDocument = 1;
    for (std::size_t i = 0; i < consumed.chunks.size(); ++i) {
        const SChunkStats& stats = consumed.chunks[i].stats;
        EXPECT_EQ(stats.Index, i);
        EXPECT_EQ(stats.BeginTimestamp, MakeTimestamp(1000, nextDocument));
        uint64_t bytes = 0;
        while (bytes < stats.Size)
            bytes += c.documents[nextDocument++ - 1];
        EXPECT_EQ(bytes, stats.Size);
        EXPECT_EQ(stats.EndTimestamp, MakeTimestamp(1000, nextDocument - 1));
    }
    EXPECT_TRUE(queue->GetWarnings().empty());
    EXPECT_FALSE(queue->PopChunk());
}

INSTANTIATE_TEST_SUITE_P(
    Queue, ChunkingTest,
    ::testing::Values(
        ChunkingCase{"TwoDocumentsOf60PerChunkOf100", {60, 60, 60, 60, 60, 60}, 100000, 100, {120, 120, 120}},
        ChunkingCase{"OddCountLeavesASmallLastChunk", {60, 60, 60, 60, 60}, 100000, 100, {120, 120, 60}},
        ChunkingCase{"TotalBelowTheMinimumIsOneChunk", {40, 50, 60}, 100000, 1000, {150}},
        ChunkingCase{"OneDocument", {80}, 1000, 100, {80}},
        ChunkingCase{
            "ChunkEndsWithTheDocumentThatReachesTheMinimum", {50, 300, 40, 60}, 100000, 100, {350, 100}},
        ChunkingCase{"ExactMinimum", {50, 50, 50, 50}, 100000, 100, {100, 100}},
        // B = 1000, C = 300: the consumer must keep reading for the producer to go on.
        ChunkingCase{"SmallBufferWrapsManyTimes", std::vector<std::size_t>(50, 100), 1000, 300,
                     [] {
                         std::vector<uint64_t> sizes(16, 300);
                         sizes.push_back(200);
                         return sizes;
                     }()},
        // The same with the producer pausing for room through the real waits, not the seam.
        ChunkingCase{"SmallBufferWrapsManyTimesThroughTheRealWaits", std::vector<std::size_t>(50, 100), 1000,
                     300,
                     [] {
                         std::vector<uint64_t> sizes(16, 300);
                         sizes.push_back(200);
                         return sizes;
                     }(),
                     true},
        ChunkingCase{"OddSizesWrapTheRing",
                     {37, 101, 64, 255, 80, 39, 140, 71, 99, 200, 45},
                     333,
                     120,
                     {138, 319, 259, 170, 200, 45}},
        // The open chunk cannot grow past the buffer: it is closed early, below the minimum.
        ChunkingCase{
            "DocumentThatNeedsTheOpenChunksRoomClosesItEarly", {100, 950, 100}, 1000, 300, {100, 950, 100}},
        ChunkingCase{"MinimumAboveTheBufferGivesChunksAsLargeAsFit",
                     {200, 200, 200, 200, 200},
                     500,
                     1000,
                     {400, 400, 200}},
        ChunkingCase{"DocumentAsLargeAsTheBuffer", {1000, 1000}, 1000, 300, {1000, 1000}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sizes and creation failures

TEST(OplogBackupQueue, RingsAreSizedFromBufferAndChunkSize) {
    QueueRig rig(MakeOplogDocuments({60}));
    auto queue = rig.Make(1000, 300);
    const SOplogRings& rings = queue->GetRings();
    EXPECT_EQ(rings.chunks.Slots(), 5u);
    EXPECT_EQ(rings.chunks.Capacity(), 4u);
    EXPECT_EQ(rings.bytes.Slots(), 1001u);
    EXPECT_EQ(rings.bytes.Capacity(), 1000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rings.chunks.Storage()) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rings.bytes.Storage()) % 64, 0u);
}

TEST(OplogBackupQueue, RingsHoldTheirLastRecordAndByteWithNobodyReading) {
    // B = 1000, C = 300: three chunks of 300 bytes, then 100 bytes that end the range. The last
    // record fits although nobody has read anything: four records over all 1000 bytes.
    QueueRig rig(MakeOplogDocuments({300, 300, 300, 100}));
    auto queue = rig.Make(1000, 300);
    ASSERT_TRUE(threads_testing::Await([&] { return !queue->IsRunning(); }));
    const SOplogRings& rings = queue->GetRings();
    EXPECT_EQ(rings.chunks.SizeApprox(), 4u);
    EXPECT_EQ(rings.bytes.SizeApprox(), 1000u);
    const testing::ConsumedQueue consumed = ConsumeAll(*queue);
    EXPECT_FALSE(consumed.failure);
    EXPECT_THAT(consumed.Sizes(), ElementsAre(300, 300, 300, 100));
    EXPECT_EQ(consumed.Bytes(), rig.AllBytes());
}

struct SizeFailureCase {
    const char* name;
    uint64_t bufferSize;
    uint64_t chunkSize;
    const char* text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SizeFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SizeFailureTest : public ::testing::TestWithParam<SizeFailureCase> {};

TEST_P(SizeFailureTest, IsRefusedBeforeTheCursorIsOpened) {
    const SizeFailureCase& c = GetParam();
    QueueRig rig(MakeOplogDocuments({60}));
    try {
        rig.Make(c.bufferSize, c.chunkSize);
        FAIL() << "created";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.text));
    }
    EXPECT_EQ(rig.opens, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, SizeFailureTest,
    ::testing::Values(
        SizeFailureCase{"ZeroChunkSize", 1000, 0, "The minimum chunk size must not be 0."},
        SizeFailureCase{"ZeroBuffer", 0, 10, "The processing buffer size must not be 0."},
        SizeFailureCase{"BufferSizeWouldWrap", std::numeric_limits<uint64_t>::max(), uint64_t{1} << 40,
                        "A processing buffer of [18446744073709551615] bytes is too large."},
        SizeFailureCase{"ChunkRingSlotsWouldWrap", std::numeric_limits<uint64_t>::max(), 1,
                        "A chunk ring for [18446744073709551615] bytes in chunks of [1] bytes is too large."},
        SizeFailureCase{
            "ChunkRingBeyondAddressSpace", uint64_t{1} << 62, 1,
            "The chunk ring of [4611686018427387906] slots of [32] bytes does not fit in memory."},
        SizeFailureCase{"BufferLargerThanTheMachinesMemory", uint64_t{1} << 60, uint64_t{1} << 40,
                        "The byte ring of [1152921504606846977] bytes is larger than the ["}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OplogBackupQueue, EmptyRangeFailsCreationWithoutAThread) {
    QueueRig rig;
    try {
        rig.Make(1000, 100);
        FAIL() << "created";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("Failed to start Mongo oplog backup."));
        EXPECT_THAT(
            e.what(),
            HasSubstr("The oplog holds no entry from [secs [1000] inc [1]] to [secs [2000] inc [0]]."));
    }
    std::lock_guard lock(rig.feed->mutex);
    EXPECT_TRUE(rig.feed->destroyed);
    EXPECT_FALSE(rig.feed->usedOffOpenThread);
    EXPECT_EQ(rig.feed->advances, 0u);
}

TEST(OplogBackupQueue, OpenerFailureFailsCreation) {
    auto opener = [](oplog_ts_t, oplog_ts_t, int32_t) -> std::unique_ptr<IOplogDocumentSource> {
        throw std::runtime_error("server refused the find");
    };
    try {
        CMongoOplogBackup queue(opener, kStart, kEnd, 1000, 100);
        FAIL() << "created";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("server refused the find"));
        EXPECT_THAT(e.what(), HasSubstr("Failed to start Mongo oplog backup."));
    }
}

TEST(OplogBackupQueue, FirstEntryWithoutTimestampFailsCreation) {
    bson_t doc = BSON_INITIALIZER;
    BSON_APPEND_UTF8(&doc, "op", "n");
    QueueRig rig({std::string(reinterpret_cast<const char*>(bson_get_data(&doc)), doc.len)});
    bson_destroy(&doc);
    try {
        rig.Make(1000, 100);
        FAIL() << "created";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("has no field [ts]."));
        EXPECT_THAT(e.what(), HasSubstr("Failed to start Mongo oplog backup."));
    }
}

// ---- Warnings

TEST(OplogBackupQueue, FirstEntryAfterTheStartIsAWarning) {
    logging::log_capture_t capture;
    QueueRig rig({testing::MakeOplogDocument(MakeTimestamp(1000, 2), 60)});
    auto queue = rig.Make(1000, 100, MakeTimestamp(1000, 1));
    ASSERT_EQ(queue->GetWarnings().size(), 1u);
    const auto* warning =
        dynamic_cast<const CMongoOplogBackup::SMissingStartTmWarning*>(queue->GetWarnings()[0].get());
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->Kind, 2);
    EXPECT_EQ(warning->Message,
              "Begin timestamp inconsistency - expected [secs [1000] inc [1]] found [secs [1000] inc [2]]");
    EXPECT_EQ(warning->ActualBeginTimestamp, MakeTimestamp(1000, 2));
    EXPECT_THAT(capture.GetText(), HasSubstr("mongo_lib| WARN|Begin timestamp inconsistency - expected"));
    // The first entry is not used up by the check.
    EXPECT_THAT(Bounded([&] { return ConsumeAll(*queue); }).Sizes(), ElementsAre(60));
}

TEST(OplogBackupQueue, FirstEntryAtTheStartIsNoWarning) {
    QueueRig rig(MakeOplogDocuments({60, 60}));
    auto queue = rig.Make(1000, 100, MakeTimestamp(1000, 1));
    EXPECT_TRUE(queue->GetWarnings().empty());
}

// ---- Stop and destruction

TEST(OplogBackupQueue, StopWhileWaitingForRoomPublishesTheOpenChunk) {
    // B = 1000, C = 300, entries of 100 bytes and nobody reading: three chunks of 300 bytes and 100
    // bytes of the fourth fill the ring, and the producer waits for room.
    QueueRig rig(MakeOplogDocuments(std::vector<std::size_t>(20, 100)));
    auto queue = rig.Make(1000, 300);
    ASSERT_TRUE(threads_testing::Await([&] { return rig.sleeps > 0; }));
    Bounded([&] { queue->Stop(); });

    EXPECT_FALSE(queue->IsRunning());
    const testing::ConsumedQueue consumed = ConsumeAll(*queue);
    EXPECT_FALSE(consumed.failure);
    EXPECT_THAT(consumed.Sizes(), ElementsAre(300, 300, 300, 100));
    EXPECT_EQ(consumed.chunks[3].stats.Index, 3u);
    EXPECT_EQ(consumed.chunks[3].stats.BeginTimestamp, MakeTimestamp(1000, 10));
    EXPECT_EQ(consumed.chunks[3].stats.EndTimestamp, MakeTimestamp(1000, 10));
    EXPECT_EQ(consumed.Bytes(), rig.AllBytes().substr(0, 1000));
}

TEST(OplogBackupQueue, ProducerWaitTimeSumsItsPausesForRoom) {
    // Nobody reads: the producer pauses (1 ms each) until stopped; an unhindered one never pauses.
    QueueRig full(MakeOplogDocuments(std::vector<std::size_t>(20, 100)));
    auto blocked = full.Make(1000, 300);
    ASSERT_TRUE(threads_testing::Await([&] { return full.sleeps >= 3; }));
    Bounded([&] { blocked->Stop(); });
    EXPECT_GE(blocked->GetProducerWaitTime(), std::chrono::milliseconds(full.sleeps.load()));

    QueueRig roomy(MakeOplogDocuments({60, 60, 60}));
    auto free = roomy.Make(1000, 100);
    ASSERT_TRUE(threads_testing::Await([&] { return !free->IsRunning(); }));
    EXPECT_EQ(roomy.sleeps, 0);
    EXPECT_EQ(free->GetProducerWaitTime().count(), 0);
}

TEST(OplogBackupQueue, StopAfterTheEndKeepsThePublishedChunks) {
    QueueRig rig(MakeOplogDocuments({60, 60, 60}));
    auto queue = rig.Make(1000, 100);
    ASSERT_TRUE(threads_testing::Await([&] { return !queue->IsRunning(); }));
    const int sleepsBefore = rig.sleeps;
    Bounded([&] {
        queue->Stop();
        queue->Stop();
    });
    EXPECT_TRUE(queue->IsStopped());
    EXPECT_EQ(rig.sleeps, sleepsBefore);
    EXPECT_THAT(ConsumeAll(*queue).Sizes(), ElementsAre(120, 60));
}

TEST(OplogBackupQueue, DestroyWhileWaitingForRoomEnds) {
    QueueRig rig(MakeOplogDocuments(std::vector<std::size_t>(20, 100)));
    auto queue = rig.Make(1000, 300);
    ASSERT_TRUE(threads_testing::Await([&] { return rig.sleeps > 0; }));
    Bounded([&] { queue.reset(); });
    std::lock_guard lock(rig.feed->mutex);
    EXPECT_TRUE(rig.feed->destroyed);
}

TEST(OplogBackupQueue, DestroyWhileProducingEnds) {
    QueueRig rig(MakeOplogDocuments(std::vector<std::size_t>(2000, 64)));
    auto queue = rig.Make(4096, 256);
    Bounded([&] { queue.reset(); });
}

TEST(OplogBackupQueue, ProducerRunsOnItsNamedThread) {
    QueueRig rig(MakeOplogDocuments({60, 60, 60}));
    auto queue = rig.Make(1000, 100);
    Bounded([&] { return ConsumeAll(*queue); });
    std::lock_guard lock(rig.feed->mutex);
    // The kernel keeps the first 15 bytes of "Mongo oplog backup".
    EXPECT_EQ(rig.feed->advancedOnThread, "Mongo oplog bac");
    EXPECT_TRUE(rig.feed->usedOffOpenThread);
}

// ---- Stop while the source holds a read (a getMore the server keeps)

struct HeldReadCase {
    const char* name;
    bool failWhenFinished;  // the held read ends in a failure (a socket timeout), else at the end
};

void PrintTo(const HeldReadCase& c, std::ostream* os) {
    *os << c.name;
}

class StopDuringAHeldRead : public ::testing::TestWithParam<HeldReadCase> {};

// The stop publishes the open chunk in the producer's place and returns while the read still
// waits; however the read ends afterwards, the producer leaves the rings alone and the queue has
// not failed.
TEST_P(StopDuringAHeldRead, PublishesWhatWasFetchedWithoutWaitingForTheRead) {
    logging::log_capture_t capture;
    QueueRig rig(MakeOplogDocuments({60, 60, 60}));
    rig.feed->hold = true;
    rig.feed->failWhenFinished = GetParam().failWhenFinished;
    rig.feed->failure = "Failed to read 4 bytes: socket error or timeout";
    auto queue = rig.Make(1000, 100);
    ASSERT_TRUE(threads_testing::Await([&] { return rig.feed->IsWaiting(); }));

    Bounded([&] { queue->Stop(); });
    EXPECT_TRUE(rig.feed->IsWaiting());
    EXPECT_TRUE(queue->IsRunning());
    const testing::ConsumedQueue consumed = testing::ConsumeReady(*queue);
    EXPECT_THAT(consumed.Sizes(), ElementsAre(120, 60));
    EXPECT_EQ(consumed.chunks[1].stats.Index, 1u);
    EXPECT_EQ(consumed.chunks[1].stats.BeginTimestamp, MakeTimestamp(1000, 3));
    EXPECT_EQ(consumed.Bytes(), rig.AllBytes());

    // An entry that comes with the end of the read is not taken any more.
    if (!GetParam().failWhenFinished) rig.feed->Append(MakeOplogDocuments({60}, 1001));
    rig.feed->Finish();
    ASSERT_TRUE(threads_testing::Await([&] { return !queue->IsRunning(); }));
    EXPECT_FALSE(queue->PopChunk());
    EXPECT_EQ(queue->GetRings().bytes.SizeApprox(), 0u);
    EXPECT_NO_THROW(queue->RethrowIfProducerFailed());
    EXPECT_THAT(capture.GetText(), ::testing::Not(HasSubstr("Producer thread failed.")));
    EXPECT_THAT(capture.GetText(), HasSubstr("during which a stop had published the open chunk"));
    Bounded([&] { queue.reset(); });
}

INSTANTIATE_TEST_SUITE_P(Queue, StopDuringAHeldRead,
                         ::testing::Values(HeldReadCase{"ReadAnswersLater", false},
                                           HeldReadCase{"ReadTimesOut", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stops from several threads at once while the source holds a read: each returns only once the
// open chunk is published, whichever took it.
TEST(OplogBackupQueue, StopsAtOnceEachReturnAfterTheOpenChunkIsPublished) {
    QueueRig rig(MakeOplogDocuments({60, 60, 60}));
    rig.feed->hold = true;
    auto queue = rig.Make(1000, 100);
    ASSERT_TRUE(threads_testing::Await([&] { return rig.feed->IsWaiting(); }));

    constexpr int kStoppers = 3;
    std::latch start(kStoppers);
    std::vector<std::size_t> readyAfterStop(kStoppers);
    Bounded([&] {
        std::vector<std::thread> stoppers;
        for (int i = 0; i < kStoppers; ++i)
            stoppers.emplace_back([&, i] {
                start.arrive_and_wait();
                queue->Stop();
                readyAfterStop[i] = queue->GetRings().chunks.SizeApprox();
            });
        for (std::thread& stopper : stoppers)
            stopper.join();
    });
    EXPECT_THAT(readyAfterStop, ::testing::Each(2u));
    EXPECT_THAT(testing::ConsumeReady(*queue).Sizes(), ElementsAre(120, 60));
    rig.feed->Finish();
}

// Stops racing a producer at every point of its loop (copying, publishing, between two reads,
// inside one): whoever publishes the open chunk, every entry in the byte ring is in a published
// chunk once the stops return, and nothing is published twice.
TEST(OplogBackupQueue, StopsRacingTheProducerLeaveNoEntryUnpublished) {
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // From ranges the producer is still copying when the stops come to ones it has read to
        // their end, waiting in the held read.
        QueueRig rig(MakeOplogDocuments(std::vector<std::size_t>(4 + 40 * (round % 6), 64)));
        rig.feed->hold = true;
        auto queue = rig.Make(1 << 20, 1000, kStart, /*realWaits=*/true);
        std::latch start(2);
        Bounded([&] {
            std::thread first([&] {
                start.arrive_and_wait();
                queue->Stop();
            });
            std::thread second([&] {
                start.arrive_and_wait();
                queue->Stop();
            });
            first.join();
            second.join();
        });
        const uint64_t inRing = queue->GetRings().bytes.SizeApprox();
        const testing::ConsumedQueue consumed = testing::ConsumeReady(*queue);
        EXPECT_EQ(consumed.Bytes().size(), inRing);
        EXPECT_EQ(consumed.Bytes(), rig.AllBytes().substr(0, inRing));
        for (std::size_t i = 0; i < consumed.chunks.size(); ++i)
            EXPECT_EQ(consumed.chunks[i].stats.Index, i);
        rig.feed->Finish();
        Bounded([&] { queue.reset(); });
    }
}

// ---- Reading

TEST(OplogBackupQueue, ReadChunkDataReturnsWhatItCopied) {
    QueueRig rig(MakeOplogDocuments({60, 60}));
    auto queue = rig.Make(1000, 100);
    ASSERT_TRUE(threads_testing::Await([&] { return !queue->IsRunning(); }));
    const auto chunk = queue->PopChunk();
    ASSERT_TRUE(chunk);
    std::string buffer(500, '\0');
    EXPECT_EQ(queue->ReadChunkData(buffer.data(), 50), 50u);
    EXPECT_EQ(queue->ReadChunkData(buffer.data() + 50, 500), 70u);
    EXPECT_EQ(queue->ReadChunkData(buffer.data(), 10), 0u);
    EXPECT_EQ(buffer.substr(0, 120), rig.AllBytes());
}

// ---- Entries that come while the queue runs

TEST(OplogBackupQueue, EntriesAppendedWhileRunningAreIncluded) {
    QueueRig rig(MakeOplogDocuments({60, 60, 60}));
    rig.feed->hold = true;
    auto queue = rig.Make(1000, 100);
    std::thread appender([&] {
        for (uint32_t round = 1; round <= 3; ++round) {
            threads_testing::Await([&] { return rig.feed->IsWaiting(); });
            rig.feed->Append(MakeOplogDocuments({60, 60}, 1000 + round));
        }
        threads_testing::Await([&] { return rig.feed->IsWaiting(); });
        rig.feed->Finish();
    });
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeAll(*queue); });
    appender.join();
    EXPECT_FALSE(consumed.failure);
    EXPECT_THAT(consumed.Sizes(), ElementsAre(120, 120, 120, 120, 60));
    EXPECT_EQ(consumed.Bytes(), rig.AllBytes());
}

// ---- Failures: kept, and reported after the chunks published before them

struct FailureCase {
    const char* name;
    std::vector<std::size_t> documents;
    uint64_t bufferSize;
    uint64_t chunkSize;
    std::size_t failAt;  // Advance onto this document throws
    std::vector<uint64_t> chunkSizes;
    const char* text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ProducerFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProducerFailureTest, ChunksBeforeTheFailureThenTheFailure) {
    const FailureCase& c = GetParam();
    logging::log_capture_t capture;
    QueueRig rig(MakeOplogDocuments(c.documents));
    rig.feed->failAt = c.failAt;
    rig.feed->failure = "getMore failed: cursor killed";
    auto queue = rig.Make(c.bufferSize, c.chunkSize);
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeAll(*queue); });

    EXPECT_THAT(consumed.Sizes(), ElementsAreArray(c.chunkSizes));
    ASSERT_TRUE(consumed.failure);
    EXPECT_THAT(*consumed.failure, HasSubstr(c.text));
    EXPECT_THAT(*consumed.failure, HasSubstr("MongoOplogBackup: Producer thread failed."));
    // Logged once, by the queue; the thread class sees a normal end.
    EXPECT_EQ(iotest::LinesWith(capture, "Producer thread failed.").size(), 1u) << capture.GetText();
    EXPECT_THAT(capture.GetText(), HasSubstr("mongo_lib| ERR |MongoOplogBackup: Producer thread failed."));
    EXPECT_THAT(capture.GetText(), ::testing::Not(HasSubstr("Thread [Mongo oplog backup]")));
    // The failure stays; Stop after it is quiet.
    EXPECT_THROW(queue->RethrowIfProducerFailed(), exc::exc_base_t);
    EXPECT_NO_THROW(queue->Stop());
}

INSTANTIATE_TEST_SUITE_P(
    Queue, ProducerFailureTest,
    ::testing::Values(
        // The open chunk (the fifth entry) is not published.
        FailureCase{"SourceFailsAfterFiveEntries",
                    {60, 60, 60, 60, 60, 60},
                    1000,
                    100,
                    5,
                    {120, 120},
                    "getMore failed: cursor killed"},
        FailureCase{
            "SourceFailsOnTheSecondEntry", {60, 60}, 1000, 100, 1, {}, "getMore failed: cursor killed"},
        // Larger than the whole ring: it can never be copied.
        FailureCase{"EntryLargerThanTheBuffer",
                    {40, 40, 150, 40},
                    100,
                    50,
                    SIZE_MAX,
                    {80},
                    "The oplog entry at [secs [1000] inc [3]] of [150] bytes is larger than the processing "
                    "buffer of [100] bytes."},
        FailureCase{"EntryLargerThanTheBufferAfterAnOpenChunk",
                    {40, 150},
                    100,
                    100,
                    SIZE_MAX,
                    {40},
                    "of [150] bytes is larger than the processing buffer of [100] bytes."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OplogBackupQueue, EntryWithoutTimestampFailsTheProducer) {
    std::vector<std::string> documents = MakeOplogDocuments({60, 60});
    bson_t doc = BSON_INITIALIZER;
    BSON_APPEND_INT64(&doc, "ts", 5);
    documents.emplace_back(reinterpret_cast<const char*>(bson_get_data(&doc)), doc.len);
    bson_destroy(&doc);
    QueueRig rig(std::move(documents));
    auto queue = rig.Make(1000, 100);
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeAll(*queue); });
    EXPECT_THAT(consumed.Sizes(), ElementsAre(120));
    ASSERT_TRUE(consumed.failure);
    EXPECT_THAT(*consumed.failure,
                HasSubstr("Field [ts] of an oplog entry is not a timestamp (BSON type [18])."));
}

TEST(OplogBackupQueue, NoFailureWhileRunning) {
    QueueRig rig(MakeOplogDocuments({60}));
    rig.feed->hold = true;
    auto queue = rig.Make(1000, 100);
    ASSERT_TRUE(threads_testing::Await([&] { return rig.feed->IsWaiting(); }));
    EXPECT_TRUE(queue->IsRunning());
    EXPECT_NO_THROW(queue->RethrowIfProducerFailed());
    rig.feed->Finish();
}

}  // namespace
}  // namespace mongo::backup

namespace mongo::backup {
namespace {

// ---- Waking: with pauses of an hour (and no sleep seam), only the other side's progress can end
// a pause before the time bound of the test.

struct HourPauseRig : QueueRig {
    using QueueRig::QueueRig;
    std::unique_ptr<CMongoOplogBackup> Make(uint64_t bufferSize, uint64_t chunkSize) {
        SOplogBackupSettings settings;
        settings.producerWaitMs = 3600000;
        settings.consumerWaitMs = 3600000;
        settings.cursorAwaitMs = 20;
        return std::make_unique<CMongoOplogBackup>(Opener(), kStart, kEnd, bufferSize, chunkSize, settings);
    }
};

// Takes every chunk, pausing through the queue's own consumer wait.
testing::ConsumedQueue ConsumeWaiting(CMongoOplogBackup& queue) {
    testing::ConsumedQueue result;
    for (;;) {
        if (auto chunk = queue.PopChunk()) {
            result.chunks.push_back({*chunk, testing::ReadChunk(queue, *chunk)});
            continue;
        }
        if (!queue.IsRunning()) {
            if (auto chunk = queue.PopChunk()) {
                result.chunks.push_back({*chunk, testing::ReadChunk(queue, *chunk)});
                continue;
            }
            return result;
        }
        queue.WaitForChunk(3600000);
    }
}

TEST(OplogBackupQueueWaking, BothSidesWakeOnTheOtherSidesProgress) {
    // 5000 bytes through a ring of 1000: the producer pauses for room again and again, the consumer
    // for chunks; every pause ends only because the other side moved.
    HourPauseRig rig(MakeOplogDocuments(std::vector<std::size_t>(50, 100)));
    auto queue = rig.Make(1000, 300);
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeWaiting(*queue); });
    EXPECT_EQ(consumed.Bytes(), rig.AllBytes());
    EXPECT_EQ(consumed.chunks.size(), 17u);
    EXPECT_FALSE(queue->IsRunning());
}

TEST(OplogBackupQueueWaking, ConsumerWakesWhenEntriesComeAndWhenTheProducerEnds) {
    HourPauseRig rig(MakeOplogDocuments({60}));
    rig.feed->hold = true;
    auto queue = rig.Make(1000, 100);
    std::thread feeder([&] {
        threads_testing::Await([&] { return rig.feed->IsWaiting(); });
        rig.feed->Append(MakeOplogDocuments({60, 60}, 1001));
        threads_testing::Await([&] { return rig.feed->IsWaiting(); });
        rig.feed->Finish();
    });
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeWaiting(*queue); });
    feeder.join();
    EXPECT_THAT(consumed.Sizes(), ElementsAre(120, 60));
}

TEST(OplogBackupQueueWaking, TheEntryAtTheRangesEndCompletesTheQueueWithoutWaitingForMore) {
    std::vector<std::string> documents = MakeOplogDocuments({60, 60});
    documents.push_back(testing::MakeOplogDocument(kEnd, 60));
    HourPauseRig rig(documents);
    rig.feed->hold = true;  // the source itself would wait for more
    auto queue = rig.Make(1000, 100);
    const testing::ConsumedQueue consumed = Bounded([&] { return ConsumeWaiting(*queue); });
    EXPECT_THAT(consumed.Sizes(), ElementsAre(120, 60));
    EXPECT_FALSE(queue->IsRunning());
    EXPECT_FALSE(rig.feed->IsWaiting());
}

TEST(OplogBackupQueueWaking, ReleasedConsumerWaitsEndAtOnce) {
    HourPauseRig rig(MakeOplogDocuments({60}));
    rig.feed->hold = true;  // the source never ends by itself
    auto queue = rig.Make(1000, 100);
    std::thread releaser([&] { queue->ReleaseConsumerWaits(); });
    Bounded([&] {
        queue->WaitForChunk(3600000);
        queue->WaitForChunk(3600000);
    });
    releaser.join();
    EXPECT_TRUE(queue->IsRunning());
    EXPECT_FALSE(queue->PopChunk());
    rig.feed->Finish();
}

TEST(OplogBackupQueueWaking, StopWakesAProducerPausingForRoom) {
    // Nobody reads: three chunks and the start of a fourth fill the ring, then the producer pauses.
    HourPauseRig rig(MakeOplogDocuments(std::vector<std::size_t>(20, 100)));
    auto queue = rig.Make(1000, 300);
    ASSERT_TRUE(threads_testing::Await([&] { return queue->GetRings().chunks.SizeApprox() == 3; }));
    Bounded([&] { queue->Stop(); });
    EXPECT_THAT(ConsumeAll(*queue).Sizes(), ElementsAre(300, 300, 300, 100));
}

}  // namespace
}  // namespace mongo::backup
