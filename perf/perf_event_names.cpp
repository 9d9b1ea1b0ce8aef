/*
 * Finds the printable name of an event or pipeline identifier. One row file is included twice with
 * different macro definitions, so each table keeps its own kind of row and drops the other. The
 * lookups try a table and fall back to text made from the number.
 */
#include "perf/perf_event_names.h"

#include <unordered_map>

#include "perf/perf_event.h"
#include "perf/perf_log_format.h"

namespace perf {

namespace {

using name_table_t = std::unordered_map<uint32_t, const char*>;

// The table is built on the first call, and the language makes that initialization happen once
// even with several threads.
const name_table_t& EventNames() {
    static const name_table_t table = {
#define ZU_PERF_EVENT_NAME(id, name) {id, name},
#define ZU_PERF_PIPELINE_NAME(id, name)
#include "perf/perf_event_names.inc"
#undef ZU_PERF_EVENT_NAME
#undef ZU_PERF_PIPELINE_NAME
    };
    return table;
}

const name_table_t& PipelineNames() {
    static const name_table_t table = {
#define ZU_PERF_EVENT_NAME(id, name)
#define ZU_PERF_PIPELINE_NAME(id, name) {id, name},
#include "perf/perf_event_names.inc"
#undef ZU_PERF_EVENT_NAME
#undef ZU_PERF_PIPELINE_NAME
    };
    return table;
}

// The cast makes identifiers from 0x80000000 up print as negative numbers, so 0xFFFFFFFF gives
// "-1".
std::string Decimal(uint32_t id) {
    return std::to_string(static_cast<int32_t>(id));
}

// Null means that there is no row, which lets the caller choose its own fallback.
const char* Lookup(const name_table_t& table, uint32_t id) {
    const auto found = table.find(id);
    return found != table.end() ? found->second : nullptr;
}

// File backup groups name the identifiers they have no row for by a prefix of their own.
const char* GroupPrefix(uint32_t group) {
    switch (group) {
        case 0x33:
            return "PERFLOG_FILE_BACKUP_";
        case 0x34:
            return "PERFLOG_FILE_BACKUP_NTFS_";
        case 0x36:
            return "PERFLOG_ONEDRIVE_CLIENT_";
        default:
            return nullptr;
    }
}

}  // namespace

std::string GetPipelineEventName(unsigned id) {
    const char* name = Lookup(PipelineNames(), id);
    return name != nullptr ? name : Decimal(id);
}

std::string GetPerfEventName(uint32_t id) {
    const uint32_t group = PerfEventGroup(id);
    // These two groups are settled before the event table is consulted, so an event row for them
    // would have no effect. For example, 0x3507 becomes the cache prefix followed by 13575.
    if (group == 0x20) return GetPipelineEventName(id);
    if (group == 0x35) return "PERFLOG_FILE_BACKUP_CACHE_" + Decimal(id);
    if (const char* name = Lookup(EventNames(), id)) return name;
    // The prefix applies only after the table had no row: 0x3310 gives
    // "PERFLOG_FILE_BACKUP_13072", but 0x3301 has a name of its own.
    if (const char* prefix = GroupPrefix(group)) return prefix + Decimal(id);
    return Decimal(id);
}

std::string GetPerfEventName(const CPerfEvent& event) {
    return GetPerfEventName(event.GetEventId());
}

}  // namespace perf
