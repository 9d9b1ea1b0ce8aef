/*
 * Generates small binary logs from a text notation, converts them and compares the reports, then
 * makes conversions fail and checks what is left on disk. The statistics and event lines are
 * checked through one helper that writes the log into a temporary folder, converts it and reads
 * the report back. The failure tests catch the exception themselves, because they compare its
 * message as well as the state of the report's path. Where something at that path must survive,
 * its state is recorded before the converter is constructed, since the constructor already deletes
 * an older report. One test holds a converter object itself, so that it can change the path
 * between construction and writing.
 */
#include "perf/perf_log_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/time/file_time.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "perf/testing/perf_log_generator.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/path_faults.h"
#include "posix/files/testing/take_back_lines.h"
#include "tests/support/node_kinds.h"
#include "tests/support/path_state.h"
#include "tests/support/python_oracle.h"
#include "tests/support/temp_dir.h"

namespace {

// A file time argument "t:<ticks>" that many seconds after 1970-01-01 00:00:00 UTC.
std::string At(uint64_t seconds) {
    // File times count 100-ns ticks from 1601, so the Unix epoch is an offset to add: At(3) is the
    // epoch's tick count plus 30,000,000, and the report prints it as 1/1/1970 00:00:03.
    return "t:" +
           std::to_string(util::CFileTime::kUnixEpochTicks + seconds * util::CFileTime::kTicksPerSecond);
}

// Converts the generated log and returns the report.
std::string Report(const testsupport::TempDir& dir, const std::string& log) {
    const std::string source = dir / "log.bin";
    // The folder "report" does not exist in a new temporary directory, so a conversion through
    // this helper also depends on the converter making it.
    const std::string target = dir / "report/log.txt";
    perftest::GenerateLog(source, log);
    perf::ConvertPerfLog(source, target);
    return testsupport::ReadFile(target);
}

// The statistics part: everything before "ALL COMMANDS".
std::string StatisticsOf(const std::string& report) {
    // Without the heading, find gives npos and substr returns the whole report, so a check for
    // absent text then searches everything instead of failing here.
    return report.substr(0, report.find("ALL COMMANDS"));
}

// A line of the log text is tick, thread, event identifier and tagged arguments: s: a string, i: a
// signed 32-bit number, u: an unsigned 64-bit one, b: a bool, t: a file time. The last record
// carries the extremes on purpose: a negative thread, the largest 64-bit value and a negative
// integer must all print unchanged.
TEST(PerfLogConverter, RestoreCommandBlockAndEventLines) {
    testsupport::TempDir dir;
    // The command runs on thread 7 and the reading on thread 9, which 0x0501 marks as the reader.
    // Descriptor 5 ties the seek and read events to the path that 0x0204 gave for it.
    const std::string report = Report(dir, "1000 7 0x0401 s:restoreDiskContent " + At(0) +
                                               "\n"
                                               "1001 7 0x0405 s:--disk s:/dev/sda\n"
                                               "1002 9 0x0501\n"
                                               "1010 9 0x0204 i:5 s:/data/file.bin\n"
                                               "1100 9 0x0101 i:5 u:0\n"
                                               "1150 9 0x0102 i:5\n"
                                               "1200 9 0x0103 i:5 i:4194304\n"
                                               "1400 9 0x0104 i:5\n"
                                               "2000 -3 0x0402 s:x " +
                                               At(3) + " b:1 u:18446744073709551615 i:-2");
    // The total runs from the first seek at 1100 to the end of the read at 1400, 300 ticks, not
    // from the thread's start at 1002. Seeking takes 1150 - 1100 = 50 and reading 1400 - 1200 =
    // 200, which leaves 50 idle. Percentages are cut, not rounded: 50 of 300 is 16 and 200 of 300
    // is 66. The speed uses the command's file times instead of ticks: 4,194,304 bytes in 3
    // seconds is 1.33 MB/s, printed as 1.
    const std::string expected =
        "\n\nNEXT COMMAND: restoreDiskContent\n"
        "    Start time : 1/1/1970 00:00:00\n"
        "    End time : 1/1/1970 00:00:03\n"
        "    Arguments : \n"
        "        --disk\n"
        "        /dev/sda\n"
        "    Backup reader thread ID: 9\n"
        "    Total reader ticks : 300\n"
        "    Total reader seek ticks : 50 (16 %)\n"
        "    Total reader read ticks : 200 (66 %)\n"
        "    Total bytes read : 4,194,304\n"
        "    Read speed : 1Mb/s\n"
        "    Total reader idle time  : 50 (16 %)\n"
        "    statistic for /data/file.bin\n"
        "        Read ticks : 200 (66 %)\n"
        "        Seek ticks : 50 (16 %)\n"
        "        Bytes read : 4,194,304\n"
        "\n\nALL COMMANDS\n"
        "            1000|         7|AGENTCMD_CLICMD_ENTER                        "
        "|restoreDiskContent|1/1/1970 00:00:00|\n"
        "            1001|         7|command args                                 |--disk|/dev/sda|\n"
        "            1002|         9|reader thread (enter)                        |\n"
        "            1010|         9|CreateOrOpen (exit)                          |         "
        "5|/data/file.bin|\n"
        "            1100|         9|seek (enter)                                 |         5|0|\n"
        "            1150|         9|seek (exit)                                  |         5|\n"
        "            1200|         9|read (enter)                                 |         5|   4194304|\n"
        "            1400|         9|read (exit)                                  |         5|\n"
        "            2000|        -3|AGENTCMD_CLICMD_EXIT                         |x|1/1/1970 00:00:03|true|"
        "18446744073709551615|        -2|\n";
    EXPECT_EQ(expected, report);
}

// Each case is a log with one thing missing or out of order. The statistics must degrade in a
// defined way, with a warning, a left-out line or a zero, while the conversion itself still
// succeeds.
TEST(PerfLogConverter, StatisticsEdges) {
    struct Case {
        const char* name;
        std::string log;
        // Looked up in the whole report, because one of the texts runs on into the "ALL COMMANDS"
        // heading.
        std::vector<std::string> present;
        // Looked up in the statistics part alone, so the event lines below the heading cannot
        // affect the result.
        std::vector<std::string> absent;
    };
    // The shared opening of a restore command on thread 7, starting at the epoch. A case that ends
    // with At(0) therefore lasts zero seconds, and no speed can be divided out of it.
    const std::string start = "1 7 0x0401 s:restoreDiskContent " + At(0) + "\n";
    // In the overlap case the seek lasts from 100 to 200 and the read from 150 to 250, so both
    // take 100 ticks of a total of 150. Their sum of 200 exceeds the total, and the idle time must
    // stop at 0 instead of becoming -50. In the malformed case the seek at tick 7 has no
    // arguments: the later read of 99 bytes is not added to the 10, and the exit's time, 00:00:01,
    // is not taken as the end.
    const std::vector<Case> cases = {
        {"no restore command",
         "1 7 0x0401 s:backupDiskContent " + At(0) + "\n2 7 0x0402 s:x " + At(1),
         {},
         {"NEXT COMMAND"}},
        {"no reader thread event",
         start + "5 9 0x0103 i:5 i:10\n6 9 0x0104 i:5\n9 7 0x0402 s:x " + At(2),
         {"    Backup reader thread ID: -1\nWARNING: NOT ENOUGH DATA\n\nALL COMMANDS"},
         {"Total reader ticks"}},
        {"under a second: no speed",
         start + "2 9 0x0501\n5 9 0x0103 i:5 i:10\n6 9 0x0104 i:5\n9 7 0x0402 s:x " + At(0),
         {"    Total bytes read : 10\n    Total reader idle time  : 0 (0 %)\n"},
         {"Read speed : "}},
        {"seek and read beyond the total: idle 0",
         start +
             "2 9 0x0501\n100 9 0x0101 i:5 u:0\n150 9 0x0103 i:5 i:1\n200 9 0x0102 i:5\n250 9 0x0104 i:5\n"
             "300 7 0x0402 s:x " +
             At(1),
         {"    Total reader ticks : 150\n", "    Total reader seek ticks : 100 (66 %)\n",
          "    Total reader read ticks : 100 (66 %)\n", "    Total reader idle time  : 0 (0 %)\n"},
         {}},
        {"a file without its open event",
         start + "2 9 0x0501\n5 9 0x0103 i:5 i:10\n6 9 0x0104 i:5\n9 7 0x0402 s:x " + At(1),
         {"    statistic for n/a\n        Read ticks : 1 (100 %)\n        Bytes read : 10\n"},
         {}},
        {"the command name in capitals",
         "1 7 0x0401 s:RESTOREDISKCONTENT " + At(0) + "\n9 7 0x0402 s:x " + At(1),
         {"NEXT COMMAND: restoreDiskContent\n"},
         {}},
        {"a malformed record ends the command's collection",
         start +
             "2 9 0x0501\n5 9 0x0103 i:5 i:10\n6 9 0x0104 i:5\n7 9 0x0101\n8 9 0x0103 i:5 i:99\n"
             "9 9 0x0104 i:5\n10 7 0x0402 s:x " +
             At(1),
         {"    Total bytes read : 10\n", "    End time : 1/1/1970 00:00:00\n"},
         {}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        // Has to exist before the conversion runs, since the malformed case looks for a message
        // logged during it.
        logging::log_capture_t log;
        const std::string report = Report(dir, c.log);
        const std::string statistics = StatisticsOf(report);
        for (const std::string& text : c.present)
            EXPECT_NE(std::string::npos, report.find(text)) << c.name << "\n" << report;
        for (const std::string& text : c.absent)
            EXPECT_EQ(std::string::npos, statistics.find(text)) << c.name << "\n" << report;
        // This check and the one for the malformed record are chosen by the case's name, so
        // renaming a case silently drops its extra check.
        if (std::string(c.name) == "no restore command") {
            // Position 0 means that nothing at all comes before the heading, not even an empty
            // statistics block.
            EXPECT_EQ(0u, report.find("\n\nALL COMMANDS\n")) << report;
        }
        if (std::string(c.name).find("malformed") != std::string::npos) {
            // Exactly one message: the records after the malformed one must not repeat it.
            EXPECT_EQ(1u, iotest::LinesWith(log, "Unable to process the last perflog record.").size())
                << c.name;
        }
        // Every event line: tick, thread and name fields, and one more "|" per argument.
        const std::vector<std::string> lines =
            testsupport::SplitLines(report.substr(report.find("ALL COMMANDS")));
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_LE(3, std::count(lines[i].begin(), lines[i].end(), '|')) << c.name << ": " << lines[i];
    }
}

// The second restore command starts on the same thread before the first has an exit event. The
// first must be closed at the second's start time, 20 seconds, and the only exit, at 30 seconds,
// belongs to the second.
TEST(PerfLogConverter, OverlappingCommands) {
    testsupport::TempDir dir;
    const std::string report = Report(dir, "1 7 0x0401 s:restoreDiskContent " + At(10) +
                                               "\n2 9 0x0501\n"
                                               "3 7 0x0401 s:restoreDiskContent " +
                                               At(20) + "\n4 8 0x0501\n9 7 0x0402 s:x " + At(30));
    const std::string statistics = StatisticsOf(report);
    // Searching from one character past the first match finds the second block. The assertion on
    // it must stop the test, because substr with npos would throw.
    const size_t second = statistics.find("NEXT COMMAND", statistics.find("NEXT COMMAND") + 1);
    ASSERT_NE(std::string::npos, second) << report;
    EXPECT_NE(std::string::npos, statistics.substr(0, second).find("End time : 1/1/1970 00:00:20\n"))
        << "the first ends where the second starts";
    // A reader thread belongs to the command that was open when it entered: thread 9 at tick 2 to
    // the first, thread 8 at tick 4 to the second.
    EXPECT_NE(std::string::npos, statistics.substr(0, second).find("Backup reader thread ID: 9\n"));
    EXPECT_NE(std::string::npos, statistics.substr(second).find("Start time : 1/1/1970 00:00:20\n"));
    EXPECT_NE(std::string::npos, statistics.substr(second).find("End time : 1/1/1970 00:00:30\n"));
    EXPECT_NE(std::string::npos, statistics.substr(second).find("Backup reader thread ID: 8\n"));
}

// The expected text tells the two stages apart: "Failed to initialize" comes from constructing the
// converter, "Failed to parse" from writing the report. Whatever the stage, the path must
// afterwards hold what it held before, unless an older entry was replaced or removal was made to
// fail.
TEST(PerfLogConverter, Failures) {
    struct Case {
        const char* name;
        // Fills in both paths and prepares the disk. The paths are references because the test
        // needs them later for the message and the state checks.
        std::function<void(const testsupport::TempDir&, std::string& source, std::string& target)> setUp;
        const char* text;
        bool folderStays = false;   // a folder at the report's path is still there afterwards
        bool cannotRemove = false;  // the report cannot be removed: it stays, empty, and is named
        // An older entry at the report's path, which the conversion replaces: nothing stays there.
        bool olderGoes = false;
        const char* notMade = nullptr;  // a name in the folder where no report may be left either
    };
    // The log "1 1 7" is a single event that converts without error, so in the cases using it the
    // failure can come only from what stands at the report's path.
    const std::vector<Case> cases = {
        {"the log is missing",
         [](const testsupport::TempDir& dir, std::string& source, std::string& target) {
             source = dir / "missing.bin";
             target = dir / "out.txt";
         },
         "Failed to initialize performance log parser, source binary log '"},
        {"the report cannot be opened",
         [](const testsupport::TempDir& dir, std::string& source, std::string& target) {
             source = dir / "log.bin";
             perftest::GenerateLog(source, "1 1 7");
             target = dir / "out.txt";
             // The subfolder makes the folder at the report's path non-empty, in contrast to the
             // next case, where an empty one could be removed by a plain rmdir.
             std::filesystem::create_directories(target + "/inside");
         },
         "Failed to initialize performance log parser, source binary log '"},
        // An older report is replaced, a folder never.
        {"an empty folder stands at the report's path",
         [](const testsupport::TempDir& dir, std::string& source, std::string& target) {
             source = dir / "log.bin";
             perftest::GenerateLog(source, "1 1 7");
             target = dir / "out.txt";
             std::filesystem::create_directory(target);
         },
         "Failed to initialize performance log parser, source binary log '", true},
        {"a restore command without its start time",
         [](const testsupport::TempDir& dir, std::string& source, std::string& target) {
             source = dir / "log.bin";
             // The record is well formed but lacks the file time argument, so the log opens, the
             // report is created, and the failure comes only during writing. That is what
             // exercises taking the report back.
             perftest::GenerateLog(source, "1 1 0x0401 s:restoreDiskContent");
             target = dir / "out.txt";
         },
         "Failed to parse performance log, source binary log '"},
        {"a restore command without its start time, and a report that cannot be removed",
         [](const testsupport::TempDir& dir, std::string& source, std::string& target) {
             source = dir / "log.bin";
             perftest::GenerateLog(source, "1 1 0x0401 s:restoreDiskContent");
             target = dir / "out.txt";
         },
         "Failed to parse performance log, source binary log '", false, true},
        // A link there is replaced as an older report is, whether it leads somewhere or not.
        {"a link to nothing stands at the report's path",
         [](const testsupport::TempDir& dir, std::string& source, std::string& target) {
             source = dir / "log.bin";
             perftest::GenerateLog(source, "1 1 0x0401 s:restoreDiskContent");
             target = dir / "out.txt";
             // Writing through this link would create elsewhere.txt, which is why that name is
             // checked afterwards as well.
             std::filesystem::create_symlink(dir / "elsewhere.txt", target);
         },
         "Failed to parse performance log, source binary log '", false, false, true, "elsewhere.txt"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        std::string source;
        std::string target;
        c.setUp(dir, source, target);
        // Taken after the set-up and before the conversion, so it describes the obstacle itself,
        // or an empty path where there is none.
        const testsupport::path_state_t before = testsupport::PathState(target);
        posixtest::CPathFaults faults;
        // Limits the injected failure to the report's path; calls on the log are not meant to be
        // affected.
        faults.paths.insert(target);
        if (c.cannotRemove) faults.unlinkError = EACCES;
        std::string what;
        try {
            // Lives inside the try block, so the ordinary system calls are back before the catch
            // block and the checks below run.
            const posix::CScopedSysCalls installed(faults);
            perf::ConvertPerfLog(source, target);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::exception& e) {
            what = e.what();
            // The source path must follow the expected text directly, so a message naming another
            // log fails too.
            EXPECT_NE(std::string::npos, what.find(c.text + source + "', path to ")) << c.name << "\n"
                                                                                     << what;
        }
        if (c.cannotRemove) {
            // The failure has to name the file left behind and give the system's reason. The file
            // is emptied, so that a partial report cannot pass for a complete one.
            EXPECT_NE(std::string::npos,
                      what.find("The partly created file [" + target + "] could not be removed (" +
                                std::strerror(EACCES) + "); it is left there, empty."))
                << what;
            EXPECT_EQ(testsupport::ReadFile(target), "") << c.name;
            // The checks below expect no report at the path, which cannot hold when its removal
            // was refused.
            continue;
        }
        if (c.folderStays) {
            EXPECT_TRUE(std::filesystem::is_directory(target)) << c.name;
        }
        // A failed conversion leaves no report: one cut short, an empty one too, would read as the
        // whole log's.
        EXPECT_EQ(testsupport::PathState(target), c.olderGoes ? testsupport::path_state_t{} : before)
            << c.name;
        if (c.notMade != nullptr) {
            // A default path_state_t stands for nothing at the path.
            EXPECT_EQ(testsupport::PathState(dir / c.notMade), testsupport::path_state_t{}) << c.name;
        }
    }
}

// Nor a device node, a FIFO or a socket at the report's path: none is deleted to put a regular file
// in its place (root's would take the null device). The conversion refuses naming the path and what
// stands there, and the node stays as it was.
TEST(PerfLogConverter, NeverDeletesANodeThatIsNoFile) {
    testsupport::TempDir dir;
    const std::string source = dir / "log.bin";
    perftest::GenerateLog(source, "1 1 7");
    const std::string target = dir / "report.txt";
    testsupport::ForEachNodeAt(target, [&](testsupport::node_kind_t kind) {
        SCOPED_TRACE(testsupport::NodeKindName(kind));
        // Recorded inside the callback because a different kind of node stands at the path on each
        // call.
        const testsupport::path_state_t before = testsupport::PathState(target);
        std::string failure;
        try {
            perf::ConvertPerfLog(source, target);
        } catch (const std::exception& e) {
            // If nothing is thrown the string stays empty, and both message checks below fail.
            failure = e.what();
        }
        EXPECT_NE(failure.find(testsupport::NodeRefusal(kind, target)), std::string::npos) << failure;
        EXPECT_NE(failure.find("Failed to initialize performance log parser, source binary log '"),
                  std::string::npos)
            << failure;
        EXPECT_EQ(testsupport::PathState(target), before);
    });
}

// A conversion that fails takes back the report it made, never a file put at the report's path
// meanwhile.
TEST(PerfLogConverter, AFailedConversionRemovesOnlyItsOwnReport) {
    testsupport::TempDir dir;
    const std::string source = dir / "log.bin";
    perftest::GenerateLog(source, "1 1 0x0401 s:restoreDiskContent");
    const std::string target = dir / "report.txt";
    // ConvertPerfLog would construct and write in one call. Holding the object leaves a gap
    // between the two in which the path can be given to another file.
    perf::CPerfLogConverter converter(source, target);
    // The rename replaces the converter's report at this path in one step. The converter still has
    // its own file open, but the path now names a different one.
    std::filesystem::rename(dir.WriteFile("other.txt", "another file"), target);
    const testsupport::path_state_t other = testsupport::PathState(target);
    EXPECT_THROW(converter.WriteReport(), std::exception);
    // Equal state shows that the failed conversion compared the file at the path with its own
    // before removing anything.
    EXPECT_EQ(testsupport::PathState(target), other);
}

// The older report goes before the log is read: a conversion that fails has lost it (or left it only
// under its other name), and its failure must say so.
TEST(PerfLogConverter, AFailedConversionSaysWhatBecameOfTheOlderReport) {
    for (const bool otherName : {false, true}) {
        SCOPED_TRACE(otherName ? "the older report has another name" : "the older report has no other name");
        testsupport::TempDir dir;
        const std::string source = dir / "log.bin";
        perftest::GenerateLog(source, "1 1 0x0401 s:restoreDiskContent");
        const std::string target = dir.WriteFile("report.txt", "an older report");
        // A second hard link keeps the older report's data reachable after its first name is
        // deleted, so the message must say that it was kept, not lost.
        if (otherName) std::filesystem::create_hard_link(target, dir / "keep.txt");
        std::string failure;
        try {
            perf::ConvertPerfLog(source, target);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(testsupport::PathState(target), testsupport::path_state_t{});
        // The last argument is the number of names the older file still has: 1 with keep.txt, 0
        // without it.
        const std::string line = posixtest::OlderFileRemovedLine(target, "conversion", otherName ? 1 : 0);
        EXPECT_NE(failure.find(line), std::string::npos) << line << "\n" << failure;
    }
}

TEST(PerfLogConverter, ReplacesAnOldReportAndMakesItsFolder) {
    testsupport::TempDir dir;
    const std::string source = dir / "log.bin";
    perftest::GenerateLog(source, "1 1 7");
    // The old content is long and recognisable: if any of it stayed at the front, the heading
    // would not be found at position 0 below.
    const std::string target = dir.WriteFile("a/b/report.txt", std::string(10000, 'x'));
    perf::ConvertPerfLog(source, target);
    EXPECT_EQ(0u, testsupport::ReadFile(target).find("\n\nALL COMMANDS\n"));
    // Neither "new" nor "folder" exists yet, so more than one level has to be made.
    perf::ConvertPerfLog(source, dir / "new/folder/report.txt");
    EXPECT_TRUE(std::filesystem::exists(dir / "new/folder/report.txt"));
}

}  // namespace
