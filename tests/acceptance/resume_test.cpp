// A backup stopped at any point and the next one resumed where zu_plugin_api.h says: a second
// queue from the first one's last timestamp ("GetOplogQueueLastTs") to the same end, whose first
// entry is the last one handed out before and which the host drops. Over the two runs every entry
// of the range reaches the host once, byte for byte, whether the stop came between two files, in
// the middle of a file, while the server held the queue's read, or before any file was named.

#include <bson/bson.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/acceptance/acceptance_fixture.h"
#include "tests/host/backup/queue_reader.h"
#include "threads/testing/await.h"

namespace acceptance {
namespace {

using testhost::created_queue_t;
using testhost::memory_sink_t;
using testhost::queue_options_t;
using testhost::result_file_info_t;

// The length of the first BSON document of the bytes, from its prefix; 0 when the bytes cannot
// hold it.
std::size_t FirstEntrySize(const std::string& bytes) {
    if (bytes.size() < 5) return 0;
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = length << 8 | static_cast<uint8_t>(bytes[static_cast<std::size_t>(i)]);
    return length >= 5 && length <= bytes.size() ? length : 0;
}

// The timestamp of the first BSON document of the bytes, read as a host reads its files.
uint64_t FirstEntryTs(const std::string& bytes) {
    const std::size_t length = FirstEntrySize(bytes);
    bson_t document;
    if (length == 0 || !bson_init_static(&document, reinterpret_cast<const uint8_t*>(bytes.data()), length))
        throw std::runtime_error("the bytes begin with no whole document");
    bson_iter_t it;
    if (!bson_iter_init_find(&it, &document, "ts") || !BSON_ITER_HOLDS_TIMESTAMP(&it))
        throw std::runtime_error("a document without ts");
    uint32_t seconds = 0;
    uint32_t increment = 0;
    bson_iter_timestamp(&it, &seconds, &increment);
    return testhost::OplogTs(seconds, increment);
}

// Whether the kernel shows the thread blocked in a wait on a futex: a reader inside
// ZuFEFindNextPath that waits for the next file.
bool WaitsOnFutex(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return file >> number && number == SYS_futex;
}

enum class EStopAt { betweenFiles, midFile, heldGetMore, beforeAnyFile };

struct resume_case_t {
    const char* name;
    EStopAt stopAt;
};

void PrintTo(const resume_case_t& row, std::ostream* out) {
    *out << row.name;
}

class ResumeAfterAStop : public AcceptanceTest, public ::testing::WithParamInterface<resume_case_t> {
protected:
    // Reads one whole file of the queue into the sink; false at the end of the queue.
    bool ReadNextFile(ZuFileEnumHandle hfe, ZuFsHandle fs, memory_sink_t& sink) {
        const std::string path = m_host.FindNextPath(hfe);
        if (path.empty()) return false;
        ZuFileHandle file = m_host.OpenFile4Read(fs, path);
        sink.BeginFile(testhost::chunk_file_t{0, path, testhost::ChunkFileName(path), 0});
        const std::string bytes = m_host.FileReadAll(file, 16 << 10);
        sink.Write(bytes.data(), bytes.size());
        sink.EndFile();
        m_host.ReleaseFileHandle(file);
        return true;
    }
    // Up to `count` bytes of the open file, through ZuFileReadBytes.
    std::string ReadSome(ZuFileHandle file, uint64_t count) {
        std::string bytes(count, '\0');
        testhost::err_slot_t slot(m_host.Api());
        const uint64_t got = m_host.Api().ZuFileReadBytes(file, bytes.data(), count, slot.Out());
        EXPECT_TRUE(slot.IsEmpty());
        bytes.resize(got);
        return bytes;
    }
    void EndQueue(const created_queue_t& queue) {
        m_commands.DestroyOplogQueue(queue.fileEnumId);
        m_host.ReleaseFileEnum(queue.hfe);
    }
};

TEST_P(ResumeAfterAStop, HandsOutEveryEntryOnceOverTheTwoRuns) {
    auto& server = StartServer(MixedOplog(300));
    const auto all = server.Oplog();
    const std::string connectionId = m_commands.AddConnection(Connection());
    ZuFsHandle fs = m_host.CreateFsOperations();
    const uint64_t start = all.front().ts;
    const uint64_t end = all.back().ts;
    queue_options_t range;
    range.start = start;
    range.end = end;
    range.chunkMinSize = 64 << 10;
    range.bufferSize = 1 << 20;
    range.prefix = "first_";

    // ---- The first run, stopped.
    memory_sink_t first;
    std::vector<result_file_info_t> stats;
    const EStopAt stopAt = GetParam().stopAt;
    if (stopAt == EStopAt::heldGetMore) {
        // The server never answers the first getMore, and the open chunk holds the whole first
        // batch: the reader waits for the next file when the stop comes.
        testsupport::MongoFault hold;
        hold.command = "getMore";
        hold.action = "delay";
        hold.delayMs = 24 * 3600 * 1000;
        hold.times = -1;
        server.InjectFault(hold);
        range.chunkMinSize = 2 << 20;
        range.bufferSize = 4 << 20;
    }
    const created_queue_t queue = m_commands.CreateOplogQueue(connectionId, range);
    ASSERT_EQ(queue.resultCode, 0u) << queue.errMsg;
    switch (stopAt) {
        case EStopAt::betweenFiles:
            ASSERT_TRUE(ReadNextFile(queue.hfe, fs, first));
            ASSERT_TRUE(ReadNextFile(queue.hfe, fs, first));
            stats = m_commands.StopOplogQueue(queue.fileEnumId);
            break;
        case EStopAt::midFile: {
            ASSERT_TRUE(ReadNextFile(queue.hfe, fs, first));
            const std::string path = m_host.FindNextPath(queue.hfe);
            ASSERT_FALSE(path.empty());
            ZuFileHandle file = m_host.OpenFile4Read(fs, path);
            first.BeginFile(testhost::chunk_file_t{1, path, testhost::ChunkFileName(path), 0});
            const std::string head = ReadSome(file, 1000);
            ASSERT_EQ(head.size(), 1000u);
            stats = m_commands.StopOplogQueue(queue.fileEnumId);
            // The file handed out before the stop is read to its end after it.
            const std::string rest = m_host.FileReadAll(file, 16 << 10);
            first.Write(head.data(), head.size());
            first.Write(rest.data(), rest.size());
            first.EndFile();
            m_host.ReleaseFileHandle(file);
            break;
        }
        case EStopAt::heldGetMore: {
            std::atomic<pid_t> readerTid{0};
            auto reader = std::async(std::launch::async, [&] {
                readerTid = ::gettid();
                return ReadNextFile(queue.hfe, fs, first);
            });
            ASSERT_TRUE(threads_testing::Await([&] { return !server.Commands("getMore").empty(); }));
            ASSERT_TRUE(threads_testing::Await([&] {
                const pid_t tid = readerTid.load();
                return tid != 0 && WaitsOnFutex(tid);
            }));
            stats = m_commands.StopOplogQueue(queue.fileEnumId);
            ASSERT_TRUE(reader.get());
            // The held read fails as on the socket timeout, so that the release does not wait.
            server.ClearFaults();
            server.DropConnections();
            break;
        }
        case EStopAt::beforeAnyFile:
            stats = m_commands.StopOplogQueue(queue.fileEnumId);
            break;
    }
    EXPECT_EQ(m_host.FindNextPath(queue.hfe), "");
    const uint64_t lastTs = m_commands.GetOplogQueueLastTs(queue.fileEnumId);
    EndQueue(queue);
    ASSERT_EQ(stats.size(), first.Files().size());
    for (std::size_t i = 0; i < stats.size(); ++i) {
        EXPECT_EQ(stats[i].name, first.Files()[i].first.name);
        EXPECT_EQ(stats[i].size, first.Files()[i].second.size());
    }
    if (stopAt == EStopAt::beforeAnyFile) {
        EXPECT_TRUE(stats.empty());
        EXPECT_EQ(lastTs, 0u);
    } else {
        ASSERT_FALSE(stats.empty());
        EXPECT_EQ(lastTs, stats.back().endTs);
        ASSERT_LT(lastTs, end);
    }

    // ---- The second run, from the last timestamp (from the first run's start when no file was
    // handed out: a start of 0 would mean the server's oldest entry).
    queue_options_t rest = range;
    rest.start = lastTs != 0 ? lastTs : start;
    rest.chunkMinSize = 64 << 10;
    rest.bufferSize = 1 << 20;
    rest.prefix = "second_";
    const created_queue_t resumed = m_commands.CreateOplogQueue(connectionId, rest);
    ASSERT_EQ(resumed.resultCode, 0u) << resumed.errMsg;
    EXPECT_TRUE(resumed.warnings.empty());
    memory_sink_t second;
    testhost::queue_reader_t(m_host, fs, 16 << 10).ReadAll(resumed.hfe, second);
    const std::vector<result_file_info_t> secondStats = m_commands.StopOplogQueue(resumed.fileEnumId);
    EXPECT_EQ(m_commands.GetOplogQueueLastTs(resumed.fileEnumId), end);
    EndQueue(resumed);
    EXPECT_EQ(secondStats.size(), second.Files().size());

    // The host drops the second run's first entry when it is the one handed out last before.
    std::string secondBytes = second.Concatenated();
    ASSERT_FALSE(secondBytes.empty());
    if (lastTs != 0) {
        ASSERT_EQ(FirstEntryTs(secondBytes), lastTs);
        secondBytes.erase(0, FirstEntrySize(secondBytes));
    } else {
        EXPECT_EQ(FirstEntryTs(secondBytes), start);
    }
    EXPECT_EQ(first.Concatenated() + secondBytes, Concatenate(EntriesInRange(all, start, end)));
    for (const testhost::log_line_t& line : m_host.LogLines())
        EXPECT_NE(line.level, 0) << line.text;
    m_host.ReleaseFsOperations(fs);
    m_commands.RemoveConnection(connectionId);
}

INSTANTIATE_TEST_SUITE_P(Acceptance, ResumeAfterAStop,
                         ::testing::Values(resume_case_t{"StopBetweenTwoFiles", EStopAt::betweenFiles},
                                           resume_case_t{"StopInTheMiddleOfAFile", EStopAt::midFile},
                                           resume_case_t{"StopWhileTheServerHoldsAGetMore",
                                                         EStopAt::heldGetMore},
                                           resume_case_t{"StopBeforeAnyFile", EStopAt::beforeAnyFile}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace acceptance
