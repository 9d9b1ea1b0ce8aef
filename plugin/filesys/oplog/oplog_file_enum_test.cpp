// The oplog queue's enumerator, stream and file-system operations over a source of documents made
// in the test: the path sequence, the protocol rules (one current chunk, read to its end before the
// next), stop, the producer's failure and a stream that outlives its queue.

#include "plugin/filesys/oplog/oplog_file_enum.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "plugin/filesys/oplog/testing/oplog_enum_rig.h"
#include "plugin/mongo/backup/testing/queue_consumer.h"
#include "plugin/mongo/host_log.h"
#include "tests/host/host_log_recorder.h"
#include "threads/testing/await.h"

namespace mongo {
namespace {

using backup::testing::Bounded;
using testhost::host_log_recorder_t;
using testhost::log_line_t;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::MakeOplogDocuments;
using testing::oplog_enum_rig_t;
using testing::ReadFile;

// Sends the host log of the code under test to the recorder.
class OplogFileEnumTest : public ::testing::Test {
protected:
    OplogFileEnumTest() {
        SetHostLog(&host_log_recorder_t::Primary);
        host_log_recorder_t::Instance().Clear();
    }
    ~OplogFileEnumTest() override { SetHostLog(nullptr); }

    static std::vector<log_line_t> HostLog() { return host_log_recorder_t::Instance().Lines(); }

    // The file name of a path the enumerator handed out.
    static std::string FileNameOf(const oplog_enum_rig_t& rig, const std::string& path) {
        const std::string dir = rig.PathOf("");
        EXPECT_EQ(path.compare(0, dir.size(), dir), 0) << path;
        return path.substr(dir.size());
    }

