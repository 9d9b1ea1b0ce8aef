// ZuFEFindNextPath and ZuFERelease on real queues over the wire-protocol test server, called the
// way the host calls them (the exports of this library, with the stand-in host's callbacks and
// log): the path sequence, reading each chunk, protocol misuse, the producer's failure, stop and
// release from another thread, and the orders in which the host may end a queue.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/file_enum_handle.h"
#include "plugin/instance/testing/instance_rig.h"
#include "plugin/mongo/backup/testing/queue_consumer.h"
#include "tests/host/backup/host_command_args.h"
#include "tests/host/backup/oplog_commands.h"
#include "tests/host/plugin_library.h"
#include "threads/testing/await.h"

namespace mongo {
namespace {

using backup::testing::Bounded;
using testhost::log_line_t;
using ::testing::ElementsAre;
using testing::EntryTs;
using ::testing::HasSubstr;
using testing::instance_rig_t;
using ::testing::IsEmpty;

// What one ZuFEFindNextPath returned.
struct next_path_t {
    bool failed = false;
    std::string path;  // or the record's text when failed
    uint64_t size = 0;
};

next_path_t NextPath(ZuFileEnumHandle hfe) {
    ZuErrInfo* record = nullptr;
    uint64_t size = 7;
    char* text = ZuFEFindNextPath(hfe, &size, &record);
    next_path_t result;
    if (text == nullptr) {
        result.failed = true;
        result.path = record != nullptr ? record->message : "<no record>";
        ZuReleaseErrInfo(record);
        return result;
    }
    EXPECT_EQ(record, nullptr);
    result.path = text;
    result.size = size;
    ZuReleaseString(text);
    return result;
}

// The path's file opened the way path resolution does it: through the queue the instance finds
// for "<GUID>/<file name>".
fslib::file_rstream_ptr_t OpenPath(CMongoPluginInstance& instance, const std::string& path) {
    const std::string scheme = "mongoFS://oplog/";
    EXPECT_EQ(path.compare(0, scheme.size(), scheme), 0) << path;
    std::string rest = path.substr(scheme.size());
    const auto queue = instance.GetOplogQueueByPath(rest);
    return queue->GetFsOperations()->OpenFile4Read(rest);
}

std::string ReadAll(const fslib::file_rstream_ptr_t& stream, std::size_t step) {
    std::string content;
    std::string buffer(step, '\0');
    for (std::size_t got; (got = stream->Read(buffer.data(), buffer.size())) != 0;)
        content.append(buffer.data(), got);
    return content;
}

// What one ZuDispatch of a queue command returned: its code and its output, or its record's text.
struct dispatched_t {
    int32_t code = 0;
    std::string text;
};

// A command on the queue ("StopOplogQueue", "GetOplogQueueLastTs", "DestroyOplogQueue"), as the
// host writes it.
dispatched_t DispatchQueueCommand(CMongoPluginInstance& instance, const char* method,
                                  const guid::guid_t& queueId) {
    const std::string input = testhost::host_args_builder_t().Guid("fileEnumId", queueId.ToString()).Xml();
    char* output = nullptr;
    uint64_t size = 0;
    ZuErrInfo* record = nullptr;
    dispatched_t result;
    result.code = ZuDispatch(instance.ToHandle(), method, input.c_str(), &output, &size, &record);
    if (record != nullptr) {
        result.text = record->message != nullptr ? record->message : "";
        ZuReleaseErrInfo(record);
    }
    if (output != nullptr) {
        result.text = output;
        ZuReleaseString(output);
    }
    return result;
}

// The first thread that reaches the gate waits there until the test opens it; every later one
// passes. Any thread.
class one_shot_gate_t {
public:
    void operator()() {
        std::unique_lock lock(m_mutex);
        if (m_used) return;
        m_used = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool AwaitReached() {
        return threads_testing::Await([&] {
            const std::lock_guard lock(m_mutex);
            return m_used;
        });
    }
    void Open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_used = false;  // guarded by m_mutex
    bool m_open = false;  // guarded by m_mutex
};

// From its making on, the server holds every getMore for good, so that the queue's entries after
// the first batch never come; on every way out the server lets go and drops the connections, which
// fails the held read as the socket timeout would, so that nothing waits for it.
class held_get_mores_t {
public:
    explicit held_get_mores_t(testsupport::MongoTestServer& server) : m_server(server) {
        testsupport::MongoFault hold;
        hold.command = "getMore";
        hold.action = "delay";
        hold.delayMs = 24 * 3600 * 1000;
        hold.times = -1;
        m_server.InjectFault(hold);
    }
    ~held_get_mores_t() { LetGo(); }
    void LetGo() {
        m_server.ClearFaults();
        m_server.DropConnections();
    }
    held_get_mores_t(const held_get_mores_t&) = delete;
    held_get_mores_t& operator=(const held_get_mores_t&) = delete;
    // Returns once the producer has sent its first getMore: it copied the whole first batch.
    bool AwaitHeldRead() {
        return threads_testing::Await([&] { return !m_server.Commands("getMore").empty(); });
    }

private:
    testsupport::MongoTestServer& m_server;
};

class FileEnumExportsTest : public ::testing::Test {
protected:
    FileEnumExportsTest() { RegisterThroughTheExports(); }

