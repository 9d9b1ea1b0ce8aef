/*
 * Checks the performance log manager from switching on to the bytes in the file, by building
 * managers separate from the process-wide one and reading back what they wrote. Most tests point
 * the agent's temporary folder at a fresh directory, and several also fix the clock, pid and
 * ticks, so that file names and record contents can be compared exactly. A log is closed before
 * its file is read, because records may still sit in the writer's buffer until then. Opening a log
 * also installs the manager as the process-wide file event sink, which its destructor takes back.
 * The last test needs root and a mount namespace, so it runs in a forked child that reports by
 * exit code.
 */
#include "perf/perf_manager.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include "io/testing/log_lines.h"
#include "logging/files/agent_paths.h"
#include "logging/log_capture.h"
#include "perf/perf_event_payload.h"
#include "perf/testing/agent_options_access.h"
#include "perf/testing/perf_test_support.h"
#include "tests/support/as_uid.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using perf::CPerfManager;

// The lowest `bytes` bytes of the value, least significant first, whatever the host's byte order:
// 1000000000 (0x3B9ACA00) in 8 bytes gives 00 CA 9A 3B 00 00 00 00.
std::vector<unsigned char> LittleEndian(uint64_t value, size_t bytes) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return out;
}

std::vector<unsigned char> Concat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Finds regular files of any name, not just logs, so an empty result shows that no file at all was
// written. A missing folder counts as empty; the iterator would throw on it.
std::vector<fs::path> LogsBelow(const fs::path& folder) {
    std::vector<fs::path> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) found.push_back(entry.path());
    return found;
}

TEST(PerfManager, SwitchedOnWithoutOptionsStartsTheLogWithItsStartEvents) {
    // The file name and the date event are made from local time, so the zone must be fixed as well
    // as the clock.
    testsupport::ScopedTimeZone utc("UTC");
    perftest::ScopedFixedSeams seams;  // 2024-03-05 09:07:33, pid 4242, resolution 1 ns
    testsupport::TempDir dir;
    perftest::ScopedAgentTempFolder temp(dir.Path().string());
    logging::log_capture_t log;

    // Declared after the seams and the folder, so it is destroyed before them and its last work
    // still sees the fixed values.
    CPerfManager manager;
    EXPECT_FALSE(manager.IsEnabled());
    manager.Enable();
    const std::string path = dir / "PerfData/Pelnor.4242.05032024T0907.bin";
    EXPECT_TRUE(manager.IsEnabled());
    EXPECT_EQ(path, manager.GetLogPath());
    EXPECT_EQ(1u, iotest::LinesWith(log, "Performance log is enabled, path: '" + path + "'.").size());
    EXPECT_TRUE(manager.IsEventEnabled(0x0A05)) << "the default selection";
    EXPECT_FALSE(manager.IsEventEnabled(0x0500));

    // Retires the writer, which flushes it; the records can be read from the file only after this.
    manager.CloseLog();
    EXPECT_TRUE(manager.IsEnabled()) << "the flag never resets";
    const auto records = perftest::ReadRecords(path);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(0x1203u, records[0].header.id);
    // An int32 argument is a tag byte 0 and 4 value bytes, here the log version 2.
    EXPECT_EQ(Concat({{0}, LittleEndian(2, 4)}), records[0].data);
    EXPECT_EQ(0x1202u, records[1].header.id);
    // A uint64 argument is a tag byte 1 and 8 value bytes. The resolution of 1 ns gives 1e9 / 1 =
    // 1000000000 ticks per second, exactly.
    EXPECT_EQ(Concat({{1}, LittleEndian(1000000000, 8)}), records[1].data);
    EXPECT_EQ(0x1201u, records[2].header.id);
    // The raw tm fields, packed with the first at bit 32 and the second at bit 16: 2024 is 124
    // years after 1900, and March is month 2 because tm_mon counts from 0. The time below is
    // packed the same way, from 09:07:33.
    const uint64_t date = (uint64_t{124} << 32) + (uint64_t{2} << 16) + 5;
    const uint64_t time = (uint64_t{9} << 32) + (uint64_t{7} << 16) + 33;
    EXPECT_EQ(Concat({{1}, LittleEndian(date, 8), {1}, LittleEndian(time, 8)}), records[2].data);
    for (size_t i = 0; i < records.size(); ++i) {
        // The ticks start at kFirstTick and step by 10, so this also shows that the records lie in
        // the order they were made.
        EXPECT_EQ(static_cast<uint64_t>(perftest::kFirstTick) + 10 * i, records[i].header.tick);
        EXPECT_EQ(perftest::kThreadTag, records[i].header.threadTag);
    }
}

