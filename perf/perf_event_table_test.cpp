/*
 * Checks the table by turning it into the full set of enabled identifiers and comparing that with
 * an expected set, so one identifier too many fails just as a missing one does. Expected sets are
 * built from whole groups, single identifiers and ranges, then merged. The first cases cover
 * growth, bit positions and group tests; the later ones cover the default selection and the
 * selections made from agent options.
 */
#include "perf/perf_event_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "options/agent/agent_options.h"
#include "perf/testing/agent_options_access.h"

namespace {

using perf::CPerfEventTable;

// Visits every identifier the table has room for, 256 per group. Those beyond the end are left out
// because they test as disabled anyway, and an empty table gives an empty set.
std::set<uint32_t> EnabledIds(const CPerfEventTable& table) {
    std::set<uint32_t> ids;
    for (uint32_t id = 0; id < table.GetGroupCount() * 256; ++id)
        if (table.IsEventEnabled(id)) ids.insert(id);
    return ids;
}

// Groups by their first identifier, and single identifiers.
std::set<uint32_t> Ids(std::initializer_list<uint32_t> groups, std::initializer_list<uint32_t> singles = {}) {
    // Each group value must have its low 8 bits clear, because the loop takes the 256 identifiers
    // from it onwards; 0x0105 would run on to 0x0204.
    std::set<uint32_t> ids(singles);
    for (const uint32_t group : groups)
        for (uint32_t id = group; id < group + 256; ++id)
            ids.insert(id);
    return ids;
}

// Both ends are included, as in the ranges the table enables.
std::set<uint32_t> Range(uint32_t first, uint32_t last) {
    std::set<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id)
        ids.insert(id);
    return ids;
}

// Overlaps collapse in the set, so parts may share identifiers, just as setting a bit twice in the
// table changes nothing.
std::set<uint32_t> Union(std::initializer_list<std::set<uint32_t>> sets) {
    std::set<uint32_t> all;
    for (const auto& set : sets)
        all.insert(set.begin(), set.end());
    return all;
}

// Follows one table through its life: empty, first growth, tests beyond the end, growth past the
// end, and Clear.
TEST(PerfEventTable, GrowsOnlyWhenEnablingAndTestsWithoutGrowing) {
    CPerfEventTable table;
    EXPECT_TRUE(table.NothingEnabled());
    EXPECT_FALSE(table.IsEventEnabled(0));
    EXPECT_FALSE(table.IsGroupEnabled(0));

    table.EnableEvent(0x0105);
    EXPECT_EQ(100u, table.GetGroupCount()) << "the first enabling makes groups 0 to 99";
    EXPECT_FALSE(table.NothingEnabled());

    EXPECT_FALSE(table.IsEventEnabled(0x7F01));
    EXPECT_FALSE(table.IsGroupEnabled(0x7F00));
    // The largest identifier lies in group 0xFFFFFF, so this exercises the bounds test far past
    // the 100 groups.
    EXPECT_FALSE(table.IsEventEnabled(0xFFFFFFFF));
    EXPECT_EQ(100u, table.GetGroupCount()) << "testing an identifier beyond the end does not grow";

    table.EnableEvent(0x7F01);
    // Group 127 lies past the end, so the table is resized to 127 + 5 = 132 groups.
    EXPECT_EQ(0x7Fu + 5, table.GetGroupCount());
    EXPECT_TRUE(table.IsEventEnabled(0x7F01));
    // The neighbours 0x7F00 and 0x7F02 share a word with 0x7F01, so a wrong shift would show here.
    EXPECT_FALSE(table.IsEventEnabled(0x7F00));
    EXPECT_FALSE(table.IsEventEnabled(0x7F02));

    table.EnableEvent(0x0A05);
    EXPECT_EQ(0x7Fu + 5, table.GetGroupCount()) << "a group inside the table needs no room";

    table.Clear();
    EXPECT_EQ(0u, table.GetGroupCount());
    EXPECT_FALSE(table.IsEventEnabled(0x7F01));
}

TEST(PerfEventTable, BitsOfEveryWordOfAGroup) {
    // One identifier in each of the four 64-bit words of a group, at the edges of the words.
    for (const uint32_t id : {0x0300u, 0x033Fu, 0x0340u, 0x037Fu, 0x0380u, 0x03BFu, 0x03C0u, 0x03FFu}) {
        // A fresh table for each identifier lets the whole set be compared with one element. For
        // example, 0x033F is bit 63 of word 0 and 0x0340 is bit 0 of word 1.
        CPerfEventTable table;
        table.EnableEvent(id);
        EXPECT_EQ(std::set<uint32_t>{id}, EnabledIds(table)) << std::hex << id;
    }
}

TEST(PerfEventTable, GroupEnablingAndGroupTest) {
    CPerfEventTable table;
    // The low byte 0x34 is dropped, so the group enabled is 0x12 with all its 256 identifiers.
    table.EnableEventGroup(0x1234);
    EXPECT_EQ(Range(0x1200, 0x12FF), EnabledIds(table));

    CPerfEventTable one;
    one.EnableEvent(0x1C05);
    EXPECT_TRUE(one.IsGroupEnabled(0x1C00));
    EXPECT_TRUE(one.IsGroupEnabled(0x1CFF)) << "the low 8 bits do not matter";
    EXPECT_FALSE(one.IsEventEnabled(0x1C00));
    // The groups on either side stay off, which shows that the group test reads one group only.
    EXPECT_FALSE(one.IsGroupEnabled(0x1B00));
    EXPECT_FALSE(one.IsGroupEnabled(0x1D00));
}

