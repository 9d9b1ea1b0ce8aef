// The calls that zu_plugin_api.h lets a host make at the same time, made at the same time from
// threads of the host: separate instances doing everything at once; on one instance the reading
// calls beside the changes (connections added and removed, queues created and destroyed while
// other queues' files are opened and read); stops from other threads, one or several at once,
// also while the server never answers the queue's read; and a queue's own calls beside a change
// of the queue list. The ThreadSanitizer configuration runs these too, and there they fail on any
// data race behind the calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/acceptance/acceptance_fixture.h"
#include "tests/host/plugin_test_support.h"
#include "threads/testing/await.h"

namespace acceptance {
namespace {

using testhost::created_queue_t;
using testhost::memory_sink_t;
using testhost::queue_options_t;
using testhost::result_file_info_t;

// Runs the body on a new thread and keeps what it threw, for the test's thread to rethrow.
class host_thread_t {
public:
    template <class Body>
    explicit host_thread_t(Body body)
        : m_thread([this, body]() mutable {
              try {
                  body();
              } catch (...) {
                  m_failure = std::current_exception();
              }
          }) {}
    ~host_thread_t() {
        if (m_thread.joinable()) m_thread.join();
    }
    host_thread_t(const host_thread_t&) = delete;
    host_thread_t& operator=(const host_thread_t&) = delete;

