// Faults of the server in the middle of a range: each one reaches the host as a failure (never as
// the empty path that means "finished"), nothing hangs, and the connection serves a second queue
// afterwards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/acceptance/acceptance_fixture.h"
#include "tests/host/err_record.h"

namespace acceptance {
namespace {

using ::testing::HasSubstr;

struct fault_case_t {
    const char* name;
    testsupport::MongoFault fault;
};

// ctest names the cases by this.
void PrintTo(const fault_case_t& row, std::ostream* out) {
    *out << row.name;
}

class ServerFault : public AcceptanceTest, public ::testing::WithParamInterface<fault_case_t> {};

testsupport::MongoFault GetMoreFault(const std::string& action, int32_t code = 8,
                                     const std::string& message = "injected fault") {
    testsupport::MongoFault fault;
    fault.command = "getMore";
    fault.action = action;
    fault.code = code;
    fault.message = message;
    fault.skip = 3;  // a few batches arrive first
    return fault;
}

TEST_P(ServerFault, IsReportedToTheHostAndTheConnectionServesAnotherQueue) {
    auto& server = StartServer(MixedOplog(500));
    const auto all = server.Oplog();
    testhost::queue_options_t queue;
    queue.start = all.front().ts;
    queue.chunkMinSize = 64 << 10;
    queue.bufferSize = 1 << 20;  // a tight buffer keeps the producer behind the server's end

    const std::string connectionId = m_commands.AddConnection(Connection());
    server.InjectFault(GetParam().fault);
    testhost::memory_sink_t lost;
    try {
        testhost::RunOplogQueue(m_host, connectionId, queue, lost);
        FAIL() << "the queue ended as if it had finished; files read: " << lost.Files().size();
    } catch (const testhost::call_error_t& e) {
        // The failure arrives where the next path is asked for, with the server's cause.
        EXPECT_THAT(e.what(), HasSubstr("ZuFEFindNextPath"));
        EXPECT_THAT(e.Record().message, HasSubstr("COplogFileEnum: failed to get next path. "));
    }
    // What the host did get is the start of the range, byte for byte.
    const std::string expected = Concatenate(all);
    const std::string got = lost.Concatenated();
    EXPECT_LT(got.size(), expected.size());
    EXPECT_EQ(got, expected.substr(0, got.size()));
    // The failure also reached the host log.
    bool logged = false;
    for (const auto& line : m_host.LogLines())
        logged |= line.level == 0 && line.text.find("next path") != std::string::npos;
    EXPECT_TRUE(logged);

    // The fault hit once; the same connection now backs up the whole range.
    testhost::memory_sink_t sink;
    const testhost::backup_run_result_t run = testhost::RunOplogQueue(m_host, connectionId, queue, sink);
    EXPECT_EQ(sink.Concatenated(), expected);
    EXPECT_EQ(run.stats.size(), sink.Files().size());
    m_commands.RemoveConnection(connectionId);
}

INSTANTIATE_TEST_SUITE_P(
    Acceptance, ServerFault,
    ::testing::Values(fault_case_t{"ConnectionDroppedMidRange", GetMoreFault("close")},
                      fault_case_t{"GetMoreFails", GetMoreFault("error", 8, "injected getMore failure")},
                      fault_case_t{"CappedPositionLost",
                                   GetMoreFault("error", 136,
                                                "CollectionScan died due to position in capped "
                                                "collection being deleted")}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that stalls in the middle of the range for longer than the cursor's wait: the backup
// waits for it and loses nothing.
TEST_F(AcceptanceTest, AStallingServerDelaysTheBackupWithoutLosingAnything) {
    auto& server = StartServer(MixedOplog(300));
    testsupport::MongoFault stall = GetMoreFault("delay");
    stall.delayMs = 2500;
    server.InjectFault(stall);
    testhost::queue_options_t queue;
    queue.start = server.Oplog(0, 1).front().ts;
    queue.chunkMinSize = 64 << 10;
    queue.bufferSize = 1 << 20;
    testhost::memory_sink_t sink;
    const testhost::backup_run_result_t run = testhost::RunOplogBackup(m_host, Connection(), queue, sink);
    EXPECT_EQ(sink.Concatenated(), server.OplogBytes());
    EXPECT_EQ(run.stats.size(), sink.Files().size());
}

// The host stops a queue while the server stalls: the stop returns without waiting for the
// server's answer, the files handed out so far are the statistics, and the enumeration is over.
TEST_F(AcceptanceTest, StopDuringAStallEndsTheQueueWithTheFilesHandedOut) {
    auto& server = StartServer(MixedOplog(300));
    const std::string connectionId = m_commands.AddConnection(Connection());
    testhost::queue_options_t queue;
    queue.start = server.Oplog(0, 1).front().ts;
    queue.chunkMinSize = 64 << 10;
    queue.bufferSize = 1 << 20;
    const testhost::created_queue_t created = m_commands.CreateOplogQueue(connectionId, queue);
    ASSERT_EQ(created.resultCode, 0u) << created.errMsg;

    ZuFsHandle fs = m_host.CreateFsOperations();
    testhost::queue_reader_t reader(m_host, fs);
    testhost::memory_sink_t sink;
    ASSERT_TRUE(reader.ReadNext(created.hfe, sink));
    testsupport::MongoFault stall = GetMoreFault("delay");
    stall.skip = 0;
    stall.delayMs = 2000;
    server.InjectFault(stall);

    const std::vector<testhost::result_file_info_t> stats = m_commands.StopOplogQueue(created.fileEnumId);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].size, sink.Files()[0].second.size());
    EXPECT_EQ(m_host.FindNextPath(created.hfe), "");
    EXPECT_EQ(m_commands.GetOplogQueueLastTs(created.fileEnumId), stats[0].endTs);
    m_host.ReleaseFsOperations(fs);
    m_commands.DestroyOplogQueue(created.fileEnumId);
    m_host.ReleaseFileEnum(created.hfe);
    m_commands.RemoveConnection(connectionId);
}

}  // namespace
}  // namespace acceptance
