// Whole backups through the stand-in host, the shipped library and the wire-protocol test server:
// every chunk file's bytes are the server's oplog documents of the range, in order, byte for byte.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/acceptance/acceptance_fixture.h"
#include "tests/host/backup/backup_summary_json.h"
#include "tests/support/run_command.h"

namespace acceptance {
namespace {

using testhost::OplogTsText;

struct whole_run_case_t {
    const char* name;
    bool tls;
    bool x509;
};

// ctest names the cases by this.
void PrintTo(const whole_run_case_t& row, std::ostream* out) {
    *out << row.name;
}

class WholeRun : public AcceptanceTest, public ::testing::WithParamInterface<whole_run_case_t> {};

// Checks one finished backup against the server's entries of its range.
void ExpectBackupOf(const testhost::backup_run_result_t& run, const testhost::memory_sink_t& sink,
                    const std::vector<testsupport::MongoOplogEntry>& expected, uint64_t chunkMinSize) {
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(sink.Concatenated(), Concatenate(expected)) << "the files are not the server's documents";

    // File by file: whole documents, at least the chunk size but the last, statistics that
    // describe exactly the files handed out.
    const auto& files = sink.Files();
    ASSERT_EQ(run.stats.size(), files.size());
    ASSERT_EQ(run.totals.files, files.size());
    EXPECT_EQ(run.totals.documents, expected.size());
    size_t next = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& [file, bytes] = files[i];
        const testhost::result_file_info_t& stats = run.stats[i];
        SCOPED_TRACE(file.name);
        EXPECT_EQ(file.name, "oplog_" + std::to_string(i) + ".bson");
        EXPECT_EQ(stats.name, file.name);
        EXPECT_EQ(stats.index, i);
        EXPECT_EQ(stats.size, bytes.size());
        if (i + 1 < files.size()) {
            EXPECT_GE(bytes.size(), chunkMinSize);
        }
        // The documents the file holds, in the server's order.
        size_t taken = 0;
        const size_t first = next;
        while (taken < bytes.size() && next < expected.size())
            taken += expected[next++].bson.size();
        ASSERT_EQ(taken, bytes.size()) << "the file does not end at a document boundary";
        EXPECT_EQ(OplogTsText(stats.beginTs), OplogTsText(expected[first].ts));
        EXPECT_EQ(OplogTsText(stats.endTs), OplogTsText(expected[next - 1].ts));
    }
    EXPECT_EQ(next, expected.size());
    EXPECT_EQ(OplogTsText(run.lastTs), OplogTsText(run.stats.back().endTs));
    EXPECT_EQ(OplogTsText(run.lastTs), OplogTsText(expected.back().ts));
}

TEST_P(WholeRun, FilesAreTheServersDocumentsOfTheRangeByteForByte) {
    const whole_run_case_t& row = GetParam();
    auto& server = StartServer(MixedOplog(700), row.tls);
    const std::vector<testsupport::MongoOplogEntry> all = server.Oplog();
    // A range inside the oplog: entries before and after it must stay out.
    const uint64_t start = all[40].ts;
    const uint64_t end = all[all.size() - 40].ts;
    testhost::queue_options_t queue;
    queue.start = start;
    queue.end = end;
    queue.chunkMinSize = 256 << 10;  // the buffer is the plug-in's default: 12 x 1 MiB

    testhost::memory_sink_t sink;
    const testhost::backup_run_result_t run =
        testhost::RunOplogBackup(m_host, Connection(row.tls, row.x509), queue, sink);
    EXPECT_TRUE(run.queue.warnings.empty());
    ExpectBackupOf(run, sink, EntriesInRange(all, start, end), queue.chunkMinSize);

    // The files as Debian's python3-bson reads them, against the server's own list.
    const std::string folder = m_dir / "files";
    testhost::folder_sink_t files(folder);
    for (const auto& [file, bytes] : sink.Files()) {
        files.BeginFile(file);
        files.Write(bytes.data(), bytes.size());
        files.EndFile();
    }
    const std::string summary = m_dir.WriteFile("summary.json", testhost::BackupSummaryJson(run, folder));
    const std::string oracle = m_dir.WriteFile("server.bson", server.OplogBytes());
    const testsupport::CommandResult verify = testsupport::RunCommand(
        {ZU_PYTHON, "-B", ZU_SOURCE_DIR "/tests/demo/verify_oplog_files.py", "--folder", folder, "--summary",
         summary, "--server-dump", oracle, "--start", OplogTsText(start), "--end", OplogTsText(end),
         "--chunk-size", std::to_string(queue.chunkMinSize)});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;

    // The run was logged, so the check for secrets in TearDown looks at real traffic.
    if (plugintest::IsRoot()) {
        EXPECT_THAT(AllLogs(), ::testing::HasSubstr("Execute find command"));
    }
}

INSTANTIATE_TEST_SUITE_P(Acceptance, WholeRun,
                         ::testing::Values(whole_run_case_t{"ScramSha256OverTcp", false, false},
                                           whole_run_case_t{"ScramSha256OverTls", true, false},
                                           whole_run_case_t{"X509OverTls", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Entries the server gains while the host reads are part of the backup, and a start the oplog
// does not hold is reported as a warning.
TEST_F(AcceptanceTest, EntriesAppendedDuringTheRunAreBackedUpAndAMissingStartIsAWarning) {
    auto& server = StartServer(MixedOplog(300));
    const uint64_t start = server.Oplog(0, 1).front().ts - (uint64_t{5} << 32);
    testhost::queue_options_t queue;
    queue.start = start;
    queue.chunkMinSize = 128 << 10;
    queue.bufferSize = 2 << 20;

    testhost::memory_sink_t sink;
    testhost::backup_events_t events;
    events.fileRead = [&](const testhost::chunk_file_t& file, const testhost::read_totals_t&) {
        if (file.number == 0) server.AppendOplog(MixedOplog(200, 9));
    };
    const testhost::backup_run_result_t run =
        testhost::RunOplogBackup(m_host, Connection(), queue, sink, events);
    ASSERT_EQ(run.queue.warnings.size(), 1u);
    EXPECT_THAT(testhost::OplogWarningMessage(run.queue.warnings[0]),
                ::testing::HasSubstr("Begin timestamp inconsistency"));
    const auto all = server.Oplog();
    ASSERT_EQ(all.size(), 500u);
    ExpectBackupOf(run, sink, all, queue.chunkMinSize);
}

}  // namespace
}  // namespace acceptance