    // The failure FindNextPath throws.
    static std::string FindNextPathFailure(COplogFileEnum& enumerator) {
        try {
            const std::string path = enumerator.FindNextPath();
            ADD_FAILURE() << "FindNextPath returned [" << path << "]";
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
};

// ---- Paths

struct PathCase {
    const char* name;
    std::string prefix;
    friend std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.name; }
};

class OplogPathSequence : public OplogFileEnumTest, public ::testing::WithParamInterface<PathCase> {};

// Every chunk is named once, in order and without gaps, under the queue's GUID; the files hold the
// documents byte for byte; afterwards the enumeration stays over.
TEST_P(OplogPathSequence, NamesEveryChunkInOrderThenNothing) {
    const std::string prefix = GetParam().prefix;
    // 6 documents of 60 bytes in chunks of at least 100: chunks 0, 1 and 2 of 120 bytes each.
    oplog_enum_rig_t rig(MakeOplogDocuments({60, 60, 60, 60, 60, 60}), 1000, 100, prefix);
    COplogFileEnum& enumerator = *rig.enumerator;

    std::vector<std::string> paths;
    std::string content;
    Bounded([&] {
        for (std::string path = enumerator.FindNextPath(); !path.empty(); path = enumerator.FindNextPath()) {
            paths.push_back(path);
            content += ReadFile(enumerator, FileNameOf(rig, path), 7);
        }
        return 0;
    });
    EXPECT_THAT(paths, ElementsAre(rig.PathOf(prefix + "0.bson"), rig.PathOf(prefix + "1.bson"),
                                   rig.PathOf(prefix + "2.bson")));
    EXPECT_EQ(content, rig.AllBytes());
    EXPECT_EQ(enumerator.FindNextPath(), "");
    EXPECT_EQ(enumerator.FindNextPath(), "");
    EXPECT_THAT(HostLog(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Oplog, OplogPathSequence,
                         ::testing::Values(PathCase{"Prefix", "oplog_"}, PathCase{"EmptyPrefix", ""},
                                           PathCase{"PrefixHoldingSlashes", "run/7/part_"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OplogFileEnumTest, PathIsTheSchemeTheTypeTheLowerCaseGuidAndTheFileName) {
    oplog_enum_rig_t rig;
    rig.queueId = guid::guid_t::Parse("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    rig.Start(MakeOplogDocuments({60}), 1000, 100, "x_");
    EXPECT_EQ(Bounded([&] { return rig.enumerator->FindNextPath(); }),
              "mongoFS://oplog/0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9/x_0.bson");
}

// ---- Handed-out files and the last timestamp

TEST_F(OplogFileEnumTest, LastTimestampAndTheHandedOutFilesFollowTheChunks) {
    oplog_enum_rig_t rig(MakeOplogDocuments({60, 60, 60, 60, 60}), 1000, 100);
    COplogFileEnum& enumerator = *rig.enumerator;
    EXPECT_EQ(enumerator.GetLastTimestamp(), 0u);

    const std::string first = Bounded([&] { return enumerator.FindNextPath(); });
    EXPECT_EQ(enumerator.GetLastTimestamp(), backup::MakeTimestamp(1000, 2));
    ReadFile(enumerator, FileNameOf(rig, first));
    Bounded([&] { return enumerator.FindNextPath(); });
    EXPECT_EQ(enumerator.GetLastTimestamp(), backup::MakeTimestamp(1000, 4));

    const std::vector<SResultFileInfo>& files = enumerator.Stop();
    // The chunk that was not handed out is not reported, and the last timestamp stays.
    EXPECT_EQ(enumerator.GetLastTimestamp(), backup::MakeTimestamp(1000, 4));
    // The list is the caller's own copy: it outlives the enumerator.
    rig.enumerator.reset();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Name, "oplog_0.bson");
    EXPECT_EQ(files[0].ChunkStats,
              (backup::SChunkStats{0, 120, backup::MakeTimestamp(1000, 1), backup::MakeTimestamp(1000, 2)}));
    EXPECT_EQ(files[1].Name, "oplog_1.bson");
    EXPECT_EQ(files[1].ChunkStats,
              (backup::SChunkStats{1, 120, backup::MakeTimestamp(1000, 3), backup::MakeTimestamp(1000, 4)}));
}

// ---- Protocol misuse

// Asking for the next path with 10 bytes of the current chunk unread fails and loses nothing: once
// they are read, the next call names the following chunk.
TEST_F(OplogFileEnumTest, NextPathBeforeTheChunkIsReadFailsAndLosesNothing) {
    oplog_enum_rig_t rig(MakeOplogDocuments({60, 60, 60, 60}), 1000, 100);
    COplogFileEnum& enumerator = *rig.enumerator;
    const std::string first = Bounded([&] { return enumerator.FindNextPath(); });
    const fslib::file_rstream_ptr_t stream = enumerator.GetFsOperations()->OpenFile4Read("oplog_0.bson");
    std::string bytes(110, '\0');
    ASSERT_EQ(stream->Read(bytes.data(), bytes.size()), 110u);

    const std::string failure = FindNextPathFailure(enumerator);
    EXPECT_EQ(failure, "COplogFileEnum: failed to get next path. Previous chunk was not yet consumed fully.");
    // Thrown only: the caller that turns it into an error record logs it.
    EXPECT_THAT(HostLog(), IsEmpty());
    EXPECT_EQ(stream->GetPath(), "oplog_0.bson");

    std::string rest(10, '\0');
    ASSERT_EQ(stream->Read(rest.data(), 64), 10u);
    EXPECT_EQ(Bounded([&] { return enumerator.FindNextPath(); }), rig.PathOf("oplog_1.bson"));
    EXPECT_EQ(bytes + rest + ReadFile(enumerator, "oplog_1.bson"), rig.AllBytes());
}

TEST_F(OplogFileEnumTest, OnlyTheCurrentChunkOpens) {
    oplog_enum_rig_t rig(MakeOplogDocuments({60, 60, 60, 60}), 1000, 100);
    COplogFileEnum& enumerator = *rig.enumerator;
    const fslib::fs_operations_ptr_t fs = enumerator.GetFsOperations();
    const auto openFailure = [&](const std::string& name) -> std::string {
        try {
            fs->OpenFile4Read(name);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "opened";
    };
    // Before the first chunk nothing opens, not even the empty name.
    EXPECT_EQ(openFailure(""), "File not found on path: []");
    EXPECT_EQ(openFailure("oplog_0.bson"), "File not found on path: [oplog_0.bson]");

    Bounded([&] { return enumerator.FindNextPath(); });
    ReadFile(enumerator, "oplog_0.bson");
    Bounded([&] { return enumerator.FindNextPath(); });
    EXPECT_EQ(openFailure("oplog_0.bson"), "File not found on path: [oplog_0.bson]");
    EXPECT_EQ(openFailure("oplog_2.bson"), "File not found on path: [oplog_2.bson]");
    // Byte for byte: no other spelling of the name.
    EXPECT_EQ(openFailure("OPLOG_1.bson"), "File not found on path: [OPLOG_1.bson]");
    EXPECT_EQ(openFailure("/oplog_1.bson"), "File not found on path: [/oplog_1.bson]");

    // Two opens share one stream and one read position.
    const fslib::file_rstream_ptr_t a = fs->OpenFile4Read("oplog_1.bson");
    const fslib::file_rstream_ptr_t b = fs->OpenFile4Read("oplog_1.bson");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetFileSize(), 120u);
    char buffer[100];
    EXPECT_EQ(a->Read(buffer, 100), 100u);
    EXPECT_EQ(b->Read(buffer, 100), 20u);
}

// A read asking for more than the rest of the chunk gets the rest; later reads get 0.
TEST_F(OplogFileEnumTest, ReadsStopAtTheEndOfTheChunk) {
    oplog_enum_rig_t rig(MakeOplogDocuments({60, 60, 60, 60}), 1000, 100);
    COplogFileEnum& enumerator = *rig.enumerator;
    Bounded([&] { return enumerator.FindNextPath(); });
    const fslib::file_rstream_ptr_t stream = enumerator.GetFsOperations()->OpenFile4Read("oplog_0.bson");
    std::string buffer(1000, '\0');
    EXPECT_EQ(stream->Read(buffer.data(), 0), 0u);
    EXPECT_EQ(stream->Read(buffer.data(), 100), 100u);
    EXPECT_EQ(stream->Read(buffer.data() + 100, 900), 20u);
    EXPECT_EQ(stream->Read(buffer.data(), 900), 0u);
    EXPECT_EQ(stream->Read(buffer.data(), 900), 0u);
    EXPECT_EQ(buffer.substr(0, 120), rig.AllBytes().substr(0, 120));
    // The next chunk's bytes were not touched by the reads past the end.
    EXPECT_EQ(Bounded([&] { return enumerator.FindNextPath(); }), rig.PathOf("oplog_1.bson"));
    EXPECT_EQ(ReadFile(enumerator, "oplog_1.bson"), rig.AllBytes().substr(120));
}

// ---- Stop

TEST_F(OplogFileEnumTest, NothingIsHandedOutAfterStopEvenWithChunksReady) {
    oplog_enum_rig_t rig(MakeOplogDocuments({60, 60, 60, 60, 60, 60}), 1000, 100);
    ASSERT_TRUE(threads_testing::Await([&] { return !rig.queue->IsRunning(); }));
    EXPECT_THAT(rig.enumerator->Stop(), IsEmpty());
    EXPECT_EQ(rig.enumerator->FindNextPath(), "");
    // Stop again changes nothing.
    EXPECT_THAT(rig.enumerator->Stop(), IsEmpty());
    EXPECT_EQ(rig.enumerator->FindNextPath(), "");
}

// Calls FindNextPath on a thread of its own; returns once the call has begun.
std::future<std::string> FindNextPathOnAnotherThread(COplogFileEnum& enumerator) {
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto call = std::async(std::launch::async, [&enumerator, entered] {
        *entered = true;
        return enumerator.FindNextPath();
    });
    EXPECT_TRUE(threads_testing::AwaitFlag(*entered));
    return call;
}

// The consumer's pauses as the test sees them: each one is recorded, and while the gate is closed
// it lasts until the test opens it; an open gate lets pauses pass at once. Any thread.
class gated_waits_t {
public:
    void operator()(int32_t ms) {
        std::unique_lock lock(m_mutex);
        m_waits.push_back(ms);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    void SetOpen(bool open) {
        std::lock_guard lock(m_mutex);
        m_open = open;
        m_changed.notify_all();
    }
    std::vector<int32_t> Waits() {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }
    std::size_t Count() { return Waits().size(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int32_t> m_waits;  // guarded by m_mutex
    bool m_open = false;           // guarded by m_mutex
};

// A queue whose source holds its last document back until told, with the production pause of the
// consumer (100 ms) seen through the gate.
struct gated_rig_t {
    explicit gated_rig_t(std::vector<std::size_t> sizes, bool gateOpen) {
        gate->SetOpen(gateOpen);
        rig.feed->hold = true;
        backup::SOplogBackupSettings settings = testing::FastQueueSettings();
        settings.consumerWaitMs = backup::SOplogBackupSettings().consumerWaitMs;
        settings.consumerSleep = [gate = gate](int32_t ms) { (*gate)(ms); };
        rig.Start(MakeOplogDocuments(sizes), 1000, 100, "oplog_", settings);
    }
    ~gated_rig_t() {
        // Nothing may stay blocked while the queue goes.
        gate->SetOpen(true);
        rig.feed->Finish();
    }

    std::shared_ptr<gated_waits_t> gate = std::make_shared<gated_waits_t>();
    oplog_enum_rig_t rig;
    // Calls on other threads; they go first, once the destructor has let everything go.
    std::future<std::string> waiting;
    std::future<std::size_t> stopping;
};

// Ending the enumeration (as the release of the host's handle does) ends a FindNextPath that waits
// for a producer still running, after the one pause it is in: an empty text, no further pause.
TEST_F(OplogFileEnumTest, CancelledWaitEndsAfterThePauseInProgress) {
    gated_rig_t gated({60}, false);  // an open chunk below the minimum: nothing is ready
    COplogFileEnum& enumerator = *gated.rig.enumerator;
    gated.waiting = std::async(std::launch::async, [&] { return enumerator.FindNextPath(); });
    ASSERT_TRUE(threads_testing::Await([&] { return gated.gate->Count() == 1; }));

    enumerator.CancelWaits();
    gated.gate->SetOpen(true);
    EXPECT_EQ(Bounded([&] { return gated.waiting.get(); }), "");
    EXPECT_THAT(gated.gate->Waits(), ElementsAre(100));
    EXPECT_TRUE(gated.rig.queue->IsRunning());
    EXPECT_EQ(enumerator.FindNextPath(), "");
}

// Stop from another thread, while FindNextPath waits: once the producer has stopped, the waiting
// call ends after the pause it is in, and Stop returns after it.
TEST_F(OplogFileEnumTest, StopEndsAWaitingFindNextPathAfterThePauseInProgress) {
    gated_rig_t gated({120}, true);  // chunk 0 is complete; nothing more comes until told
    COplogFileEnum& enumerator = *gated.rig.enumerator;
    ASSERT_EQ(Bounded([&] { return enumerator.FindNextPath(); }), gated.rig.PathOf("oplog_0.bson"));
    ReadFile(enumerator, "oplog_0.bson");

    gated.gate->SetOpen(false);
    const std::size_t before = gated.gate->Count();
    gated.waiting = std::async(std::launch::async, [&] { return enumerator.FindNextPath(); });
    ASSERT_TRUE(threads_testing::Await([&] { return gated.gate->Count() == before + 1; }));
    gated.stopping = std::async(std::launch::async, [&] { return enumerator.Stop().size(); });
    ASSERT_TRUE(threads_testing::Await([&] { return gated.rig.queue->IsStopped(); }));
    gated.rig.feed->Finish();
    ASSERT_TRUE(threads_testing::Await([&] { return !gated.rig.queue->IsRunning(); }));

    gated.gate->SetOpen(true);
    EXPECT_EQ(Bounded([&] { return gated.waiting.get(); }), "");
    EXPECT_EQ(Bounded([&] { return gated.stopping.get(); }), 1u);
    EXPECT_EQ(gated.gate->Count(), before + 1);
    EXPECT_EQ(gated.gate->Waits().back(), 100);
}

// ---- Waking: with pauses of an hour, a waiting FindNextPath ends only because the queue moved.

backup::SOplogBackupSettings HourLongPauses() {
    backup::SOplogBackupSettings settings = testing::FastQueueSettings(3600000);
    settings.producerWaitMs = 3600000;
    return settings;
}

// Stops from other threads while FindNextPath waits for the producer, which holds an open chunk
// below the minimum and waits in a read that the server never answers: the waiting call returns
// the file the stop closed short, with every entry fetched, every stop returns after it and lists
// it, and the next call returns the empty text. Two or more stops at once keep that promise
// whichever of them comes first.
struct StopperCase {
    const char* name;
    int stoppers;
    friend std::ostream& operator<<(std::ostream& out, const StopperCase& c) { return out << c.name; }
};

class StopsFromOtherThreads : public OplogFileEnumTest, public ::testing::WithParamInterface<StopperCase> {};

TEST_P(StopsFromOtherThreads, HandTheWaitingCallTheShortFile) {
    oplog_enum_rig_t rig;
    rig.feed->hold = true;  // the source waits for more documents until told
    rig.Start(MakeOplogDocuments({60, 60, 60}), 1000, 100, "oplog_", HourLongPauses());
    COplogFileEnum& enumerator = *rig.enumerator;
    ASSERT_EQ(Bounded([&] { return enumerator.FindNextPath(); }), rig.PathOf("oplog_0.bson"));
    ReadFile(enumerator, "oplog_0.bson");
    auto waiting = FindNextPathOnAnotherThread(enumerator);
    // Inside its pause (of an hour): only the stop's chunk can end it.
    ASSERT_TRUE(threads_testing::Await([&] { return rig.queue->GetRings().published.HasWaiters(); }));
    ASSERT_TRUE(rig.feed->IsWaiting());

    const int count = GetParam().stoppers;
    std::latch start(count);
    std::vector<std::future<std::vector<SResultFileInfo>>> stops;
    for (int i = 0; i < count; ++i)
        stops.push_back(std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return enumerator.Stop();
        }));
    const std::string handedOut = Bounded([&] { return waiting.get(); });
    EXPECT_EQ(handedOut, rig.PathOf("oplog_1.bson"));
    for (auto& stop : stops) {
        const std::vector<SResultFileInfo> files = Bounded([&] { return stop.get(); });
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[1].Name, "oplog_1.bson");
        EXPECT_EQ(files[1].ChunkStats.Size, 60u);
    }
    EXPECT_EQ(ReadFile(enumerator, "oplog_1.bson"), rig.AllBytes().substr(120));
    EXPECT_EQ(enumerator.FindNextPath(), "");
    EXPECT_EQ(enumerator.GetLastTimestamp(), backup::MakeTimestamp(1000, 3));
    EXPECT_THAT(HostLog(), IsEmpty());
    // The producer is still in its read; the enumerator's end waits for it.
    EXPECT_TRUE(rig.queue->IsRunning());
    rig.feed->Finish();
}

INSTANTIATE_TEST_SUITE_P(Oplog, StopsFromOtherThreads,
                         ::testing::Values(StopperCase{"One", 1}, StopperCase{"Two", 2},
                                           StopperCase{"Four", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OplogFileEnumTest, WaitingFindNextPathWakesOnAChunkAndOnTheEnd) {
    oplog_enum_rig_t rig;
    rig.feed->hold = true;
    rig.Start(MakeOplogDocuments({60}), 1000, 100, "oplog_", HourLongPauses());
    COplogFileEnum& enumerator = *rig.enumerator;
    auto waiting = std::async(std::launch::async, [&] { return enumerator.FindNextPath(); });
    ASSERT_TRUE(threads_testing::Await([&] { return rig.feed->IsWaiting(); }));
    rig.feed->Append(MakeOplogDocuments({60}, 1001));
    EXPECT_EQ(Bounded([&] { return waiting.get(); }), rig.PathOf("oplog_0.bson"));
    EXPECT_EQ(ReadFile(enumerator, "oplog_0.bson").size(), 120u);

    waiting = std::async(std::launch::async, [&] { return enumerator.FindNextPath(); });
    ASSERT_TRUE(threads_testing::Await([&] { return rig.feed->IsWaiting(); }));
    rig.feed->Finish();
    EXPECT_EQ(Bounded([&] { return waiting.get(); }), "");
}

TEST_F(OplogFileEnumTest, CancelWaitsEndsAWaitingFindNextPathAtOnce) {
    oplog_enum_rig_t rig;
    rig.feed->hold = true;  // the source never ends by itself
    rig.Start(MakeOplogDocuments({60}), 1000, 100, "oplog_", HourLongPauses());
    COplogFileEnum& enumerator = *rig.enumerator;
    auto waiting = FindNextPathOnAnotherThread(enumerator);
    enumerator.CancelWaits();
    EXPECT_EQ(Bounded([&] { return waiting.get(); }), "");
    EXPECT_TRUE(rig.queue->IsRunning());
    rig.feed->Finish();
}

// ---- Failures

// A failure whose copy cannot be kept (no memory left for it) still fails the enumeration once the
// chunks before it are handed out, never an empty path that would say the queue was complete.
class uncopyable_failure_t : public exc::runtime_exc_t {
public:
    uncopyable_failure_t() : exc::runtime_exc_t("lost with its copy") {}
    boost::shared_ptr<exc::exc_base_t> Clone() const override { throw std::bad_alloc(); }
};

TEST_F(OplogFileEnumTest, AProducerFailureThatCannotBeKeptStillFails) {
    oplog_enum_rig_t rig;
    rig.feed->failAt = 2;
    rig.feed->throwFailure = [] { throw uncopyable_failure_t(); };
    rig.Start(MakeOplogDocuments({60, 60, 60, 60}), 1000, 100);
    COplogFileEnum& enumerator = *rig.enumerator;
    EXPECT_EQ(Bounded([&] { return enumerator.FindNextPath(); }), rig.PathOf("oplog_0.bson"));
    ReadFile(enumerator, "oplog_0.bson");
    EXPECT_EQ(Bounded([&] { return FindNextPathFailure(enumerator); }),
              "COplogFileEnum: failed to get next path. MongoOplogBackup: Producer thread failed.");
}

// The chunks published before the producer failed are handed out; then every call fails with the
// producer's failure, never an empty path that would tell the host the queue was complete.
TEST_F(OplogFileEnumTest, ProducerFailureComesAfterTheChunksBeforeIt) {
    oplog_enum_rig_t rig;
    rig.feed->failAt = 5;  // moving onto the sixth document fails
    rig.Start(MakeOplogDocuments({60, 60, 60, 60, 60, 60, 60}), 1000, 100);
    COplogFileEnum& enumerator = *rig.enumerator;

    std::string content;
    for (const char* name : {"oplog_0.bson", "oplog_1.bson"}) {
        EXPECT_EQ(Bounded([&] { return enumerator.FindNextPath(); }), rig.PathOf(name));
        content += ReadFile(enumerator, name);
    }
    EXPECT_EQ(content, rig.AllBytes().substr(0, 240));
    // The fifth document's open chunk is dropped with the failure.
    for (int call = 0; call < 2; ++call) {
        const std::string failure = Bounded([&] { return FindNextPathFailure(enumerator); });
        EXPECT_THAT(failure, ::testing::StartsWith(
                                 "COplogFileEnum: failed to get next path. injected source failure"));
        EXPECT_THAT(failure, HasSubstr("Producer thread failed."));
    }
    EXPECT_THAT(HostLog(), IsEmpty());
    // Stopping a failed queue ends the enumeration quietly.
    EXPECT_EQ(enumerator.Stop().size(), 2u);
    EXPECT_EQ(enumerator.FindNextPath(), "");
}

// ---- A stream that outlives its queue

// An open file handle keeps the stream (and the operations object) after the host released the
// queue: reading fails with a clear text instead of touching the freed rings.
TEST_F(OplogFileEnumTest, StreamKeptAfterTheQueueIsGoneRefusesToRead) {
    oplog_enum_rig_t rig(MakeOplogDocuments({60, 60, 60, 60}), 1000, 100);
    Bounded([&] { return rig.enumerator->FindNextPath(); });
    const fslib::fs_operations_ptr_t fs = rig.enumerator->GetFsOperations();
    const fslib::file_rstream_ptr_t stream = fs->OpenFile4Read("oplog_0.bson");
    char buffer[50];
    ASSERT_EQ(stream->Read(buffer, sizeof(buffer)), 50u);

    rig.enumerator.reset();
    rig.queue = nullptr;
    EXPECT_EQ(stream->GetPath(), "oplog_0.bson");
    EXPECT_EQ(stream->GetFileSize(), 120u);
    try {
        stream->Read(buffer, sizeof(buffer));
        ADD_FAILURE() << "read from a released queue";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "COplogFileStream: Failed to read [oplog_0.bson]: its oplog backup queue was released.");
    }
    // Opening still names only the chunk the stream describes, and shares the refusing stream.
    EXPECT_EQ(fs->OpenFile4Read("oplog_0.bson"), stream);
}

}  // namespace
}  // namespace mongo