    // Waits for the thread and rethrows its failure.
    void Join() {
        m_thread.join();
        if (m_failure) std::rethrow_exception(m_failure);
    }

private:
    std::exception_ptr m_failure;  // written by the thread, read after the join
    std::thread m_thread;
};

// Runs the action when it goes, on every way out of its scope: a latch that another thread waits
// for is counted down even when the steps before it fail.
template <class Action>
class on_exit_t {
public:
    explicit on_exit_t(Action action) : m_action(std::move(action)) {}
    ~on_exit_t() { m_action(); }
    on_exit_t(const on_exit_t&) = delete;
    on_exit_t& operator=(const on_exit_t&) = delete;

private:
    Action m_action;
};

// A thread of the host that runs the body and counts `running` down on every way out of it.
template <class Body>
std::unique_ptr<host_thread_t> CountedThread(std::atomic<int>& running, Body body) {
    return std::make_unique<host_thread_t>([&running, body]() mutable {
        const on_exit_t leave([&] { --running; });
        body();
    });
}

// A range read in small chunks through a small buffer, so that a queue hands out many files and
// its producer waits for the reader.
queue_options_t SmallChunks(uint64_t start, uint64_t end, const std::string& prefix) {
    queue_options_t queue;
    queue.start = start;
    queue.end = end;
    queue.chunkMinSize = 64 << 10;
    queue.bufferSize = 1 << 20;
    queue.prefix = prefix;
    return queue;
}

// The names and sizes of the files a reader got, as "StopOplogQueue" lists them.
std::vector<std::pair<std::string, uint64_t>> FilesRead(const memory_sink_t& sink) {
    std::vector<std::pair<std::string, uint64_t>> files;
    for (const auto& [file, bytes] : sink.Files())
        files.emplace_back(file.name, bytes.size());
    return files;
}
std::vector<std::pair<std::string, uint64_t>> FilesListed(const std::vector<result_file_info_t>& stats) {
    std::vector<std::pair<std::string, uint64_t>> files;
    for (const result_file_info_t& file : stats)
        files.emplace_back(file.name, file.size);
    return files;
}

class ParallelCalls : public AcceptanceTest {
protected:
    // A queue over the range on the connection, created on the test's thread.
    created_queue_t Create(const std::string& connectionId, const queue_options_t& queue) {
        created_queue_t created = m_commands.CreateOplogQueue(connectionId, queue);
        EXPECT_EQ(created.resultCode, 0u) << created.errMsg;
        return created;
    }
    // Stops, destroys and releases the queue.
    void End(const created_queue_t& queue) {
        m_commands.StopOplogQueue(queue.fileEnumId);
        m_commands.DestroyOplogQueue(queue.fileEnumId);
        m_host.ReleaseFileEnum(queue.hfe);
    }
};

// Two backup streams, each with an instance of its own on a thread of its own, from ZuInitPlugin
// to ZuReleasePlugin: the calls that touch process-wide state (the log slot, the configuration,
// the temporary folder of the certificate files) come while the other stream works.
TEST_F(ParallelCalls, SeparateInstancesRunWholeStreamsAtOnce) {
    auto& server = StartServer(MixedOplog(300), /*tls=*/true);
    const auto all = server.Oplog();

    // Both ZuInitPlugin calls load the configuration, and each stream reloads it; only root can
    // make a file the plug-in accepts.
    std::optional<plugintest::scoped_env_t> configVariable;
    std::string config;
    if (plugintest::IsRoot()) {
        config = plugintest::InstallFile(
            m_dir, "streams.conf", "processingBufferSizeMult=4\ntempDir=" + (m_dir / "plugin-tmp") + "\n");
        configVariable.emplace("ZU_MONGOPLG_CONFIG", config);
    }

    struct stream_t {
        testhost::connection_options_t connection;
        queue_options_t queue;
        std::unique_ptr<testhost::plugin_host_t> host;
        memory_sink_t sink;
        testhost::backup_run_result_t run;
    };
    stream_t streams[2];
    // SCRAM and X.509, both over TLS: each connection writes its certificate files.
    streams[0].connection = Connection(/*tls=*/true);
    streams[1].connection = Connection(/*tls=*/true, /*x509=*/true);
    streams[0].queue = SmallChunks(all.front().ts, all[all.size() * 2 / 3].ts, "first_");
    streams[1].queue = SmallChunks(all[all.size() / 3].ts, all.back().ts, "second_");
    // The buffer the plug-in sizes from the server and the configured multiplier.
    streams[1].queue.bufferSize = 0;
    // Made here: a host object clears the shared log recorder when it is made.
    for (stream_t& stream : streams)
        stream.host = std::make_unique<testhost::plugin_host_t>();

    std::latch start(2);
    auto runStream = [&](stream_t& stream) {
        start.arrive_and_wait();
        testhost::plugin_host_t& host = *stream.host;
        host.Init();
        EXPECT_EQ(host.GetPluginVersion().text, "0.99");
        EXPECT_EQ(host.GetPluginClassName().text, "ZuMongoPlugin");
        if (!config.empty()) {
            EXPECT_TRUE(testhost::oplog_commands_t(host).TryReloadConfig(config));
        }
        stream.run = testhost::RunOplogBackup(host, stream.connection, stream.queue, stream.sink);
        host.Release();
    };
    host_thread_t first([&] { runStream(streams[0]); });
    host_thread_t second([&] { runStream(streams[1]); });
    first.Join();
    second.Join();

    for (const stream_t& stream : streams) {
        SCOPED_TRACE(stream.queue.prefix);
        EXPECT_EQ(stream.sink.Concatenated(),
                  Concatenate(EntriesInRange(all, stream.queue.start, stream.queue.end)));
        EXPECT_EQ(FilesListed(stream.run.stats), FilesRead(stream.sink));
        EXPECT_EQ(stream.run.lastTs, stream.queue.end);
    }
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 0);
    for (const testhost::log_line_t& line : m_host.LogLines())
        EXPECT_NE(line.level, 0) << line.text;
}

// One instance: three queues on two connections, each read to its end, stopped and released by a
// thread of its own through one shared file-system handle, while another thread asks for the
// queues' progress, the version, the class name and the path prefix, makes file-system handles of
// its own and reloads the configuration, and the test's thread adds and removes connections.
TEST_F(ParallelCalls, OneInstanceServesReadingCallsAtOnceBesideConnectionChanges) {
    auto& server = StartServer(MixedOplog(300));
    const auto all = server.Oplog();
    const std::string firstConnection = m_commands.AddConnection(Connection());
    const std::string secondConnection = m_commands.AddConnection(Connection());
    const queue_options_t ranges[3] = {
        SmallChunks(all.front().ts, all[all.size() / 2].ts, "a_"),
        SmallChunks(all[all.size() / 4].ts, all.back().ts, "b_"),
        SmallChunks(all.front().ts, all.back().ts, "c_"),
    };
    const created_queue_t queues[3] = {Create(firstConnection, ranges[0]), Create(firstConnection, ranges[1]),
                                       Create(secondConnection, ranges[2])};
    ZuFsHandle fs = m_host.CreateFsOperations();

    struct reader_t {
        memory_sink_t sink;
        std::vector<result_file_info_t> stats;
        uint64_t lastTs = 0;
        std::atomic<bool> done{false};  // set before the queue is stopped and released
    };
    reader_t readers[3];
    std::atomic<int> reading{3};
    std::vector<std::unique_ptr<host_thread_t>> threads;
    for (int i = 0; i < 3; ++i) {
        threads.push_back(CountedThread(reading, [&, i] {
            reader_t& reader = readers[i];
            testhost::queue_reader_t(m_host, fs, 16 << 10).ReadAll(queues[i].hfe, reader.sink);
            reader.done = true;
            reader.stats = m_commands.StopOplogQueue(queues[i].fileEnumId);
            reader.lastTs = m_commands.GetOplogQueueLastTs(queues[i].fileEnumId);
            m_host.ReleaseFileEnum(queues[i].hfe);
        }));
    }
    threads.push_back(std::make_unique<host_thread_t>([&] {
        uint64_t last[3] = {};
        do {
            for (int i = 0; i < 3; ++i) {
                try {
                    const uint64_t ts = m_commands.GetOplogQueueLastTs(queues[i].fileEnumId);
                    EXPECT_GE(ts, last[i]);
                    last[i] = ts;
                } catch (const testhost::call_error_t&) {
                    // Only a queue that its reader has released is gone.
                    if (!readers[i].done) throw;
                }
            }
            EXPECT_EQ(m_host.GetPluginVersion().text, "0.99");
            EXPECT_EQ(m_host.GetPluginClassName().text, "ZuMongoPlugin");
            EXPECT_EQ(m_host.GetFsPathPrefix(), "mongoFS://");
            m_host.ReleaseFsOperations(m_host.CreateFsOperations());
            // The fixture's configuration file, which only root can make.
            if (plugintest::IsRoot()) {
                EXPECT_TRUE(m_commands.TryReloadConfig(m_dir / "plugin.conf"));
            }
        } while (reading.load() > 0);
    }));
    int rounds = 0;
    while (reading.load() > 0 || rounds < 3) {
        m_commands.RemoveConnection(m_commands.AddConnection(Connection()));
        ++rounds;
    }
    for (auto& thread : threads)
        thread->Join();

    m_host.ReleaseFsOperations(fs);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(ranges[i].prefix);
        EXPECT_EQ(readers[i].sink.Concatenated(),
                  Concatenate(EntriesInRange(all, ranges[i].start, ranges[i].end)));
        EXPECT_EQ(FilesListed(readers[i].stats), FilesRead(readers[i].sink));
        EXPECT_EQ(readers[i].lastTs, ranges[i].end);
        m_commands.DestroyOplogQueue(queues[i].fileEnumId);
    }
    m_commands.RemoveConnection(firstConnection);
    m_commands.RemoveConnection(secondConnection);
}