TEST(PerfEventTable, DefaultSelection) {
    CPerfEventTable table;
    // 0x7F01 is not part of the default selection, so it would appear in the comparison if the old
    // bits survived.
    table.EnableEvent(0x7F01);  // cleared first
    table.EnableDefaultEvents();
    const std::set<uint32_t> expected =
        Union({Ids({0x0000, 0x0100, 0x0200, 0x0400, 0x0A00, 0x0B00, 0x0C00, 0x0D00, 0x0E00, 0x0F00, 0x1000,
                    0x1100, 0x1200, 0x1300, 0x1400, 0x1700, 0x1E00, 0x1F00, 0x3000, 0x3100, 0x3200},
                   {0x0801, 0x0802, 0x0901}),
               Range(0x0501, 0x0504), Range(0x0600, 0x060B), Range(0x0701, 0x0704)});
    EXPECT_EQ(expected, EnabledIds(table));
}

// One option with the events it selects; key only labels a failure.
struct OptionCase {
    const char* key;
    void (*set)(CAgentOptions&);
    std::set<uint32_t> events;  // without the events that any selection adds
};

TEST(PerfEventTable, SelectionFromEachOption) {
    // Kept apart because the backup selection contains the whole restore selection as well.
    const std::set<uint32_t> restore =
        Union({Range(0x0501, 0x0504), Range(0x0600, 0x060B), Ids({0x0000, 0x0100, 0x0200})});
    const std::vector<OptionCase> cases = {
        {"CollectFileStat", &CAgentOptionsTestAccess::CollectFileStat, Ids({0x0100, 0x0200})},
        {"CollectRestoreStat", &CAgentOptionsTestAccess::CollectRestoreStat, restore},
        {"CollectTapeStat", &CAgentOptionsTestAccess::CollectTapeStat, Ids({0x1600, 0x1B00})},
        {"CollectIoAsyncStat", &CAgentOptionsTestAccess::CollectIoAsyncStat, Ids({0x2700})},
        {"CollectBackupStat", &CAgentOptionsTestAccess::CollectBackupStat,
         Union({restore, Range(0x0701, 0x0704), Ids({0x1700}, {0x0801, 0x0802})})},
        {"CollectWanEvents", &CAgentOptionsTestAccess::CollectWanEvents,
         Ids({0x0000, 0x0B00, 0x0C00, 0x0D00, 0x0E00, 0x0F00, 0x1000, 0x1100, 0x1300, 0x1400})},
        {"CollectSocketEvents", &CAgentOptionsTestAccess::CollectSocketEvents, Ids({0x1500, 0x1D00})},
        {"CollectDDBoostStat", &CAgentOptionsTestAccess::CollectDDBoostStat, Ids({0x1800})},
        {"CollectCloudEvents", &CAgentOptionsTestAccess::CollectCloudEvents,
         Ids({0x1E00, 0x1F00, 0x3000, 0x3100, 0x3200})},
        {"CollectLatencyThrottlingPerfData", &CAgentOptionsTestAccess::CollectLatencyThrottlingPerfData,
         Range(0x1900, 0x1907)},
        {"CollectNfsStat", &CAgentOptionsTestAccess::CollectNfsStat, Ids({0x1A00, 0x2400})},
        {"CollectNasBackupStat", &CAgentOptionsTestAccess::CollectNasBackupStat, Ids({0x2000, 0x2100})},
        {"CollectMsgChannelStat", &CAgentOptionsTestAccess::CollectMsgChannelStat, Ids({0x2200})},
        {"CollectStoreOnceStat", &CAgentOptionsTestAccess::CollectStoreOnceStat, Ids({0x1C00})},
        {"CollectIsilonStat", &CAgentOptionsTestAccess::CollectIsilonStat, Ids({0x2500})},
        {"CollectNdmpStat", &CAgentOptionsTestAccess::CollectNdmpStat, Ids({0x1E00})},
        {"FbCollectPerfData", &CAgentOptionsTestAccess::FbCollectPerfData, Ids({0x3300, 0x3400, 0x3500})},
    };
    // Every case selects at least one event, so these are added in each of them and can be merged
    // into every expected set.
    const std::set<uint32_t> always = Ids({0x1200, 0x0400, 0x0A00}, {0x0901});
    for (const OptionCase& c : cases) {
        // New options and a new table for each case keep one option's events out of the next
        // comparison.
        CAgentOptions options;
        c.set(options);
        CPerfEventTable table;
        table.EnableFromOptions(options);
        EXPECT_EQ(Union({c.events, always}), EnabledIds(table)) << c.key;
    }
}

// The same table is filled three times, so each step also shows that the previous selection is
// gone.
TEST(PerfEventTable, SelectionFromOptions) {
    CAgentOptions fileStat;
    CAgentOptionsTestAccess::CollectFileStat(fileStat);
    CPerfEventTable table;
    table.EnableFromOptions(fileStat);
    EXPECT_EQ(Ids({0x0100, 0x0200, 0x0400, 0x0A00, 0x1200}, {0x0901}), EnabledIds(table));

    // With nothing selected the added events stay out too, and because the table was cleared and
    // never grown again it has no groups.
    CAgentOptions none;
    table.EnableFromOptions(none);
    EXPECT_TRUE(table.NothingEnabled());
    EXPECT_EQ(0u, table.GetGroupCount()) << "no option set leaves the table empty";

    // Both options select group 0x1E00, so the expected set names it once; the rest is the cloud
    // groups and the added events.
    CAgentOptions two;
    CAgentOptionsTestAccess::CollectNdmpStat(two);
    CAgentOptionsTestAccess::CollectCloudEvents(two);
    table.EnableFromOptions(two);
    EXPECT_EQ(Ids({0x1E00, 0x1F00, 0x3000, 0x3100, 0x3200, 0x1200, 0x0400, 0x0A00}, {0x0901}),
              EnabledIds(table));
}

}  // namespace