    void RegisterThroughTheExports() {
        ZuErrInfo* record = nullptr;
        ZuRegisterAddFileEnumCallback(rig.instance->ToHandle(), rig.callbacks.AddRecord(), &record);
        ZuRegisterRemoveFileEnumCallback(rig.instance->ToHandle(), rig.callbacks.RemoveRecord(), &record);
        EXPECT_EQ(record, nullptr);
    }

    // A queue over the server's entries 0 to 9 (300 bytes each); with chunks of at least 1000
    // bytes: chunks of 4, 4 and 2 entries.
    ZuFileEnumHandle CreateQueue(const std::string& prefix = "oplog_") {
        const SCreateQueueResult result = rig.CreateQueue(0, 9, 1000, prefix);
        EXPECT_EQ(result.resultCode, 0) << result.errMsg;
        queueId = result.fileEnumId;
        return rig.HandleOf(queueId);
    }

    // A queue from entry 0 on whose range reaches far past the server's entries, so that the
    // producer asks for more after the first batch (all 10 entries).
    ZuFileEnumHandle CreateQueueBeyondTheEntries(uint64_t chunkSize) {
        const SCreateQueueResult result = rig.CreateQueue(0, 1000000, chunkSize, "oplog_");
        EXPECT_EQ(result.resultCode, 0) << result.errMsg;
        queueId = result.fileEnumId;
        return rig.HandleOf(queueId);
    }

    std::string PathOf(const std::string& fileName) const {
        return "mongoFS://oplog/" + queueId.ToUnbracedString() + "/" + fileName;
    }

    instance_rig_t rig;
    guid::guid_t queueId;
};

// ---- Paths and reading

struct SequenceCase {
    const char* name;
    std::string prefix;
    std::size_t readStep;
    friend std::ostream& operator<<(std::ostream& out, const SequenceCase& c) { return out << c.name; }
};

class ExportPathSequence : public FileEnumExportsTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ExportPathSequence, EveryChunkOnceInOrderThenEmptyTexts) {
    const SequenceCase& c = GetParam();
    const ZuFileEnumHandle hfe = CreateQueue(c.prefix);
    const auto queue = rig.instance->GetOplogQueue(queueId);
    EXPECT_EQ(queue->GetLastTimestamp(), 0u);