// A path names its queue through the instance's queue list: two readers open and read their
// queues' files, through one shared file-system handle, while the test's thread creates, destroys
// and releases other queues on the same instance.
TEST_F(ParallelCalls, FilesOpenWhileOtherQueuesComeAndGo) {
    auto& server = StartServer(MixedOplog(300));
    const auto all = server.Oplog();
    const std::string connectionId = m_commands.AddConnection(Connection());
    const queue_options_t ranges[2] = {SmallChunks(all.front().ts, all.back().ts, "a_"),
                                       SmallChunks(all[all.size() / 2].ts, all.back().ts, "b_")};
    const created_queue_t queues[2] = {Create(connectionId, ranges[0]), Create(connectionId, ranges[1])};
    ZuFsHandle fs = m_host.CreateFsOperations();

    memory_sink_t sinks[2];
    std::atomic<int> reading{2};
    std::vector<std::unique_ptr<host_thread_t>> readers;
    for (int i = 0; i < 2; ++i) {
        readers.push_back(CountedThread(reading, [&, i] {
            testhost::queue_reader_t(m_host, fs, 16 << 10).ReadAll(queues[i].hfe, sinks[i]);
        }));
    }
    int rounds = 0;
    while (reading.load() > 0 || rounds < 3) {
        const created_queue_t other =
            Create(connectionId, SmallChunks(all.front().ts, all.back().ts, "other_"));
        m_commands.DestroyOplogQueue(other.fileEnumId);
        m_host.ReleaseFileEnum(other.hfe);
        ++rounds;
    }
    for (auto& readerThread : readers)
        readerThread->Join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(ranges[i].prefix);
        EXPECT_EQ(sinks[i].Concatenated(), Concatenate(EntriesInRange(all, ranges[i].start, ranges[i].end)));
    }
    m_host.ReleaseFsOperations(fs);
    for (const created_queue_t& queue : queues)
        End(queue);
    m_commands.RemoveConnection(connectionId);
}

