/*
 * Checks the accounting by feeding hand-made events to a CFileStatTable and comparing the records
 * it returns. StatEvent packs typed arguments into the payload bytes from which CPerfEvent is
 * built, so the tests also go through its argument accessors. One test runs a list of small cases
 * on fresh tables; the others cover paths and missing arguments, a large log, and the totals over
 * several records.
 */
#include "perf/stat/file_stat_table.h"

#include <gtest/gtest.h>

#include <variant>

#include "perf/perf_event.h"

namespace {

using perf::stat::CFileStatTable;
using perf::stat::file_thread_stats_t;
using perf::stat::kUnsetTick;

using arg_t = std::variant<int32_t, uint64_t, std::string>;

// An event as the reader makes it from a record.
std::shared_ptr<perf::CPerfEvent> StatEvent(uint64_t tick, uint32_t thread, uint32_t id,
                                            std::vector<arg_t> args) {
    // Each argument is a type byte followed by its value: 0 and four bytes, 1 and eight bytes, or
    // 3 and the characters with a closing zero. {3, 4096} thus makes 10 bytes. Integers are copied
    // in the machine's own byte order.
    std::vector<unsigned char> payload;
    for (const arg_t& arg : args) {
        if (const auto* i = std::get_if<int32_t>(&arg)) {
            payload.push_back(0);
            payload.insert(payload.end(), reinterpret_cast<const unsigned char*>(i),
                           reinterpret_cast<const unsigned char*>(i) + 4);
        } else if (const auto* u = std::get_if<uint64_t>(&arg)) {
            payload.push_back(1);
            payload.insert(payload.end(), reinterpret_cast<const unsigned char*>(u),
                           reinterpret_cast<const unsigned char*>(u) + 8);
        } else {
            const std::string& s = std::get<std::string>(arg);
            payload.push_back(3);
            payload.insert(payload.end(), s.begin(), s.end());
            payload.push_back(0);
        }
    }
    perf::SPerfRecordHeader header;
    header.tick = tick;
    header.threadTag = thread;
    header.id = id;
    header.dataSize = static_cast<uint32_t>(payload.size());
    return std::make_shared<perf::CPerfEvent>(header, payload.data(), payload.size());
}

// The cases fill this by position, so the order of the fields matters. {3, 1, 0, 50, 0, 0, 4096,
// 0, 100, 150, 0, 100} means file 3, thread 1, 50 read ticks, 4096 bytes read, first tick 100,
// last tick 150, no step back and start 100. Flush ticks have no field and are not compared.
struct Expected {
    int32_t file;
    int32_t thread;
    uint64_t seek, read, write, preallocate, bytesRead, bytesWritten, first, last, backward, start;
};

struct StatCase {
    const char* name;
    std::vector<std::shared_ptr<perf::CPerfEvent>> events;
    std::vector<Expected> records;  // in table order
};

TEST(FileStatTable, Accounting) {
    const auto e = StatEvent;
    // Two of the cases traced: write exits at 110 and 130 against the enter at 100 give 10 + 30 =
    // 40 ticks and twice 10 bytes. A flush entered at 500 and left at 450 adds no ticks but a step
    // back of 50, so its start is 500 - 50 = 450.
    const std::vector<StatCase> cases = {
        {"read enter at 100, exit at 150 with 4096 bytes",
         {e(100, 1, 0x0103, {3, 4096}), e(150, 1, 0x0104, {3})},
         {{3, 1, 0, 50, 0, 0, 4096, 0, 100, 150, 0, 100}}},
        {"the pending read is cleared: a second exit adds nothing",
         {e(100, 1, 0x0103, {3, 4096}), e(150, 1, 0x0104, {3}), e(170, 1, 0x0104, {3})},
         {{3, 1, 0, 50, 0, 0, 4096, 0, 100, 170, 0, 100}}},
        {"an exit without enter only stamps",
         {e(150, 1, 0x0104, {3})},
         {{3, 1, 0, 0, 0, 0, 0, 0, 150, 150, 0, 150}}},
        {"exit at the enter's tick: bytes, no ticks",
         {e(100, 1, 0x0103, {3, 512}), e(100, 1, 0x0104, {3})},
         {{3, 1, 0, 0, 0, 0, 512, 0, 100, 100, 0, 100}}},
        {"two write exits count against one enter",
         {e(100, 1, 0x0105, {3, 10}), e(110, 1, 0x0106, {3}), e(130, 1, 0x0106, {3})},
         {{3, 1, 0, 0, 40, 0, 0, 20, 100, 130, 0, 100}}},
        {"one file on two threads makes two records",
         {e(100, 1, 0x0101, {3, uint64_t{0}}), e(105, 2, 0x0101, {3, uint64_t{0}}), e(120, 1, 0x0102, {3}),
          e(140, 2, 0x0102, {3})},
         {{3, 1, 20, 0, 0, 0, 0, 0, 100, 120, 0, 100}, {3, 2, 35, 0, 0, 0, 0, 0, 105, 140, 0, 105}}},
        {"a step back moves the start earlier",
         {e(500, 1, 0x0107, {3}), e(450, 1, 0x0108, {3})},
         {{3, 1, 0, 0, 0, 0, 0, 0, 500, 450, 50, 450}}},
        {"preallocation and flush",
         {e(10, 1, 0x0110, {3, uint64_t{1}}), e(30, 1, 0x0111, {3}), e(40, 1, 0x0107, {3}),
          e(45, 1, 0x0108, {3})},
         {{3, 1, 0, 0, 0, 20, 0, 0, 10, 45, 0, 10}}},
        {"asynchronous read: the count is argument 2",
         {e(100, 1, 0x010B, {3, uint64_t{1} << 40, 65536}), e(180, 1, 0x010C, {3})},
         {{3, 1, 0, 80, 0, 0, 65536, 0, 100, 180, 0, 100}}},
        {"asynchronous read error ends the read as well",
         {e(100, 1, 0x010B, {3, uint64_t{0}, 100}), e(101, 1, 0x010D, {3})},
         {{3, 1, 0, 1, 0, 0, 100, 0, 100, 101, 0, 100}}},
        {"byte counts are unsigned 32-bit",
         {e(100, 1, 0x0103, {3, static_cast<int32_t>(0xC0000000u)}), e(101, 1, 0x0104, {3})},
         {{3, 1, 0, 1, 0, 0, 0xC0000000u, 0, 100, 101, 0, 100}}},
        {"other events are ignored", {e(100, 1, 0x0501, {}), e(100, 1, 0x0901, {3})}, {}},
    };
    for (const StatCase& c : cases) {
        CFileStatTable table;
        for (const auto& event : c.events)
            table.AddEvent(event);
        file_thread_stats_t all;
        // Both calls append to one list, so thread 1's records come before thread 2's, and the
        // expected records must be in that order. The cases use no other threads.
        table.GetThreadStats(1, all);
        table.GetThreadStats(2, all);
        // Must stop the test on a mismatch, because the loop below advances the iterator once for
        // each expected record and would run past the end of a shorter list.
        ASSERT_EQ(c.records.size(), all.size()) << c.name;
        auto at = all.begin();
        for (const Expected& x : c.records) {
            const auto& r = **at++;
            EXPECT_EQ(x.file, r.GetFileId()) << c.name;
            EXPECT_EQ(x.thread, r.GetThreadId()) << c.name;
            EXPECT_EQ(x.seek, r.GetSeekTicks()) << c.name;
            EXPECT_EQ(x.read, r.GetReadTicks()) << c.name;
            EXPECT_EQ(x.write, r.GetWriteTicks()) << c.name;
            EXPECT_EQ(x.preallocate, r.GetPreallocateTicks()) << c.name;
            EXPECT_EQ(x.bytesRead, r.GetBytesRead()) << c.name;
            EXPECT_EQ(x.bytesWritten, r.GetBytesWritten()) << c.name;
            EXPECT_EQ(x.first, r.GetFirstTick()) << c.name;
            EXPECT_EQ(x.last, r.GetLastTick()) << c.name;
            EXPECT_EQ(x.backward, r.GetBackwardTicks()) << c.name;
            EXPECT_EQ(x.start, r.GetStartTick()) << c.name;
        }
    }
}

TEST(FileStatTable, FilesAndMissingArguments) {
    CFileStatTable table;
    table.AddEvent(StatEvent(1, 1, 0x0204, {5, std::string("/a")}));
    table.AddEvent(StatEvent(2, 1, 0x0204, {6, std::string("/b")}));
    table.AddEvent(StatEvent(3, 1, 0x0204, {5, std::string("/a2")}));
    // Asserted, since the next line dereferences the result.
    ASSERT_TRUE(table.FindFileStat(5));
    EXPECT_EQ("/a2", table.FindFileStat(5)->GetPath()) << "a file opened again takes its new path";
    EXPECT_EQ("/b", table.FindFileStat(6)->GetPath());
    EXPECT_FALSE(table.FindFileStat(7));

    EXPECT_THROW(table.AddEvent(StatEvent(4, 1, 0x0204, {5})), std::exception) << "no path";
    EXPECT_THROW(table.AddEvent(StatEvent(4, 1, 0x0103, {})), std::exception) << "no file";
    // The enter is accepted without its count, as Enter reads only the tick. The exit one tick
    // later needs the count and throws, but by then 6 - 5 = 1 read tick has been added.
    table.AddEvent(StatEvent(5, 1, 0x0103, {5}));
    EXPECT_THROW(table.AddEvent(StatEvent(6, 1, 0x0104, {5})), std::exception)
        << "an enter without its count";
    file_thread_stats_t stats;
    table.GetThreadStats(1, stats);
    // The one record is file 5's: the read without a file identifier threw before a record was
    // made.
    ASSERT_EQ(1u, stats.size());
    EXPECT_EQ(1u, stats.front()->GetReadTicks()) << "what was accounted before the failure stays";

    table.Clear();
    EXPECT_FALSE(table.FindFileStat(5));
}

// A log names as many files as it likes, and seeks in the last of them as often as it likes. Fifty
// thousand files, each opened and then seeked on by one thread, make one record each, listed in the
// order the files were first met and found by identifier; then the last file is opened again and
// seeked on two million times, each time accounted to its records. A search of a list per event took
// hours for this.
TEST(FileStatTable, ManyFilesAndManyEvents) {
    constexpr int32_t kFiles = 50000;
    constexpr uint64_t kSeeks = 2000000;
    // Identifiers in a scrambled order (7919 is prime to the count), so that the table's order is
    // not the identifiers' order.
    const auto idOf = [](int32_t i) { return static_cast<int32_t>(int64_t{i} * 7919 % kFiles); };
    CFileStatTable table;
    for (int32_t i = 0; i < kFiles; ++i) {
        const int32_t id = idOf(i);
        table.AddEvent(StatEvent(2 * static_cast<uint64_t>(i), 1, 0x0204, {id, "/f" + std::to_string(id)}));
        // These seeks get no exit here, so they make a record but add no ticks. The ticks 2i and
        // 2i + 1 rise throughout, up to 99999.
        table.AddEvent(StatEvent(2 * static_cast<uint64_t>(i) + 1, 1, 0x0101, {id, uint64_t{0}}));
    }
    // The last file opened again, and one seek on it, fed again and again: each adds one tick of
    // seeking and finds the file's record once more.
    const int32_t last = idOf(kFiles - 1);
    // The three events are built once and fed repeatedly, which keeps the building of payloads out
    // of the loop. The first enter replaces the one left pending for this file above.
    const auto open = StatEvent(1000000, 1, 0x0204, {last, std::string("/last")});
    const auto enter = StatEvent(1000000, 1, 0x0101, {last, uint64_t{0}});
    const auto exit = StatEvent(1000001, 1, 0x0102, {last});
    for (uint64_t n = 0; n < kSeeks; ++n) {
        table.AddEvent(open);
        table.AddEvent(enter);
        table.AddEvent(exit);
    }

    file_thread_stats_t stats;
    table.GetThreadStats(1, stats);
    ASSERT_EQ(static_cast<size_t>(kFiles), stats.size());
    EXPECT_EQ(kSeeks, perf::stat::SumSeekTicks(stats));
    // Together with the sum above, this shows that the other files got no seek ticks.
    EXPECT_EQ(kSeeks, stats.back()->GetSeekTicks());
    int32_t i = 0;
    // Counted and checked once after the loop, so a wrong order gives one failure and not
    // thousands.
    int32_t mismatches = 0;
    for (const auto& stat : stats) {
        const int32_t id = idOf(i++);
        const auto file = table.FindFileStat(id);
        // Only the last file was opened again, which replaced its first path.
        const std::string path = id == last ? "/last" : "/f" + std::to_string(id);
        if (stat->GetFileId() != id || !file || file->GetPath() != path) ++mismatches;
    }
    EXPECT_EQ(0, mismatches);
    // The identifiers run from 0 to kFiles - 1, so this one was not opened.
    EXPECT_FALSE(table.FindFileStat(kFiles));
}

TEST(FileStatTable, Totals) {
    CFileStatTable table;
    // File 3 reads from 100 to 130: 30 ticks and 10 bytes. File 4 seeks from 200 to 260, 60 ticks,
    // then reads from 90 to 95, 5 ticks and 5 bytes. The sums are 60 seek ticks, 30 + 5 = 35 read
    // ticks and 10 + 5 = 15 bytes.
    for (const auto& event : {StatEvent(100, 1, 0x0103, {3, 10}), StatEvent(130, 1, 0x0104, {3}),
                              StatEvent(200, 1, 0x0101, {4, uint64_t{0}}), StatEvent(260, 1, 0x0102, {4}),
                              StatEvent(90, 1, 0x0103, {4, 5}), StatEvent(95, 1, 0x0104, {4})})
        table.AddEvent(event);
    file_thread_stats_t stats;
    table.GetThreadStats(1, stats);
    // File 4 stepped back from 260 to 90 (170): its start is 200 - 170 = 30.
    EXPECT_EQ(30u, perf::stat::MinStartTick(stats));
    // File 4 counts with 95 although it once reached 260, because a record keeps its latest tick
    // and not its highest.
    EXPECT_EQ(130u, perf::stat::MaxLastTick(stats)) << "the last ticks are 130 and 95";
    EXPECT_EQ(60u, perf::stat::SumSeekTicks(stats));
    EXPECT_EQ(35u, perf::stat::SumReadTicks(stats));
    EXPECT_EQ(15u, perf::stat::SumBytesRead(stats));

    const file_thread_stats_t empty;
    // CRestoreStatWriter relies on both being unset for an empty list: equal ticks make it report
    // too little data.
    EXPECT_EQ(kUnsetTick, perf::stat::MinStartTick(empty));
    EXPECT_EQ(kUnsetTick, perf::stat::MaxLastTick(empty));
    EXPECT_EQ(0u, perf::stat::SumSeekTicks(empty));
    EXPECT_EQ(0u, perf::stat::SumReadTicks(empty));
    EXPECT_EQ(0u, perf::stat::SumBytesRead(empty));
}

}  // namespace