    std::vector<std::string> paths;
    std::string content;
    std::vector<uint64_t> lastTimestamps;
    Bounded([&] {
        for (next_path_t next = NextPath(hfe); !next.failed && !next.path.empty(); next = NextPath(hfe)) {
            EXPECT_EQ(next.size, next.path.size());
            paths.push_back(next.path);
            lastTimestamps.push_back(queue->GetLastTimestamp());
            const fslib::file_rstream_ptr_t stream = OpenPath(*rig.instance, next.path);
            EXPECT_EQ(stream->GetPath(), next.path.substr(PathOf("").size()));
            const uint64_t size = stream->GetFileSize();
            const std::string bytes = ReadAll(stream, c.readStep);
            EXPECT_EQ(bytes.size(), size);
            content += bytes;
        }
        return 0;
    });
    EXPECT_THAT(paths, ElementsAre(PathOf(c.prefix + "0.bson"), PathOf(c.prefix + "1.bson"),
                                   PathOf(c.prefix + "2.bson")));
    EXPECT_EQ(lastTimestamps, (std::vector<uint64_t>{EntryTs(3), EntryTs(7), EntryTs(9)}));
    EXPECT_EQ(content, rig.server.OplogBytes(0, 10));
    // The end: a new empty text of length 0, every time.
    for (int call = 0; call < 2; ++call) {
        const next_path_t end = NextPath(hfe);
        EXPECT_FALSE(end.failed) << end.path;
        EXPECT_EQ(end.path, "");
        EXPECT_EQ(end.size, 0u);
    }
    // The files handed out are those "StopOplogQueue" reports.
    const std::vector<SResultFileInfo> files = rig.instance->StopOplogQueue(queueId);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].Name, c.prefix + "2.bson");
    EXPECT_EQ(files[2].ChunkStats.Size, 600u);
    EXPECT_TRUE(rig.instance->IsQueueRegistered(queueId));
    EXPECT_THAT(rig.HostLog(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Exports, ExportPathSequence,
                         ::testing::Values(SequenceCase{"Prefix", "oplog_", 4096},
                                           SequenceCase{"EmptyPrefix", "", 333},
                                           SequenceCase{"PrefixHoldingSlashes", "db/run 1/", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Protocol misuse

TEST_F(FileEnumExportsTest, NextPathBeforeTheChunkIsReadFailsThenGoesOn) {
    const ZuFileEnumHandle hfe = CreateQueue();
    ASSERT_EQ(Bounded([&] { return NextPath(hfe); }).path, PathOf("oplog_0.bson"));
    const fslib::file_rstream_ptr_t stream = OpenPath(*rig.instance, PathOf("oplog_0.bson"));
    std::string bytes(1190, '\0');
    ASSERT_EQ(stream->Read(bytes.data(), bytes.size()), 1190u);

    const next_path_t early = NextPath(hfe);
    EXPECT_TRUE(early.failed);
    EXPECT_THAT(early.path, HasSubstr("Previous chunk was not yet consumed fully."));
    // Logged once, with the record's text.
    EXPECT_EQ(early.path,
              "COplogFileEnum: failed to get next path. Previous chunk was not yet consumed fully.");
    EXPECT_THAT(rig.HostLog(), ElementsAre(log_line_t{0, "ZuFEFindNextPath failed " + early.path}));

    // A read asking for more than the rest gets the rest; reads past the end get nothing and
    // leave the next chunk's bytes alone.
    bytes.resize(1200);
    ASSERT_EQ(stream->Read(bytes.data() + 1190, 100), 10u);
    EXPECT_EQ(bytes, rig.server.OplogBytes(0, 4));
    char past[64];
    EXPECT_EQ(stream->Read(past, sizeof(past)), 0u);
    EXPECT_EQ(stream->Read(past, sizeof(past)), 0u);
    EXPECT_EQ(Bounded([&] { return NextPath(hfe); }).path, PathOf("oplog_1.bson"));
    // The chunk named before is gone.
    try {
        OpenPath(*rig.instance, PathOf("oplog_0.bson"));
        ADD_FAILURE() << "a stale chunk opened";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "File not found on path: [oplog_0.bson]");
    }
    EXPECT_EQ(ReadAll(OpenPath(*rig.instance, PathOf("oplog_1.bson")), 100), rig.server.OplogBytes(4, 4));
}

// ---- Refused arguments on live queues

// A refused call changes nothing: the earlier add record stays registered, the enumeration does
// not advance, and a release without a record slot releases nothing.
TEST_F(FileEnumExportsTest, RefusedCallsChangeNothing) {
    ZuErrInfo* record = nullptr;
    ZuRegisterAddFileEnumCallback(rig.instance->ToHandle(), nullptr, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->message, "ZuRegisterAddFileEnumCallback: pAddCallback argument is not initialized");
    ZuReleaseErrInfo(record);
    const ZuFileEnumHandle hfe = CreateQueue();
    ASSERT_EQ(rig.callbacks.Added().size(), 1u);

    record = nullptr;
    EXPECT_EQ(ZuFEFindNextPath(hfe, nullptr, &record), nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->message, "ZuFEFindNextPath: pResultSize argument is not initialized");
    ZuReleaseErrInfo(record);
    EXPECT_EQ(Bounded([&] { return NextPath(hfe); }).path, PathOf("oplog_0.bson"));

    ZuFERelease(hfe, nullptr);
    EXPECT_TRUE(CFileEnumHandle::IsLive(hfe));
    EXPECT_EQ(rig.instance->GetOplogQueue(queueId)->GetLastTimestamp(), EntryTs(3));
    EXPECT_EQ(ReadAll(OpenPath(*rig.instance, PathOf("oplog_0.bson")), 4096), rig.server.OplogBytes(0, 4));
}

// ---- The producer's failure

// The server fails the cursor after its first batch: the chunks completed before are handed out,
// then every call fails with the server's text; an empty text would tell the host that the backup
// was complete.
TEST_F(FileEnumExportsTest, ProducerFailureReachesTheHostAfterTheChunksBeforeIt) {
    testsupport::MongoFault fault;
    fault.command = "getMore";
    fault.message = "oplog cursor lost";
    fault.times = -1;
    rig.server.InjectFault(fault);
    // A range that ends after the last entry, so that the producer asks for more.
    const SCreateQueueResult result = rig.CreateQueue(0, 20, 1000, "oplog_");
    ASSERT_EQ(result.resultCode, 0) << result.errMsg;
    queueId = result.fileEnumId;
    const ZuFileEnumHandle hfe = rig.HandleOf(queueId);
    for (const char* name : {"oplog_0.bson", "oplog_1.bson"}) {
        EXPECT_EQ(Bounded([&] { return NextPath(hfe); }).path, PathOf(name));
        ReadAll(OpenPath(*rig.instance, PathOf(name)), 4096);
    }
    for (int call = 0; call < 2; ++call) {
        const next_path_t failure = Bounded([&] { return NextPath(hfe); });
        EXPECT_TRUE(failure.failed);
        EXPECT_THAT(failure.path, HasSubstr("oplog cursor lost"));
    }
    // One line for each failed call.
    const std::vector<log_line_t> log = rig.HostLog();
    ASSERT_EQ(log.size(), 2u);
    for (const log_line_t& line : log) {
        EXPECT_EQ(line.level, 0);
        EXPECT_THAT(line.text, ::testing::StartsWith(
                                   "ZuFEFindNextPath failed COplogFileEnum: failed to get next path. "));
        EXPECT_THAT(line.text, HasSubstr("oplog cursor lost"));
    }
}

// ---- Another thread

// The host asks for the next path while the producer still waits on the server; "StopOplogQueue"
// from another thread ends that call. The producer publishes its open chunk when it stops, and
// the waiting call may take it first; the stop then reports it. The chunk holds the whole entries
// the producer had read when the stop came, which depends on how fast the server answered.
TEST_F(FileEnumExportsTest, StopFromAnotherThreadEndsAWaitingCall) {
    backup::SOplogBackupSettings settings;  // the production waits
    rig.instance->SetQueueSettings(settings);
    const SCreateQueueResult result = rig.CreateQueue(0, 9, 1 << 16, "oplog_");
    ASSERT_EQ(result.resultCode, 0) << result.errMsg;
    queueId = result.fileEnumId;
    const ZuFileEnumHandle hfe = rig.HandleOf(queueId);

    std::atomic<bool> entered{false};
    auto waiting = std::async(std::launch::async, [&] {
        entered = true;
        return NextPath(hfe);
    });
    ASSERT_TRUE(threads_testing::AwaitFlag(entered));
    const std::vector<SResultFileInfo> files = Bounded([&] { return rig.instance->StopOplogQueue(queueId); });
    const next_path_t handedOut = Bounded([&] { return waiting.get(); });
    EXPECT_FALSE(handedOut.failed) << handedOut.path;
    if (handedOut.path.empty()) {
        EXPECT_THAT(files, IsEmpty());
    } else {
        EXPECT_EQ(handedOut.path, PathOf("oplog_0.bson"));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_GT(files[0].ChunkStats.Size, 0u);
        EXPECT_LE(files[0].ChunkStats.Size, 3000u);
        EXPECT_EQ(files[0].ChunkStats.Size % 300, 0u);
    }
    EXPECT_EQ(NextPath(hfe).path, "");
}

// The host releases the handle while another of its threads waits inside ZuFEFindNextPath: the
// waiting call returns (the queue lives until then), and the handle is gone.
TEST_F(FileEnumExportsTest, ReleaseWhileAnotherThreadIsInsideTheCall) {
    // The range reaches far past the server's entries and the server's wait is a minute, so the
    // producer publishes nothing until it is stopped: the call is bound to wait. The consumer's
    // pause holds the call inside until the release is done.
    std::atomic<bool> inside{false};
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    backup::SOplogBackupSettings settings;
    settings.cursorAwaitMs = 60000;
    settings.consumerSleep = [&inside, released](int32_t) {
        inside = true;
        released.wait();
    };
    rig.instance->SetQueueSettings(settings);
    const SCreateQueueResult result = rig.CreateQueue(0, 1000000, 1 << 16, "oplog_");
    ASSERT_EQ(result.resultCode, 0) << result.errMsg;
    const ZuFileEnumHandle hfe = rig.HandleOf(result.fileEnumId);

    auto waiting = std::async(std::launch::async, [&] { return NextPath(hfe); });
    ASSERT_TRUE(threads_testing::AwaitFlag(inside));
    // The call holds its own reference while inside: the host's, the call's and this one.
    EXPECT_GE(rig.instance->GetOplogQueue(result.fileEnumId).use_count(), 3);
    // The release stops the queue, whose producer waits in the server's minute, and waits for
    // that read itself, though the call still holds the queue; each new entry ends one such wait.
    auto releasing = std::async(std::launch::async, [&] { return rig.ReleaseHandle(hfe); });
    const std::string releaseFailure = Bounded([&] {
        std::size_t answered = 0;
        while (releasing.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            const std::size_t getMores = rig.server.Commands("getMore").size();
            if (getMores <= answered) continue;
            answered = getMores;
            testsupport::OplogGeneration one;
            one.count = 1;
            rig.server.AppendOplog(one);
        }
        return releasing.get();
    });
    EXPECT_EQ(releaseFailure, "");
    EXPECT_FALSE(CFileEnumHandle::IsLive(hfe));
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 0);
    go.set_value();
    const next_path_t ended = Bounded([&] { return waiting.get(); });
    EXPECT_FALSE(ended.failed) << ended.path;
    EXPECT_EQ(ended.path, "");
    EXPECT_TRUE(NextPath(hfe).failed);
}

// The same on a queue whose source never ends by itself: the release ends the waiting call's wait
// at once and stops the queue, whose producer is inside a read; the release joins the producer
// once the source returns, and whichever of the two threads lets go of the enumerator last frees
// it.
TEST(FileEnumExportsOnAHeldQueue, ReleaseWhileAnotherThreadIsInsideTheCall) {
    testing::oplog_enum_rig_t rig;
    rig.feed->hold = true;
    rig.Start(testing::MakeOplogDocuments({60}), 1000, 100);
    const ZuFileEnumHandle hfe = CFileEnumHandle::Create(rig.enumerator);
    rig.enumerator.reset();  // the host's handle is the only owner

    std::atomic<bool> entered{false};
    auto waiting = std::async(std::launch::async, [&] {
        entered = true;
        return NextPath(hfe);
    });
    ASSERT_TRUE(threads_testing::AwaitFlag(entered));
    ASSERT_TRUE(threads_testing::Await([&] { return rig.feed->IsWaiting(); }));
    // Inside: the handle's reference, the call's and this one.
    ASSERT_TRUE(threads_testing::Await([&] { return CFileEnumHandle::Lock(hfe).use_count() >= 3; }));
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 1);

    auto releasing = std::async(std::launch::async, [&] {
        ZuErrInfo* record = nullptr;
        ZuFERelease(hfe, &record);
        return record;
    });
    const bool released = threads_testing::Await([&] { return !CFileEnumHandle::IsLive(hfe); });
    const bool stopping = threads_testing::Await([&] { return rig.queue->IsStopped(); });
    rig.feed->Finish();
    EXPECT_TRUE(released);
    EXPECT_TRUE(stopping);
    EXPECT_EQ(Bounded([&] { return releasing.get(); }), nullptr);
    const next_path_t ended = Bounded([&] { return waiting.get(); });
    EXPECT_FALSE(ended.failed) << ended.path;
    EXPECT_EQ(ended.path, "");
    EXPECT_TRUE(NextPath(hfe).failed);
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 0);
}

// ---- A stop that comes between the reader's look and its check of the stop

// The files a "StopOplogQueue" output lists, as the host reads them.
std::vector<testhost::result_file_info_t> StatsOf(const dispatched_t& stop) {
    std::vector<testhost::result_file_info_t> files;
    const testhost::host_args_t output = testhost::ParseHostArgs(stop.text);
    for (const std::string& xml : testhost::ArgValues(output, "Stats"))
        files.push_back(testhost::ParseResultFileInfo(xml));
    return files;
}

// The reader has looked for a file and found none; before it looks whether the queue was stopped,
// a stop publishes the entries fetched so far as the last file and ends the waits (the server
// holds the queue's read, so that file is the only one). Held in that window by the seam, the
// reader still hands out that file, which the stop lists, instead of an empty text that would
// leave it unnamed.
TEST_F(FileEnumExportsTest, AStopBetweenTheReadersLookAndItsCheckStillHandsOutTheLastFile) {
    held_get_mores_t held(rig.server);
    const auto gate = std::make_shared<one_shot_gate_t>();
    backup::SOplogBackupSettings settings = testing::FastQueueSettings();
    settings.consumerFoundNone = [gate] { (*gate)(); };
    rig.instance->SetQueueSettings(settings);
    const ZuFileEnumHandle hfe = CreateQueueBeyondTheEntries(1 << 16);
    ASSERT_TRUE(held.AwaitHeldRead());
    const auto queue = rig.instance->GetOplogQueue(queueId);

    auto reader = std::async(std::launch::async, [&] { return NextPath(hfe); });
    ASSERT_TRUE(gate->AwaitReached());
    auto stopping = std::async(
        std::launch::async, [&] { return DispatchQueueCommand(*rig.instance, "StopOplogQueue", queueId); });
    // The stop has published the last file and ended the waits; it now waits for the reader.
    ASSERT_TRUE(threads_testing::Await([&] { return queue->IsStopped(); }));
    gate->Open();

    const next_path_t handedOut = Bounded([&] { return reader.get(); });
    const dispatched_t stop = Bounded([&] { return stopping.get(); });
    ASSERT_FALSE(handedOut.failed) << handedOut.path;
    EXPECT_EQ(handedOut.path, PathOf("oplog_0.bson"));
    ASSERT_EQ(stop.code, 0) << stop.text;
    EXPECT_THAT(StatsOf(stop),
                ElementsAre(testhost::result_file_info_t{"oplog_0.bson", 0, 3000, EntryTs(0), EntryTs(9)}));
    EXPECT_EQ(ReadAll(OpenPath(*rig.instance, handedOut.path), 4096), rig.server.OplogBytes(0, 10));
    EXPECT_EQ(queue->GetLastTimestamp(), EntryTs(9));
    EXPECT_EQ(NextPath(hfe).path, "");
    for (const log_line_t& line : rig.HostLog())
        EXPECT_NE(line.level, 0) << line.text;
}

// ---- Calls that begin after the release

struct OverlapCase {
    const char* name;
    const char* method;     // the call that found the queue before the release
    const char* answerKey;  // a key of its output
    friend std::ostream& operator<<(std::ostream& out, const OverlapCase& c) { return out << c.name; }
};

class LateCallsAfterTheRelease : public FileEnumExportsTest,
                                 public ::testing::WithParamInterface<OverlapCase> {};

// A call found the queue before ZuFERelease and holds it (in the lookup seam) across the whole
// release, while the server holds the queue's read. The release waits for that read itself, so no
// producer is left once it returns, whoever still holds the queue; a stop, a last-timestamp call
// and an open that begin afterwards fail as for an unknown queue; the overlapping call then
// answers from the queue.
TEST_P(LateCallsAfterTheRelease, FailBesideACallThatStillHoldsTheQueue) {
    held_get_mores_t held(rig.server);
    const ZuFileEnumHandle hfe = CreateQueueBeyondTheEntries(1 << 16);
    ASSERT_TRUE(held.AwaitHeldRead());
    const auto gate = std::make_shared<one_shot_gate_t>();
    rig.instance->SetLookupSeam([gate](const guid::guid_t&) { (*gate)(); });
    auto overlapping = std::async(
        std::launch::async, [&] { return DispatchQueueCommand(*rig.instance, GetParam().method, queueId); });
    ASSERT_TRUE(gate->AwaitReached());

    auto releasing = std::async(std::launch::async, [&] { return rig.ReleaseHandle(hfe); });
    ASSERT_TRUE(threads_testing::Await([&] { return !CFileEnumHandle::IsLive(hfe); }));
    // The held read fails as on a socket timeout; only then does the release return.
    held.LetGo();
    EXPECT_EQ(Bounded([&] { return releasing.get(); }), "");
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 0);