TEST(PerfManager, SwitchedOnFromOptions) {
    testsupport::ScopedTimeZone utc("UTC");
    perftest::ScopedFixedSeams seams;
    struct Case {
        const char* name;
        bool fileStat;
        uint32_t bufferSize;
        bool enabled;
        size_t logLines;  // "Performance log is enabled"
        size_t records;   // in the file after CloseLog; -1 for no file
    };
    // Kept apart from 0, which would mean a file that exists but holds no records.
    constexpr size_t kNoFile = std::numeric_limits<size_t>::max();
    // The 3 records of the first case are the start events, so selecting file statistics switches
    // those on too. With a buffer of 0 the manager still counts as enabled and names a path, yet
    // no file appears.
    const std::vector<Case> cases = {
        {"file statistics", true, 20971520, true, 1, 3},
        {"no option set: nothing at all", false, 20971520, false, 0, kNoFile},
        {"a buffer of 0: opened, every record dropped", true, 0, true, 1, kNoFile},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        perftest::ScopedAgentTempFolder temp(dir.Path().string());
        CAgentOptions options;
        if (c.fileStat) CAgentOptionsTestAccess::CollectFileStat(options);
        CAgentOptionsTestAccess::PerfBufSize(options, c.bufferSize);
        const std::string path = dir / "PerfData/Agent.4242.05032024T0907.bin";
        logging::log_capture_t log;
        {
            CPerfManager manager;
            manager.Enable(options);
            EXPECT_EQ(c.enabled, manager.IsEnabled()) << c.name;
            EXPECT_EQ(c.enabled ? path : "", manager.GetLogPath()) << c.name;
            EXPECT_EQ(c.fileStat, manager.IsEventEnabled(0x0103)) << c.name;
            // Also run in the case where nothing was opened: Flush and CloseLog must both do
            // nothing without a writer.
            manager.Flush();
            manager.CloseLog();
        }
        EXPECT_EQ(c.logLines,
                  iotest::LinesWith(log, "Performance log is enabled, path: '" + path + "'.").size())
            << c.name;
        // Enable returns before its message when the options select no event, so the captured log
        // must be wholly empty, not just free of that line.
        if (!c.enabled) {
            EXPECT_TRUE(log.GetLines().empty()) << c.name << ": nothing logged";
        }
        if (c.records == kNoFile) {
            EXPECT_TRUE(LogsBelow(dir.Path()).empty()) << c.name;
        } else {
            EXPECT_EQ(c.records, perftest::ReadRecords(path).size()) << c.name;
        }
    }
}

TEST(PerfManager, NoLocalTimeNoLog) {
    // The largest time_t lies in a year that does not fit tm_year, so the conversion to local time
    // fails.
    perftest::ScopedFixedSeams seams(std::numeric_limits<std::time_t>::max());
    testsupport::TempDir dir;
    perftest::ScopedAgentTempFolder temp(dir.Path().string());
    EXPECT_EQ("", perf::MakePerfLogFileName("Pelnor"));
    logging::log_capture_t log;
    CPerfManager manager;
    manager.Enable();
    EXPECT_FALSE(manager.IsEnabled());
    // Enable gives up on the empty path before it publishes the default table, so even the start
    // events stay off.
    EXPECT_FALSE(manager.IsEventEnabled(0x1203));
    EXPECT_TRUE(log.GetLines().empty());
    EXPECT_TRUE(LogsBelow(dir.Path()).empty());
}