// "StopOplogQueue" from the test's thread while a reader thread waits for the next file of a
// stalled queue: the wait ends (with the last file, which the stop closed short, when the producer
// held an open one, and then with the empty path), and the statistics list exactly the files the
// reader got.
TEST_F(ParallelCalls, AStopFromAnotherThreadEndsTheReadersWait) {
    auto& server = StartServer(MixedOplog(300));
    const auto all = server.Oplog();
    const std::string connectionId = m_commands.AddConnection(Connection());
    const created_queue_t queue = Create(connectionId, SmallChunks(all.front().ts, all.back().ts, "oplog_"));
    ZuFsHandle fs = m_host.CreateFsOperations();

    std::latch firstFileRead(1);
    memory_sink_t sink;
    host_thread_t reader([&] {
        testhost::queue_reader_t queueReader(m_host, fs, 16 << 10);
        {
            const on_exit_t arrive([&] { firstFileRead.count_down(); });
            if (!queueReader.ReadNext(queue.hfe, sink)) throw std::runtime_error("the queue had no file");
        }
        queueReader.ReadAll(queue.hfe, sink);
    });
    firstFileRead.wait();
    // From now on the server holds every getMore for a while: once the producer has sent one, the
    // reader runs out of ready files and waits in ZuFEFindNextPath, and the stop comes while the
    // producer waits for the server.
    testsupport::MongoFault stall;
    stall.command = "getMore";
    stall.action = "delay";
    stall.delayMs = 2000;
    stall.times = -1;
    server.InjectFault(stall);
    const on_exit_t unstall([&] { server.ClearFaults(); });
    const size_t getMoresBefore = server.Commands("getMore").size();
    ASSERT_TRUE(threads_testing::Await([&] { return server.Commands("getMore").size() > getMoresBefore; }));
    const std::vector<result_file_info_t> stats = m_commands.StopOplogQueue(queue.fileEnumId);
    reader.Join();

    EXPECT_EQ(FilesListed(stats), FilesRead(sink));
    EXPECT_LT(sink.Concatenated().size(), server.OplogBytes().size());
    EXPECT_EQ(sink.Concatenated(), server.OplogBytes().substr(0, sink.Concatenated().size()));
    EXPECT_EQ(m_commands.GetOplogQueueLastTs(queue.fileEnumId), stats.back().endTs);
    m_host.ReleaseFsOperations(fs);
    End(queue);
    m_commands.RemoveConnection(connectionId);
}

// Whether the kernel shows the thread blocked in a wait on a futex: a reader inside
// ZuFEFindNextPath that waits for the next file.
bool WaitsOnFutex(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return file >> number && number == SYS_futex;
}

struct held_read_case_t {
    const char* name;
    int stoppers;
};

void PrintTo(const held_read_case_t& row, std::ostream* out) {
    *out << row.name;
}

class StopsWhileTheServerHoldsAGetMore : public ParallelCalls,
                                         public ::testing::WithParamInterface<held_read_case_t> {};

