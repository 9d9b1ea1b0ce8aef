/*
 * Keeps one bit per event identifier and fills the bits from either a fixed default selection or
 * the agent's options. An identifier splits into its group (the bits above the low 8), one of four
 * words in that group (bits 6 and 7) and a bit of that word (the low 6 bits). Enabling goes
 * through MakeRoom, which is where the table grows, while the tests treat a group beyond the end
 * as disabled. Both selections start with Clear, so they replace what was enabled before.
 */
#include "perf/perf_event_table.h"

#include <algorithm>
#include <initializer_list>

#include "options/agent/agent_options.h"

namespace perf {

namespace {

void EnableGroups(CPerfEventTable& table, std::initializer_list<uint32_t> groups) {
    for (const uint32_t group : groups)
        table.EnableEventGroup(group);
}

// Both ends are enabled. The loop ends only when id passes last, so last must be below 0xFFFFFFFF.
void EnableRange(CPerfEventTable& table, uint32_t first, uint32_t last) {
    for (uint32_t id = first; id <= last; ++id)
        table.EnableEvent(id);
}

// Restore statistics: the restore commands and the pipeline stages around the file events.
void EnableRestoreEvents(CPerfEventTable& table) {
    EnableRange(table, 0x0501, 0x0504);
    EnableRange(table, 0x0600, 0x060B);
    EnableGroups(table, {0x0000, 0x0100, 0x0200});
}

}  // namespace

// The reference points into the vector, so it holds only until the next growth or Clear; callers
// use it at once.
CPerfEventTable::group_t& CPerfEventTable::MakeRoom(uint32_t id) {
    const size_t group = id >> 8;
    if (m_groups.empty()) m_groups.resize(kInitialGroups, group_t{});
    // The slack keeps group itself inside: 0x7F01 in a table of 100 groups gives group 127 and a
    // new size of 132.
    if (group >= m_groups.size()) m_groups.resize(group + kGrowthSlack, group_t{});
    return m_groups[group];
}

void CPerfEventTable::EnableEvent(uint32_t id) {
    // For 0x0A47 the low byte is 71, which selects word 1 and bit 7. The one must be 64 bits wide,
    // since the shift reaches 63.
    MakeRoom(id)[(id & 0xFF) >> 6] |= uint64_t{1} << (id & 0x3F);
}

void CPerfEventTable::EnableEventGroup(uint32_t id) {
    MakeRoom(id).fill(~uint64_t{0});
}

bool CPerfEventTable::IsGroupEnabled(uint32_t id) const noexcept {
    const size_t group = id >> 8;
    if (group >= m_groups.size()) return false;
    const group_t& bits = m_groups[group];
    return std::any_of(bits.begin(), bits.end(), [](uint64_t word) { return word != 0; });
}

// True for an empty table and also for one that has groups but no bit set.
bool CPerfEventTable::NothingEnabled() const noexcept {
    return std::all_of(m_groups.begin(), m_groups.end(), [](const group_t& bits) {
        return std::all_of(bits.begin(), bits.end(), [](uint64_t word) { return word == 0; });
    });
}

void CPerfEventTable::EnableDefaultEvents() {
    Clear();
    EnableGroups(*this,
                 {0x0000, 0x0100, 0x0200, 0x0400, 0x0A00, 0x0B00, 0x0C00, 0x0D00, 0x0E00, 0x0F00, 0x1000,
                  0x1100, 0x1200, 0x1300, 0x1400, 0x1700, 0x1E00, 0x1F00, 0x3000, 0x3100, 0x3200});
    EnableRange(*this, 0x0501, 0x0504);
    EnableRange(*this, 0x0600, 0x060B);
    EnableRange(*this, 0x0701, 0x0704);
    EnableEvent(0x0801);
    EnableEvent(0x0802);
    EnableEvent(0x0901);
}

// Each option only adds bits, so overlapping options combine in any order; group 0x1E00, for
// instance, belongs to both the cloud and the NDMP selection.
void CPerfEventTable::EnableFromOptions(const CAgentOptions& options) {
    Clear();
    if (options.GetCollectFileStat()) EnableGroups(*this, {0x0100, 0x0200});
    if (options.GetCollectRestoreStat()) EnableRestoreEvents(*this);
    if (options.GetCollectTapeStat()) EnableGroups(*this, {0x1600, 0x1B00});
    if (options.GetCollectIoAsyncStat()) EnableEventGroup(0x2700);
    if (options.GetCollectBackupStat()) {
        EnableRestoreEvents(*this);
        EnableRange(*this, 0x0701, 0x0704);
        EnableEvent(0x0801);
        EnableEvent(0x0802);
        EnableEventGroup(0x1700);
    }
    if (options.GetCollectWanEvents())
        EnableGroups(*this, {0x0000, 0x0B00, 0x0C00, 0x0D00, 0x0E00, 0x0F00, 0x1000, 0x1100, 0x1300, 0x1400});
    if (options.GetCollectSocketEvents()) EnableGroups(*this, {0x1500, 0x1D00});
    if (options.GetCollectDDBoostStat()) EnableEventGroup(0x1800);
    if (options.GetCollectCloudEvents()) EnableGroups(*this, {0x1E00, 0x1F00, 0x3000, 0x3100, 0x3200});
    if (options.GetCollectLatencyThrottlingPerfData()) EnableRange(*this, 0x1900, 0x1907);
    if (options.GetCollectNfsStat()) EnableGroups(*this, {0x1A00, 0x2400});
    if (options.GetCollectNasBackupStat()) EnableGroups(*this, {0x2000, 0x2100});
    if (options.GetCollectMsgChannelStat()) EnableEventGroup(0x2200);
    if (options.GetCollectStoreOnceStat()) EnableEventGroup(0x1C00);
    if (options.GetCollectIsilonStat()) EnableEventGroup(0x2500);
    if (options.GetCollectNdmpStat()) EnableEventGroup(0x1E00);
    if (options.GetFbCollectPerfData()) EnableGroups(*this, {0x3300, 0x3400, 0x3500});
    // Whatever is collected, the log needs its start events, the command events and the stage
    // that names the pipeline.
    if (!NothingEnabled()) {
        EnableGroups(*this, {0x1200, 0x0400, 0x0A00});
        EnableEvent(0x0901);
    }
}

}  // namespace perf