TEST(PerfManager, FileNameCarriesTheLocalDateAndTime) {
    testsupport::TempDir dir;
    perftest::ScopedAgentTempFolder temp(dir.Path().string());
    // The real clock is used here, so the date is taken before and after: if the minute turns in
    // between, the name matches one of the two.
    const auto before = testsupport::RunCommand({"date", "+%d%m%YT%H%M"});
    const std::string name = perf::MakePerfLogFileName("Agent");
    const auto after = testsupport::RunCommand({"date", "+%d%m%YT%H%M"});
    ASSERT_EQ(0, before.exitCode);
    ASSERT_EQ(0, after.exitCode);
    const std::string prefix = dir / ("PerfData/Agent." + std::to_string(::getpid()) + ".");
    ASSERT_EQ(0u, name.rfind(prefix, 0)) << name;
    const std::string stamp = name.substr(prefix.size());
    // The stamp DDMMYYYYTHHMM is 8 + 1 + 4 = 13 characters; cutting there drops the newline that
    // date prints.
    EXPECT_TRUE(stamp == before.out.substr(0, 13) + ".bin" || stamp == after.out.substr(0, 13) + ".bin")
        << stamp;
}

TEST(PerfManager, FailureToSwitchOnIsLoggedNotThrown) {
    perftest::ScopedFixedSeams seams;
    testsupport::TempDir dir;
    dir.WriteFile("blocked", "a file where the folder should be");
    // Below a file: not even examined, so no private folder beside it can stand in.
    perftest::ScopedAgentTempFolder temp(dir / "blocked/temp");
    logging::log_capture_t log;
    CPerfManager manager;
    EXPECT_NO_THROW(manager.Enable());
    // The flag is set only after the writer has been made, so a failed start leaves it false
    // although the event table was already published.
    EXPECT_FALSE(manager.IsEnabled());
    EXPECT_EQ(1u, iotest::LinesWith(log, "Failed to initialize performance log.").size());
    EXPECT_THROW(manager.Open(dir / "blocked/x/log.bin", 64), std::exception) << "Open itself passes it on";
}

TEST(PerfManager, WithoutAWriterRecordsAreDropped) {
    CPerfManager manager;
    perf::CPerfEventTable table;
    table.EnableEvent(0x0101);
    // Publishes a table without opening a log, so an event can test as enabled while the manager
    // itself does not.
    manager.SetEventTable(table);
    EXPECT_TRUE(manager.IsEventEnabled(0x0101));
    EXPECT_FALSE(manager.IsEnabled());
    const unsigned char byte = 1;
    manager.Write(0x0101, 1, &byte);  // no writer: nothing happens
    manager.Flush();
    EXPECT_EQ("", manager.GetLogPath());
}

// Switching on again while other threads emit: every record lands whole in one of the logs.
// ThreadSanitizer checks the publication of the table and the writer.
TEST(PerfManager, SwitchingOnAgainWhileThreadsEmit) {
    testsupport::TempDir dir;
    perftest::ScopedAgentTempFolder temp(dir.Path().string());
    CAgentOptions options;
    CAgentOptionsTestAccess::CollectFileStat(options);
    CAgentOptionsTestAccess::PerfBufSize(options, 4096);
    CPerfManager manager;
    manager.Enable(options);

    std::atomic<int> running{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            running.fetch_add(1);
            for (int32_t i = 0; !stop.load(); ++i) {
                // The payload is 14 bytes, 5 for the int32 and 9 for the uint64; the check after
                // the run relies on that size.
                if (manager.IsEventEnabled(0x0105)) perf::WriteFixedEvent(manager, 0x0105, i, uint64_t{42});
                if (manager.IsGroupEnabled(0x0200)) manager.Flush();
            }
        });
    }
    // Switching starts only once all four threads are running, otherwise the rounds could be over
    // before anything was emitted.
    while (running.load() < 4)
        std::this_thread::yield();
    for (int round = 0; round < 20; ++round) {
        // Each round replaces the writer twice, in Enable and in Open, and the table twice, in
        // Enable and in SetEventTable, so threads may hold a replaced one of either kind at any
        // moment.
        manager.Enable(options);
        perf::CPerfEventTable table;
        table.EnableEventGroup(0x0100);
        manager.SetEventTable(table);
        manager.Open(dir / ("again/" + std::to_string(round) + ".bin"), 512);
    }
    stop.store(true);
    for (auto& thread : threads)
        thread.join();
    // Comes after the joins, so that nothing is emitted any more, and flushes the last writer
    // before the files are read.
    manager.CloseLog();

    for (const fs::path& log : LogsBelow(dir.Path())) {
        const std::vector<unsigned char> bytes = perftest::ReadBytes(log.string());
        size_t rest = 0;
        for (const auto& record : perftest::ParseRecords(bytes, &rest))
            if (record.header.id == 0x0105) {
                EXPECT_EQ(14u, record.data.size()) << log;
            }
        // Bytes left over after the last whole record would mean that a record was cut short or
        // two writes were mixed.
        EXPECT_EQ(0u, rest) << log << ": no torn record";
    }
}