// The server never answers the queue's first getMore, so every entry it sent sits in the open
// file (the minimum chunk size is larger than the first batch), and the reader waits in
// ZuFEFindNextPath. One stop, or several at once from threads of their own, return while the
// server still holds the getMore; the waiting call returns the file the stop closed short, with
// every entry the server had sent, in order; every stop lists that file; the next call returns the
// empty text; nothing reaches the host as a failure. The server then drops the connection, which
// fails the held read as the socket timeout would, and the release waits for that.
TEST_P(StopsWhileTheServerHoldsAGetMore, HandTheWaitingReaderEveryEntryFetched) {
    auto& server = StartServer(MixedOplog(300));
    const auto all = server.Oplog();
    const std::string connectionId = m_commands.AddConnection(Connection());
    testsupport::MongoFault hold;
    hold.command = "getMore";
    hold.action = "delay";
    hold.delayMs = 24 * 3600 * 1000;  // for good, as far as the test goes
    hold.times = -1;
    server.InjectFault(hold);
    queue_options_t range = SmallChunks(all.front().ts, all.back().ts, "oplog_");
    range.chunkMinSize = 2 << 20;
    range.bufferSize = 4 << 20;
    const created_queue_t queue = Create(connectionId, range);
    ZuFsHandle fs = m_host.CreateFsOperations();

    std::atomic<pid_t> readerTid{0};
    memory_sink_t sink;
    host_thread_t reader([&] {
        readerTid = ::gettid();
        testhost::queue_reader_t(m_host, fs, 16 << 10).ReadAll(queue.hfe, sink);
    });
    // On every way out the server lets go, so that nothing waits for it for good.
    const on_exit_t unhold([&] {
        server.ClearFaults();
        server.DropConnections();
    });
    ASSERT_TRUE(threads_testing::Await([&] { return !server.Commands("getMore").empty(); }));
    ASSERT_TRUE(threads_testing::Await([&] {
        const pid_t tid = readerTid.load();
        return tid != 0 && WaitsOnFutex(tid);
    }));

    const int count = GetParam().stoppers;
    std::latch start(count);
    std::vector<std::vector<result_file_info_t>> stats(count);
    {
        std::vector<std::unique_ptr<host_thread_t>> stoppers;
        for (int i = 0; i < count; ++i)
            stoppers.push_back(std::make_unique<host_thread_t>([&, i] {
                start.arrive_and_wait();
                stats[i] = m_commands.StopOplogQueue(queue.fileEnumId);
            }));
        for (auto& stopper : stoppers)
            stopper->Join();
    }
    reader.Join();

    // The stops did not wait for the server: it still holds the getMore.
    const std::vector<testsupport::MongoCursorInfo> cursors = server.Cursors();
    ASSERT_EQ(cursors.size(), 1u);
    EXPECT_EQ(cursors[0].getMores, 0u);
    const uint64_t sent = cursors[0].returned;
    ASSERT_GT(sent, 0u);
    ASSERT_LT(sent, all.size());
    ASSERT_EQ(sink.Files().size(), 1u);
    const auto first = all.begin();
    EXPECT_EQ(sink.Concatenated(), Concatenate(std::vector<testsupport::MongoOplogEntry>(
                                       first, first + static_cast<std::ptrdiff_t>(sent))));
    for (const auto& listed : stats)
        EXPECT_EQ(FilesListed(listed), FilesRead(sink));
    EXPECT_EQ(m_host.FindNextPath(queue.hfe), "");
    EXPECT_EQ(m_commands.GetOplogQueueLastTs(queue.fileEnumId), all[sent - 1].ts);
    for (const testhost::log_line_t& line : m_host.LogLines())
        EXPECT_NE(line.level, 0) << line.text;

    server.ClearFaults();
    server.DropConnections();
    m_host.ReleaseFsOperations(fs);
    End(queue);
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 0);
    m_commands.RemoveConnection(connectionId);
    EXPECT_THAT(AllLogs(), ::testing::Not(::testing::HasSubstr("Producer thread failed.")));
}