    for (const char* late : {"StopOplogQueue", "GetOplogQueueLastTs"}) {
        SCOPED_TRACE(late);
        const dispatched_t result = DispatchQueueCommand(*rig.instance, late, queueId);
        EXPECT_EQ(result.code, -1);
        EXPECT_THAT(result.text, HasSubstr("_Map_base::at"));
    }
    std::string path = queueId.ToString() + "/oplog_0.bson";
    EXPECT_THROW(rig.instance->GetOplogQueueByPath(path), std::exception);

    gate->Open();
    const dispatched_t answered = Bounded([&] { return overlapping.get(); });
    EXPECT_EQ(answered.code, 0) << answered.text;
    EXPECT_EQ(testhost::ParseHostArgs(answered.text).count(GetParam().answerKey), 1u) << answered.text;
}

INSTANTIATE_TEST_SUITE_P(Exports, LateCallsAfterTheRelease,
                         ::testing::Values(OverlapCase{"OverlappingStop", "StopOplogQueue", "Stats"},
                                           OverlapCase{"OverlappingLastTimestamp", "GetOplogQueueLastTs",
                                                       "tLastSeconds"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The orders in which the host may end a queue

// "DestroyOplogQueue" first: the host's handle still owns the queue and its open file, which reads
// on; the queue names no further file (none could be opened), though more are ready. After the
// release, the file handle the host kept refuses to read instead of touching the freed rings.
TEST_F(FileEnumExportsTest, DestroyThenRelease) {
    const ZuFileEnumHandle hfe = CreateQueue();
    ASSERT_EQ(Bounded([&] { return NextPath(hfe); }).path, PathOf("oplog_0.bson"));
    const fslib::file_rstream_ptr_t stream = OpenPath(*rig.instance, PathOf("oplog_0.bson"));
    std::string bytes(1000, '\0');
    ASSERT_EQ(stream->Read(bytes.data(), 100), 100u);
    rig.instance->DestroyOplogQueue(queueId);
    EXPECT_FALSE(rig.instance->IsQueueRegistered(queueId));
    ASSERT_EQ(stream->Read(bytes.data() + 100, 900), 900u);
    EXPECT_EQ(bytes, rig.server.OplogBytes(0, 4).substr(0, 1000));
    // Also with the file not yet read to its end: the end of the queue, not a failure.
    for (int call = 0; call < 2; ++call) {
        const next_path_t end = NextPath(hfe);
        EXPECT_FALSE(end.failed) << end.path;
        EXPECT_EQ(end.path, "");
    }

    EXPECT_EQ(rig.ReleaseHandle(hfe), "");
    char byte = 0;
    try {
        stream->Read(&byte, 1);
        ADD_FAILURE() << "read a released queue";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "COplogFileStream: Failed to read [oplog_0.bson]: its oplog backup queue was released.");
    }
    EXPECT_EQ(rig.callbacks.Removed().size(), 1u);
    EXPECT_THAT(rig.HostLog(), IsEmpty());
}

// The ends after which neither a stop nor an open reaches the queue any more, while a reader waits
// for its next file and the server holds the queue's read for good (a tailing queue): the waiting
// ZuFEFindNextPath returns the empty text, and so does every later call, at once; the file that
// was handed out last stays the last, and ZuFERelease then ends the queue.
struct EndCase {
    const char* name;
    std::function<void(instance_rig_t&, const guid::guid_t&)> end;
    friend std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }
};

class EndsThatNoStopReaches : public FileEnumExportsTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndsThatNoStopReaches, EndAWaitingReader) {
    held_get_mores_t held(rig.server);
    auto looked = std::make_shared<std::atomic<bool>>(false);
    backup::SOplogBackupSettings settings = testing::FastQueueSettings();
    settings.consumerFoundNone = [looked] { *looked = true; };
    rig.instance->SetQueueSettings(settings);
    // Chunks of 4 entries: two complete ones, and entries 8 and 9 in the open chunk.
    const ZuFileEnumHandle hfe = CreateQueueBeyondTheEntries(1000);
    for (const char* name : {"oplog_0.bson", "oplog_1.bson"}) {
        ASSERT_EQ(Bounded([&] { return NextPath(hfe); }).path, PathOf(name));
        ReadAll(OpenPath(*rig.instance, PathOf(name)), 4096);
    }
    ASSERT_TRUE(held.AwaitHeldRead());
    *looked = false;
    auto waiting = std::async(std::launch::async, [&] { return NextPath(hfe); });
    ASSERT_TRUE(threads_testing::AwaitFlag(*looked));