TEST(PerfManager, TheAgentsFolderGetsTheModeTheLogsFallbackGivesIt) {
    perftest::ScopedFixedSeams seams;
    testsupport::TempDir dir;
    // Unlike in the other tests, this folder does not exist yet, so Enable has to make it and its
    // mode can be checked.
    perftest::ScopedAgentTempFolder temp(dir / "agent");
    CPerfManager manager;
    manager.Enable();
    ASSERT_TRUE(manager.IsEnabled());
    manager.CloseLog();
    // Set-group-ID with rwxr-x---. Enable prepares this folder before it opens the log; PerfData
    // below it is for the owner alone.
    EXPECT_EQ(testsupport::PathMode(dir / "agent"), 02750u);
    EXPECT_EQ(testsupport::PathMode(dir / "agent/PerfData"), 0700u);
}

// The default place, "/tmp/OrselBackup", made first by a local user: nothing is written below that
// user's folder, and the log goes to a private folder made beside it, named in the log with the
// refused one. In a child of the test with a mount namespace of its own, where /tmp is a fresh
// tmpfs, so that the system's /tmp is never touched.
TEST(PerfManager, AnAgentFolderAnotherUserMadeFirstIsReplacedByAPrivateOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folders and a private /tmp need root";
    // The child's exit codes, since a failed expectation in a forked child would not reach the
    // parent's test result. kNoMount leads to a skip, not a failure.
    enum : int {
        kPassed = 0,
        kNotReplaced = 1,
        kNoRefusal = 2,
        kWrittenBelow = 3,
        kUserFailed = 4,
        kNoMount = 77
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The mounts are made private, recursively, before the tmpfs goes on; with shared
        // propagation it could show up in the parent's namespace and cover the real /tmp.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m,mode=1777") != 0)
            ::_exit(kNoMount);
        const testsupport::uid_run_t made = testsupport::RunAsUid(testsupport::kOtherUid, [] {
            const int result = ::mkdir("/tmp/OrselBackup", 0777);
            // The umask may have taken bits from mkdir's mode, so chmod sets 0777 again.
            return testsupport::Outcome(result == 0 ? ::chmod("/tmp/OrselBackup", 0777) : result);
        });
        if (!made.skipped.empty() || made.answer != "ok") ::_exit(kUserFailed);
        int code = kPassed;
        {
            perftest::ScopedFixedSeams seams;
            logging::log_capture_t log;
            CPerfManager manager;
            manager.Enable();
            // Asked for after Enable, when the refused folder has already been replaced. The dot
            // in the prefix tested below tells the private folder from /tmp/OrselBackup itself.
            const std::string replacement = posix::GetAgentTempFolder();
            if (!manager.IsEnabled() || !manager.GetLogPath().starts_with(replacement + "/") ||
                !replacement.starts_with("/tmp/OrselBackup."))
                code = kNotReplaced;
            else if (iotest::LinesWith(log,
                                       "The agent's temporary folder [/tmp/OrselBackup] is not used: it "
                                       "belongs to another user. Using the private folder [" +
                                           replacement + "] instead.")
                         .empty())
                code = kNoRefusal;
            else if (!LogsBelow("/tmp/OrselBackup").empty() || fs::exists("/tmp/OrselBackup/PerfData"))
                code = kWrittenBelow;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to compare, so it fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no private /tmp";
    EXPECT_EQ(WEXITSTATUS(status), kPassed) << "1: the log is not in a private folder beside it, 2: no "
                                               "refusal was logged, 3: something was made below the user's "
                                               "folder, 4: the user could not make the folder";
}

}  // namespace
