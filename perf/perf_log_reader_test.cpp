/*
 * Checks how a binary log is split back into records, by writing small logs from a text notation
 * into a temporary folder and walking them with the reader. The constructor already takes the
 * first record, so a test can ask for the current event at once; ReadNext then moves on until no
 * event is current. The expected numbers rest on a header of 20 bytes and on integers stored as
 * one tag byte and four value bytes.
 */
#include "perf/perf_log_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "perf/perf_log_format.h"
#include "perf/testing/perf_log_generator.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

using perf::CPerfEvent;
using perf::CPerfLogReader;

// The identifiers of every record the reader takes from the file.
std::vector<uint32_t> ReadAllIds(CPerfLogReader& reader) {
    std::vector<uint32_t> ids;
    // Asks before it advances: the constructor or Rewind has already made a record current, and
    // advancing first would lose its id. The reader is left with no current record.
    for (auto event = reader.GetCurrentEvent(); event; event = reader.GetCurrentEvent()) {
        ids.push_back(event->GetEventId());
        reader.ReadNext();
    }
    return ids;
}

TEST(PerfLogReader, IteratesWholeRecordsAndStopsQuietlyAtATornOne) {
    struct Case {
        const char* name;
        const char* log;
        std::vector<uint32_t> ids;
    };
    // With i:1 a record takes 20 + 5 bytes, so the two records end at bytes 25 and 50. cut:35
    // leaves 10 of the second header's 20 bytes, cut:49 lacks the last data byte, and size:6
    // claims an end at 25 + 20 + 6 = 51, one past the file.
    const std::vector<Case> cases = {
        {"an empty file", "", {}},
        {"a record without data", "5 1 7", {7}},
        {"three records", "5 1 7 i:1\n6 1 8 s:x\n7 2 9", {7, 8, 9}},
        {"a header cut short", "5 1 7 i:1\n6 1 8 i:2\ncut:35", {7}},
        {"data cut short", "5 1 7 i:1\n6 1 8 i:2\ncut:49", {7}},
        {"a data size beyond the end of the file", "5 1 7 i:1\n6 1 8 i:2 size:0xFFFFFFF0", {7}},
        {"a data size one byte beyond the end", "5 1 7 i:1\n6 1 8 i:2 size:6", {7}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string path = dir / "log.bin";
        perftest::GenerateLog(path, c.log);
        CPerfLogReader reader(path);
        EXPECT_EQ(c.ids, ReadAllIds(reader)) << c.name;
        // After a refused size the device stands behind the torn header, at byte 45 of 50. The 5
        // bytes left cannot hold a header, so another call has to fail too instead of taking data
        // for a record.
        EXPECT_FALSE(reader.ReadNext()) << c.name;
        EXPECT_EQ(nullptr, reader.GetCurrentData()) << c.name;
    }
}

TEST(PerfLogReader, MissingFileFailsWithTheFileLayersError) {
    testsupport::TempDir dir;
    EXPECT_THROW(CPerfLogReader(dir / "missing.bin"), std::exception);
}

TEST(PerfLogReader, HeaderFieldsAndArguments) {
    testsupport::TempDir dir;
    const std::string path = dir / "log.bin";
    // The line gives tick, thread and id, then the arguments as type:value. A space separates
    // arguments, so \s stands for one inside a text; i:7 after the empty s: shows that an empty
    // text consumes only its own bytes.
    perftest::GenerateLog(
        path,
        "-2 0xFFFFFFFE 0x1234 i:-5 u:0xFFFFFFFFFFFFFFFF b:2 b:0 s:a\\sb t:116444736000000000 "
        "s: i:7");
    CPerfLogReader reader(path);
    const auto event = reader.GetCurrentEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(~uint64_t{1}, event->GetTick()) << "the tick is taken unsigned";
    EXPECT_EQ(0xFFFFFFFEu, event->GetThreadId());
    EXPECT_EQ(0x1234u, event->GetEventId());
    ASSERT_EQ(8u, event->GetArgCount());
    EXPECT_EQ(-5, event->GetIntArg(0));
    EXPECT_EQ(~uint64_t{0}, event->GetSizeArg(1));
    EXPECT_TRUE(event->GetBoolArg(2)) << "any value but 0 is true";
    EXPECT_FALSE(event->GetBoolArg(3));
    EXPECT_EQ("a b", event->GetStringArg(4));
    EXPECT_EQ(util::CFileTime::kUnixEpochTicks, event->GetTimeArg(5).GetTicks());
    EXPECT_EQ("", event->GetStringArg(6));
    EXPECT_EQ(7, event->GetIntArg(7));
    const std::vector<uint8_t> types = {0, 1, 2, 2, 3, 4, 3, 0};
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(types[i], event->GetArgType(i)) << i;
    EXPECT_EQ(event->GetDataSize(), reader.GetCurrentData()->GetDataSize());
}

TEST(PerfLogReader, AccessorsNameWhatIsMissing) {
    testsupport::TempDir dir;
    const std::string path = dir / "log.bin";
    // Argument 0 is an int and argument 1 a size. A wrong type and an index past the end give the
    // same text; GetArgType expects no type and reports the argument count instead.
    perftest::GenerateLog(path, "1 1 4660 i:3 u:4096");
    CPerfLogReader reader(path);
    const auto event = reader.GetCurrentEvent();
    ASSERT_TRUE(event);
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    const std::vector<Case> cases = {
        {[&] { event->GetIntArg(1); }, "Invalid argument id '1', arg type 'int', event id '4660'."},
        {[&] { event->GetStringArg(0); }, "Invalid argument id '0', arg type 'astr', event id '4660'."},
        {[&] { event->GetTimeArg(1); }, "Invalid argument id '1', arg type 'time', event id '4660'."},
        {[&] { event->GetSizeArg(0); }, "Invalid argument id '0', arg type 'file size', event id '4660'."},
        {[&] { event->GetBoolArg(9); }, "Invalid argument id '9', arg type 'bool', event id '4660'."},
        {[&] { event->GetArgType(2); }, "Invalid argument ID '2', total arguments number '2'."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, testsupport::FailureOf(c.call));
}

TEST(PerfLogReader, MalformedPayloadKeepsTheArgumentsBeforeTheFault) {
    struct Case {
        const char* name;
        const char* log;
        size_t args;
        const char* logged;  // besides "Failed to parse event arguments, argument id '7', tick '5'."
    };
    // x: adds raw bytes to the payload. The stream pointer is named when part of a value is there:
    // after i:1 a bare tag ends at byte 6 of 6 and gives none, while x:010203 stops behind its tag
    // at 6 of 8.
    const std::vector<Case> cases = {
        {"a bare tag at the end", "5 1 7 i:1 x:00", 1,
         "Failed to read int from buffer : end of buffer read stream, buffer size '6'."},
        {"an integer cut short", "5 1 7 i:1 x:010203", 1,
         "Failed to read fsize from buffer : end of buffer read stream, buffer size '8', stream pointer "
         "'6'."},
        {"a time value cut short", "5 1 7 x:04aabb", 0,
         "Failed to read filetime from buffer : end of buffer read stream, buffer size '3', stream pointer "
         "'1'."},
        {"a boolean cut short", "5 1 7 s:ok x:02ff", 1,
         "Failed to read int from buffer : end of buffer read stream, buffer size '6', stream pointer '5'."},
        {"a bare text tag", "5 1 7 x:03", 0,
         "Failed to read string from buffer : end of buffer read stream, buffer size '1'."},
        {"an unknown tag", "5 1 7 i:1 x:09", 1, "Unknown argument type '9', tick '5'."},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string path = dir / "log.bin";
        perftest::GenerateLog(path, c.log);
        logging::log_capture_t log;
        CPerfLogReader reader(path);
        // Asked for once only: each call parses the record anew, and a second parse could add a
        // second line to the counts below.
        const auto event = reader.GetCurrentEvent();
        ASSERT_TRUE(event) << c.name;
        EXPECT_EQ(c.args, event->GetArgCount()) << c.name;
        EXPECT_EQ(
            1u, iotest::LinesWith(log, "Failed to parse event arguments, argument id '7', tick '5'.").size())
            << c.name;
        EXPECT_EQ(1u, iotest::LinesWith(log, c.logged).size()) << c.name << "\n" << log.GetText();
    }
}

TEST(PerfLogReader, TextWithoutNulRunsToTheEndOfThePayload) {
    testsupport::TempDir dir;
    const std::string path = dir / "log.bin";
    // S: writes the text without a closing NUL, so the payload is 5 + 1 + 4 = 10 bytes and the
    // record's size alone ends the text.
    perftest::GenerateLog(path, "5 1 7 i:1 S:tail\n6 1 8 s:next");
    CPerfLogReader reader(path);
    auto event = reader.GetCurrentEvent();
    ASSERT_EQ(2u, event->GetArgCount());
    EXPECT_EQ("tail", event->GetStringArg(1));
    ASSERT_TRUE(reader.ReadNext());
    EXPECT_EQ("next", reader.GetCurrentEvent()->GetStringArg(0)) << "the next record is untouched";
}

TEST(PerfLogReader, RewindMakesTheFirstRecordCurrentAgain) {
    testsupport::TempDir dir;
    const std::string path = dir / "log.bin";
    perftest::GenerateLog(path, "5 1 7\n6 1 8\n7 1 9");
    CPerfLogReader reader(path);
    EXPECT_EQ((std::vector<uint32_t>{7, 8, 9}), ReadAllIds(reader));
    // The reader is past the end here, so Rewind has to move the device and also read; moving
    // alone would leave no current record.
    EXPECT_TRUE(reader.Rewind());
    EXPECT_EQ(7u, reader.GetCurrentEvent()->GetEventId());
    EXPECT_EQ((std::vector<uint32_t>{7, 8, 9}), ReadAllIds(reader));
}

TEST(PerfLogReader, SizeAndPositionFromAnotherThread) {
    testsupport::TempDir dir;
    const std::string path = dir / "log.bin";
    std::string lines;
    // Two ints make 10 data bytes, 30 with the header, so record boundaries are the multiples of
    // 30.
    for (int i = 0; i < 3000; ++i)
        lines += std::to_string(i) + " 1 0x0105 i:3 i:4096\n";
    perftest::GenerateLog(path, lines);
    const uint64_t fileSize = std::filesystem::file_size(path);
    CPerfLogReader reader(path);
    std::atomic<bool> done{false};
    std::atomic<bool> sane{true};
    std::atomic<int> polls{0};
    std::thread progress([&] {
        // The poll count ensures at least one answer even if the main thread finishes first.
        while (!done.load() || polls.load() == 0) {
            const uint64_t size = reader.GetSize();
            const uint64_t position = reader.GetPosition();
            // ReadNext holds the mutex over header and data together; otherwise a poll could find
            // the position 20 bytes into a record.
            if (size != fileSize || position > size || position % 30 != 0) sane.store(false);
            polls.fetch_add(1);
        }
    });
    // EXPECT and not ASSERT: returning before the join would destroy a joinable thread, which ends
    // the process.
    EXPECT_EQ(3000u, ReadAllIds(reader).size());
    done.store(true);
    progress.join();
    EXPECT_TRUE(sane.load()) << "every answer a record boundary within the file";
    EXPECT_EQ(fileSize, reader.GetPosition());
}

}  // namespace