    GetParam().end(rig, queueId);
    const next_path_t ended = Bounded([&] { return waiting.get(); });
    EXPECT_FALSE(ended.failed) << ended.path;
    EXPECT_EQ(ended.path, "");
    const next_path_t later = NextPath(hfe);
    EXPECT_FALSE(later.failed) << later.path;
    EXPECT_EQ(later.path, "");
    const auto* queue = dynamic_cast<const COplogFileEnum*>(CFileEnumHandle::Lock(hfe).get());
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->GetLastTimestamp(), EntryTs(7));
    EXPECT_THAT(rig.HostLog(), ::testing::Each(::testing::Field(&log_line_t::level, ::testing::Ne(0))));

    held.LetGo();
    EXPECT_EQ(rig.ReleaseHandle(hfe), "");
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 0);
}

INSTANTIATE_TEST_SUITE_P(Exports, EndsThatNoStopReaches,
                         ::testing::Values(EndCase{"DestroyOplogQueue",
                                                   [](instance_rig_t& rig, const guid::guid_t& id) {
                                                       const dispatched_t destroyed = DispatchQueueCommand(
                                                           *rig.instance, "DestroyOplogQueue", id);
                                                       EXPECT_EQ(destroyed.code, 0) << destroyed.text;
                                                   }},
                                           EndCase{"ZuReleasePlugin",
                                                   [](instance_rig_t& rig, const guid::guid_t&) {
                                                       ZuReleasePlugin(rig.instance.release()->ToHandle());
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ZuFERelease first: the registry forgets the queue, and "DestroyOplogQueue" still tells the host.
TEST_F(FileEnumExportsTest, ReleaseThenDestroy) {
    const ZuFileEnumHandle hfe = CreateQueue();
    ASSERT_EQ(Bounded([&] { return NextPath(hfe); }).path, PathOf("oplog_0.bson"));
    EXPECT_EQ(rig.ReleaseHandle(hfe), "");
    EXPECT_THROW(rig.instance->GetOplogQueue(queueId), std::exception);
    rig.instance->DestroyOplogQueue(queueId);
    ASSERT_EQ(rig.callbacks.Removed().size(), 1u);
    EXPECT_EQ(testhost::GuidBytesToText(rig.callbacks.Removed()[0]), queueId.ToUnbracedString());
    EXPECT_FALSE(rig.instance->IsQueueRegistered(queueId));
}

// ZuReleasePlugin while queues live: the host's handles keep them and end them later; the file
// already open reads on, but no further file is named, since none could be opened any more.
TEST_F(FileEnumExportsTest, ReleaseOfThePluginWithLiveQueues) {
    const ZuFileEnumHandle first = CreateQueue("a_");
    ASSERT_EQ(Bounded([&] { return NextPath(first); }).path, PathOf("a_0.bson"));
    const fslib::file_rstream_ptr_t stream = OpenPath(*rig.instance, PathOf("a_0.bson"));
    const ZuFileEnumHandle second = CreateQueue("b_");
    ZuReleasePlugin(rig.instance.release()->ToHandle());

    EXPECT_EQ(ReadAll(stream, 4096), rig.server.OplogBytes(0, 4));
    for (const ZuFileEnumHandle hfe : {first, second}) {
        const next_path_t end = NextPath(hfe);
        EXPECT_FALSE(end.failed) << end.path;
        EXPECT_EQ(end.path, "");
    }
    EXPECT_EQ(rig.ReleaseHandle(first), "");
    EXPECT_EQ(rig.ReleaseHandle(second), "");
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 0);
}

}  // namespace
}  // namespace mongo
