/*
 * Checks the name lookups in two ways. A Python script derives the expected names from the row
 * file, and the first test compares both lookups with its output. The second test pins chosen
 * identifiers to literal names, which also catches a wrong row that the script and the lookups
 * would both accept. The script repeats the group rules and prefixes, so a change to them has to
 * be made on both sides.
 */
#include "perf/perf_event_names.h"

#include <gtest/gtest.h>

#include "perf/perf_event.h"
#include "tests/support/python_oracle.h"

namespace {

// Reads the name table file and works out, from the naming rules alone, what both lookups must
// answer for every identifier it names and for the identifiers around them: one line
// "id<TAB>event name<TAB>pipeline name" each (names may hold "|").
const char* const kPythonNameRules = R"py(
import re, sys
rows = {'EVENT': {}, 'PIPELINE': {}}
for kind, ident, name in re.findall(r'^ZU_PERF_(EVENT|PIPELINE)_NAME\((0x[0-9A-F]+), "(.*)"\)$',
                                    open(sys.argv[1]).read(), re.M):
    rows[kind][int(ident, 16)] = name
if not rows['EVENT'] or not rows['PIPELINE']:
    raise SystemExit('no rows read from the table file')
def decimal(i):
    return str(i - (1 << 32) if i >= 1 << 31 else i)
def pipeline(i):
    return rows['PIPELINE'].get(i, decimal(i))
def event(i):
    group = i >> 8
    if group == 0x20: return pipeline(i)
    if group == 0x35: return 'PERFLOG_FILE_BACKUP_CACHE_' + decimal(i)
    if i in rows['EVENT']: return rows['EVENT'][i]
    prefix = {0x33: 'PERFLOG_FILE_BACKUP_', 0x34: 'PERFLOG_FILE_BACKUP_NTFS_', 0x36: 'PERFLOG_ONEDRIVE_CLIENT_'}
    return prefix.get(group, '') + decimal(i)
ids = set()
for table in rows.values():
    for i in table:
        ids.update((i - 1, i, i + 1))
ids.update((0, 0x3500, 0x35FF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF))
for i in sorted(ids):
    print('%d\t%s\t%s' % (i, event(i), pipeline(i)))
)py";

// A row at 0x3301 also brings in 0x3300 and 0x3302, so the edges of the tables are covered, and
// neighbours without a row exercise the fallbacks.
TEST(PerfEventNames, EveryRowOfTheTableFileAndItsNeighbours) {
    const testsupport::CommandResult result =
        testsupport::RunPython(kPythonNameRules, {std::string(ZU_SOURCE_DIR) + "/perf/perf_event_names.inc"});
    // The script exits with an error when it reads no rows of either kind, so a changed row format
    // fails here instead of leaving nothing to compare.
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::vector<std::string> lines = testsupport::SplitLines(result.out);
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        // Splits the line at its tabs. For the last field tab is npos, and the huge length that
        // results is cut by substr to the rest of the line.
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        // A tab inside a name would produce a fourth field and be caught here, before the fields
        // are used.
        ASSERT_EQ(3u, fields.size()) << line;
        // The script prints identifiers as unsigned decimals up to 4294967295, which unsigned long
        // can hold even at 32 bits.
        const auto id = static_cast<uint32_t>(std::stoul(fields[0]));
        EXPECT_EQ(fields[1], perf::GetPerfEventName(id)) << line;
        EXPECT_EQ(fields[2], perf::GetPipelineEventName(id)) << line;
    }
}

TEST(PerfEventNames, Rules) {
    struct Case {
        uint32_t id;
        const char* name;
    };
    // The cases cover the different outcomes: 0x0103 has a row, 0x0109 has neither row nor prefix
    // and prints 265, and 0x3310 gets a prefix. 0x2110 prints 8464 because only group 0x20 is
    // passed on to the pipeline names.
    const std::vector<Case> cases = {
        {0x0103, "read (enter)"},
        {0x0109, "265"},
        {0x0204, "CreateOrOpen (exit)"},
        {0x3301, "PERFLOG_FILE_BACKUP_ITEM_SYNC_ENTER"},
        {0x3310, "PERFLOG_FILE_BACKUP_13072"},
        {0x3507, "PERFLOG_FILE_BACKUP_CACHE_13575"},
        {0x0605, "Lz4Compress (exit)"},
        {0x0607, "Lz4Compress (exit)"},
        {0x1201, "4609"},
        {0x2110, "8464"},
        {0x2086, "EPipelineProcessorItemEnter_0"},
        {0x1A07, "6663"},
        {0x1A2F, "( 0x0000001A00 | 47 )"},
        {0x1E2A, "CLOUD_CLIENT_GetConcurrentTaskLimit_ERR"},
        {0x320B, "AZURE_CLIENT_REQUEST_RETRY_WAIT_END"},
        {0x151D, "PERFSOCK_HOOKCONNECT"},
        {2, "2"},
        {0xFFFFFFFF, "-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, perf::GetPerfEventName(c.id)) << std::hex << c.id;
        // An event without payload is enough, since the name depends on the identifier alone; both
        // overloads must agree.
        perf::SPerfRecordHeader header;
        header.id = c.id;
        EXPECT_EQ(c.name, perf::GetPerfEventName(perf::CPerfEvent(header, nullptr, 0))) << "through an event";
    }
    // The same identifiers can answer differently here: 0x2110 and 2 have pipeline names, though
    // the event lookup above prints them as numbers.
    EXPECT_EQ("ESnapDiffAddRecordEnter", perf::GetPipelineEventName(0x2110));
    EXPECT_EQ("EPipelineProcessorEvtCnt", perf::GetPipelineEventName(2));
    // The exit of pair 11 is 0x2087 + 2 * 11 = 0x209D; enter identifiers start one lower, at
    // 0x2086, so the two kinds alternate.
    EXPECT_EQ("EPipelineProcessorItemExit_11", perf::GetPipelineEventName(perf::PairedEventId(0x2087, 11)));
    EXPECT_EQ("4609", perf::GetPipelineEventName(0x1201));
}

}  // namespace
