// Two queues on one connection produce at once, each read by a host thread of its own, while the
// host's main thread runs other commands. The ThreadSanitizer configuration runs this too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "tests/acceptance/acceptance_fixture.h"

namespace acceptance {
namespace {

// Checks that two queues sharing a connection each deliver exactly their own range while other
// commands run beside them. Each reader thread drains one queue into its own sink, and the main
// thread polls progress and adds and removes connections until both are done. The contents, the
// statistics and the last timestamps are compared only after the joins, when the readers' results
// can be read without a lock.
TEST_F(AcceptanceTest, TwoQueuesOnOneConnectionWhileTheHostRunsOtherCommands) {
    auto& server = StartServer(MixedOplog(400));
    const auto all = server.Oplog();
    const std::string connectionId = m_commands.AddConnection(Connection());

    // Two overlapping ranges: the first two thirds and the last two thirds.
    testhost::queue_options_t first;
    first.start = all.front().ts;
    // With 300 entries, for example, the first range would end at index 200 and the second start
    // at index 100, so both queues would read entries 100 to 200.
    first.end = all[all.size() * 2 / 3].ts;
    first.chunkMinSize = 64 << 10;
    first.bufferSize = 1 << 20;
    testhost::queue_options_t second = first;
    second.start = all[all.size() / 3].ts;
    second.end = all.back().ts;
    second.prefix = "second_";
    const testhost::created_queue_t a = m_commands.CreateOplogQueue(connectionId, first);
    const testhost::created_queue_t b = m_commands.CreateOplogQueue(connectionId, second);
    ASSERT_EQ(a.resultCode, 0u) << a.errMsg;
    ASSERT_EQ(b.resultCode, 0u) << b.errMsg;

    struct reader_t {
        testhost::memory_sink_t sink;
        // An exception that left the thread's function would end the process, so it is kept here
        // for the main thread.
        std::exception_ptr failure;
    };
    reader_t readers[2];
    // Starts at 2 so that the loop below cannot see 0 before the threads have begun.
    std::atomic<int> running{2};
    auto read = [&](ZuFileEnumHandle hfe, reader_t& reader) {
        try {
            ZuFsHandle fs = m_host.CreateFsOperations();
            testhost::queue_reader_t queueReader(m_host, fs, 16 << 10);
            queueReader.ReadAll(hfe, reader.sink);
            m_host.ReleaseFsOperations(fs);
        } catch (...) {
            reader.failure = std::current_exception();
        }
        --running;
    };
    // std::thread copies its arguments; std::ref makes it work on the shared element.
    std::thread threadA(read, a.hfe, std::ref(readers[0]));
    std::thread threadB(read, b.hfe, std::ref(readers[1]));

    // Meanwhile: the queues' progress, and connections that come and go.
    int rounds = 0;
    uint64_t lastA = 0;
    // At least three rounds run, even if the readers finish early.
    while (running.load() > 0 || rounds < 3) {
        const uint64_t tsA = m_commands.GetOplogQueueLastTs(a.fileEnumId);
        EXPECT_GE(tsA, lastA);
        lastA = tsA;
        m_commands.GetOplogQueueLastTs(b.fileEnumId);
        m_commands.RemoveConnection(m_commands.AddConnection(Connection()));
        ++rounds;
    }
    threadA.join();
    threadB.join();
    for (const reader_t& reader : readers)
        if (reader.failure) std::rethrow_exception(reader.failure);

    EXPECT_EQ(readers[0].sink.Concatenated(), Concatenate(EntriesInRange(all, first.start, first.end)));
    EXPECT_EQ(readers[1].sink.Concatenated(), Concatenate(EntriesInRange(all, second.start, second.end)));
    for (const auto& [queue, end] : {std::pair{&a, first.end}, std::pair{&b, second.end}}) {
        const auto stats = m_commands.StopOplogQueue(queue->fileEnumId);
        ASSERT_FALSE(stats.empty());
        EXPECT_EQ(stats.back().endTs, end);
        // A stopped queue still answers until it is destroyed.
        EXPECT_EQ(m_commands.GetOplogQueueLastTs(queue->fileEnumId), end);
        m_commands.DestroyOplogQueue(queue->fileEnumId);
        m_host.ReleaseFileEnum(queue->hfe);
    }
    m_commands.RemoveConnection(connectionId);
}

}  // namespace
}  // namespace acceptance
