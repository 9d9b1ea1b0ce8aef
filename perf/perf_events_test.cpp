/*
 * Emits events through the public functions into a real log file, then reads the records back and
 * compares their bytes. ProcessLog sets up the process-wide manager with a single enabled
 * identifier and closes the log again. The remaining tests cover the free enabled tests and
 * emitting while no log is open. The event table belongs to the whole process, so each test sets
 * the one it needs.
 */
#include "perf/perf_events.h"

#include <gtest/gtest.h>

#include <functional>

#include "perf/testing/perf_test_support.h"
#include "posix/files/file_perf_events.h"
#include "tests/support/temp_dir.h"

namespace {

// Neighbours in the same group and the same 64-bit word, so only an exact bit test tells them
// apart.
constexpr int kOn = 0x0A07;
constexpr int kOff = 0x0A08;

// The process-wide log on a file of the test's own, with only kOn enabled; closed at the end.
// Each case switches it on afresh, so the cases do not depend on each other's order.
class ProcessLog {
public:
    ProcessLog() : m_path(m_dir / "process.bin") {
        perf::CPerfEventTable table;
        table.EnableEvent(kOn);
        perf::CPerfManager::Instance().SetEventTable(table);
        perf::CPerfManager::Instance().Open(m_path, 4096);
    }
    // Also runs after Close, so CloseLog is then called a second time. It runs before the members
    // are destroyed, while m_dir still exists.
    ~ProcessLog() { perf::CPerfManager::Instance().CloseLog(); }

    // The log is closed before its file is read back.
    std::vector<perftest::Record> Close() {
        perf::CPerfManager::Instance().CloseLog();
        return perftest::ReadRecords(m_path);
    }

private:
    // Must stay declared before m_path, whose initialiser uses it.
    testsupport::TempDir m_dir;
    std::string m_path;
};

using bytes_t = std::vector<unsigned char>;

// The payload is the data of all records the emit function causes, joined in order and without
// their headers.
struct PayloadCase {
    const char* name;
    std::function<void(int id)> emit;
    bytes_t payload;
};

// Each argument is a type byte (0 int32, 1 uint64, 3 text, 4 time) followed by its data, lowest
// byte first: -2 becomes FE FF FF FF, and 258 becomes 02 01 and six zeros.
TEST(PerfEvents, PayloadOfEveryForm) {
    const std::vector<PayloadCase> cases = {
        {"no arguments", [](int id) { perf::PerfEvent(id); }, {}},
        {"int32", [](int id) { perf::PerfEvent(id, -2); }, {0, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"int32, int32", [](int id) { perf::PerfEvent(id, 1, 2); }, {0, 1, 0, 0, 0, 0, 2, 0, 0, 0}},
        {"int32, uint64",
         [](int id) { perf::PerfEvent(id, 5, uint64_t{258}); },
         {0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"int32, uint64, int32",
         [](int id) { perf::PerfEvent(id, 7, ~uint64_t{0}, -1); },
         {0, 7, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"empty text",
         [](int id) {
             // Even an empty text stores its terminator, hence one zero after the type byte.
             perf::CPerfEventArg text{std::string()};
             perf::PerfEvent(id, text);
         },
         {3, 0}},
        {"text, uint64, time, int32",
         [](int id) {
             perf::CPerfEventArg a{std::string("ab")};
             perf::CPerfEventArg b{uint64_t{0x0102}};
             // Eight different bytes make the order visible: 08 comes first and 01 last.
             perf::CPerfEventArg c{util::CFileTime(0x0102030405060708)};
             perf::CPerfEventArg d{int32_t{9}};
             perf::PerfEvent(id, a, b, c, d);
         },
         {3, 'a', 'b', 0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 4, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 0, 0, 0}},
        {"two and three arguments in one record each",
         [](int id) {
             perf::CPerfEventArg a{int32_t{1}};
             perf::CPerfEventArg b{int32_t{2}};
             // Two calls give two records, of 10 and 15 bytes, which the comparison sees joined.
             perf::PerfEvent(id, a, b);
             perf::PerfEvent(id, a, b, a);
         },
         {0, 1, 0, 0, 0, 0, 2, 0, 0, 0, /* next record */ 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"empty vector: a record without data",
         [](int id) { perf::PerfEvent(id, std::vector<const perf::CPerfEventArg*>{}); },
         {}},
        {"list in its order",
         [](int id) {
             std::list<perf::CPerfEventArg> args;
             args.emplace_back(std::string("z"));
             args.emplace_back(int32_t{-1});
             perf::PerfEvent(id, args);
         },
         {3, 'z', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"file layer arguments through its sink",
         [](int id) {
             // The view has no terminator of its own within its length, yet the payload carries
             // one, as for the other texts.
             posix::PerfEvent(id, {int32_t{3}, uint64_t{4}, std::string_view("/p")});
         },
         {0, 3, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 3, '/', 'p', 0}},
    };
    for (const PayloadCase& c : cases) {
        // Declared before the log, so the seams outlive it and are still in place when it closes.
        perftest::ScopedFixedSeams seams;
        ProcessLog log;
        // The disabled identifier is emitted on both sides of the enabled one; a record from
        // either call would fail the identifier check below.
        c.emit(kOff);
        c.emit(kOn);
        c.emit(kOff);
        bytes_t all;
        for (const auto& record : log.Close()) {
            EXPECT_EQ(static_cast<uint32_t>(kOn), record.header.id) << c.name;
            all.insert(all.end(), record.data.begin(), record.data.end());
        }
        EXPECT_EQ(c.payload, all) << c.name;
    }
}

// Needs no log file: these functions read only the published table, so setting another table
// changes their answers at once.
TEST(PerfEvents, FreeTestsFollowTheProcessTable) {
    perf::CPerfEventTable table;
    table.EnableEvent(0x1C05);
    perf::CPerfManager::Instance().SetEventTable(table);
    EXPECT_TRUE(perf::IsPerfEventEnabled(0x1C05));
    EXPECT_FALSE(perf::IsPerfEventEnabled(0x1C04));
    EXPECT_TRUE(perf::IsPerfEventGroupEnabled(0x1C00));
    EXPECT_FALSE(perf::IsPerfEventGroupEnabled(0x1D00));
    EXPECT_FALSE(perf::IsPerfEventEnabled(0xFFFFFFFF));
    // An empty table disables everything, so no bit from this test remains for later ones.
    perf::CPerfManager::Instance().SetEventTable(perf::CPerfEventTable());
    EXPECT_FALSE(perf::IsPerfEventEnabled(0x1C05));
}

TEST(PerfEvents, EnabledEventWithoutALogIsDropped) {
    // Makes sure no log is open, whatever ran before.
    perf::CPerfManager::Instance().CloseLog();
    perf::CPerfEventTable table;
    table.EnableEvent(kOn);
    perf::CPerfManager::Instance().SetEventTable(table);
    perf::CPerfEventArg text{std::string("dropped")};
    // The first call takes the path with a heap buffer, the second the one with a local array;
    // both pass the identifier test and reach the manager.
    EXPECT_NO_THROW(perf::PerfEvent(kOn, text));
    EXPECT_NO_THROW(perf::PerfEvent(kOn, 1, uint64_t{2}));
    perf::FlushPerfLog();
    perf::CPerfManager::Instance().SetEventTable(perf::CPerfEventTable());
}

}  // namespace