INSTANTIATE_TEST_SUITE_P(Acceptance, StopsWhileTheServerHoldsAGetMore,
                         ::testing::Values(held_read_case_t{"OneStop", 1},
                                           held_read_case_t{"TwoStopsAtOnce", 2},
                                           held_read_case_t{"ThreeStopsAtOnce", 3},
                                           held_read_case_t{"EightStopsAtOnce", 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host whose add callback hands the new queue to a reader thread at once. The callback has the
// queue's handle and GUID, and the reader names, opens and reads the first file and asks for the
// last timestamp while "CreateOplogQueue" is still in the callback (which here waits for the
// reader's first file before it returns).
struct reading_add_callback_t {
    reading_add_callback_t(testhost::plugin_host_t& h, testhost::oplog_commands_t& c, ZuFsHandle f)
        : host(h), commands(c), fs(f) {}

    testhost::plugin_host_t& host;
    testhost::oplog_commands_t& commands;
    ZuFsHandle fs;
    ZuFileEnumHandle hfe = nullptr;
    std::string queueId;
    std::string firstFile;
    std::string failure;
    std::unique_ptr<host_thread_t> reader;

    static void Add(void* ctx, const uint8_t* pGuid, ZuFileEnumHandle hfe, ZuErrInfo** /*ppErrInfo*/) {
        auto& self = *static_cast<reading_add_callback_t*>(ctx);
        testhost::guid_bytes_t guid{};
        std::copy(pGuid, pGuid + guid.size(), guid.begin());
        self.queueId = "{" + testhost::GuidBytesToText(guid) + "}";
        self.hfe = hfe;
        std::latch firstFileRead(1);
        self.reader = std::make_unique<host_thread_t>([&self, &firstFileRead] {
            const on_exit_t arrive([&] { firstFileRead.count_down(); });
            try {
                ZuFileHandle file = self.host.OpenFile4Read(self.fs, self.host.FindNextPath(self.hfe));
                self.firstFile = self.host.FileReadAll(file, 16 << 10);
                self.host.ReleaseFileHandle(file);
                (void)self.commands.GetOplogQueueLastTs(self.queueId);
            } catch (const std::exception& e) {
                self.failure = e.what();
            }
        });
        firstFileRead.wait();
    }
};

TEST_F(ParallelCalls, AReaderThatTheAddCallbackStartsOpensTheFirstFileAtOnce) {
    auto& server = StartServer(MixedOplog(100));
    const auto all = server.Oplog();
    const std::string connectionId = m_commands.AddConnection(Connection());
    reading_add_callback_t reading(m_host, m_commands, m_host.CreateFsOperations());
    const ZuFileEnumCallback add{&reading, {.add = &reading_add_callback_t::Add}};
    m_host.RegisterRemoveFileEnumCallback();
    testhost::err_slot_t slot(m_host.Api());
    m_host.Api().ZuRegisterAddFileEnumCallback(m_host.Handle(), &add, slot.Out());
    ASSERT_TRUE(slot.IsEmpty());

    m_host.Dispatch(
        "CreateOplogQueue",
        testhost::CreateOplogQueueXml(connectionId, SmallChunks(all.front().ts, all.back().ts, "oplog_")));
    ASSERT_TRUE(reading.reader);
    reading.reader->Join();
    m_commands.StopOplogQueue(reading.queueId);
    m_commands.DestroyOplogQueue(reading.queueId);
    m_host.ReleaseFileEnum(reading.hfe);
    m_host.ReleaseFsOperations(reading.fs);

    EXPECT_EQ(reading.failure, "");
    EXPECT_FALSE(reading.firstFile.empty());
    EXPECT_EQ(reading.firstFile, server.OplogBytes().substr(0, reading.firstFile.size()));
    m_commands.RemoveConnection(connectionId);
}

// A queue's own calls (its enumerator handle, an open file) do not touch the instance: one thread
// reads an open file, asks for the next path and releases a spare queue while the test's thread
// changes the queue list (registers the callbacks again, creates and destroys another queue), and
// a second thread takes the queue over from there.
TEST_F(ParallelCalls, AQueuesOwnCallsGoOnWhileTheInstanceChangesAndChangeThreads) {
    auto& server = StartServer(MixedOplog(300));
    const auto all = server.Oplog();
    const std::string connectionId = m_commands.AddConnection(Connection());
    const queue_options_t range = SmallChunks(all.front().ts, all.back().ts, "oplog_");
    const created_queue_t queue = Create(connectionId, range);
    const created_queue_t spare = Create(connectionId, SmallChunks(all.front().ts, all.back().ts, "spare_"));
    ZuFsHandle fs = m_host.CreateFsOperations();

    std::latch opened(1);
    std::latch created(1);
    std::string firstFile;
    std::string nextPath;
    host_thread_t first([&] {
        ZuFileHandle file = nullptr;
        {
            const on_exit_t arrive([&] { opened.count_down(); });
            file = m_host.OpenFile4Read(fs, m_host.FindNextPath(queue.hfe));
        }
        // Beside the changes: only the queue's own handles.
        firstFile = m_host.FileReadAll(file, 16 << 10);
        m_host.ReleaseFileHandle(file);
        nextPath = m_host.FindNextPath(queue.hfe);
        m_host.ReleaseFileEnum(spare.hfe);
        created.wait();
    });
    created_queue_t other;
    {
        const on_exit_t arrive([&] { created.count_down(); });
        opened.wait();
        m_host.RegisterFileEnumCallbacks();
        other = Create(connectionId, SmallChunks(all.front().ts, all.back().ts, "other_"));
        m_commands.DestroyOplogQueue(other.fileEnumId);
    }
    first.Join();
    ASSERT_FALSE(nextPath.empty());

    // The second thread carries on with the file the first one was told about.
    std::string secondFile;
    memory_sink_t rest;
    host_thread_t second([&] {
        ZuFileHandle file = m_host.OpenFile4Read(fs, nextPath);
        secondFile = m_host.FileReadAll(file, 16 << 10);
        m_host.ReleaseFileHandle(file);
        testhost::queue_reader_t(m_host, fs, 16 << 10).ReadAll(queue.hfe, rest);
    });
    second.Join();

    EXPECT_EQ(firstFile + secondFile + rest.Concatenated(), server.OplogBytes());
    m_host.ReleaseFsOperations(fs);
    End(queue);
    m_host.ReleaseFileEnum(other.hfe);
    m_commands.DestroyOplogQueue(spare.fileEnumId);
    m_commands.RemoveConnection(connectionId);
}

}  // namespace
}  // namespace acceptance
