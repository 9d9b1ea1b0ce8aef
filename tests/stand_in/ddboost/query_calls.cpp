// What an appliance tells about itself and its units: the unit list, a unit's sizes, stream
// counts, the DFC server name, the capability word; and the reconnection loop's cancel.
#include <cstring>
#include <string>

#include "tests/stand_in/ddboost/ddpsi_control.h"
#include "tests/stand_in/ddboost/record.h"
#include "tests/stand_in/ddboost/standin_state.h"

#define DDPSI_EXPORT extern "C" __attribute__((visibility("default")))

using ddpsi::Arg;
using ddpsi::State;
using lock_t = std::lock_guard<std::mutex>;

namespace {

constexpr size_t kUnitSlot = 51;

ddpsi::storage_t* StorageOfConnection(int32_t connection) {
    const auto it = State().connections.find(connection);
    return it == State().connections.end() ? nullptr : ddpsi::FindStorage(State(), it->second.host);
}

}  // namespace

// The list record: the number of 51-byte slots (32-bit) at 0, the slots' address at 8. Answers
// the number of units at 0, the names of as many as fit, and 5002 when not all fit.
DDPSI_EXPORT int32_t ddp_get_storage_units_list(int32_t connection, uint64_t record) {
    if (const auto status = ddpsi::Enter("ddp_get_storage_units_list", {Arg(connection), Arg(record)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::storage_t* storage = StorageOfConnection(connection);
    if (!storage) return DDPSI_BAD_HANDLE;
    const uint32_t slots = ddpsi::Load<uint32_t>(record, 0);
    const uint64_t buffer = ddpsi::Load<uint64_t>(record, 8);
    const uint32_t units = static_cast<uint32_t>(storage->units.size());
    if (slots && !buffer) return DDPSI_BAD_RECORD;
    for (uint32_t i = 0; i < units && i < slots; ++i)
        ddpsi::StoreField(buffer, i * kUnitSlot, kUnitSlot, storage->units[i].name);
    ddpsi::Store<uint32_t>(record, 0, units + State().unitsOvercount);
    return units > slots ? 5002 : 0;
}

// Four 64-bit sizes: total, used, free, logical used.
DDPSI_EXPORT int32_t ddp_get_storage_unit_info(int32_t connection, uint64_t name, uint64_t record) {
    if (const auto status =
            ddpsi::Enter("ddp_get_storage_unit_info", {Arg(connection), Arg(name), Arg(record)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::storage_t* storage = StorageOfConnection(connection);
    if (!storage) return DDPSI_BAD_HANDLE;
    const ddpsi::unit_t* unit = ddpsi::FindUnit(*storage, ddpsi::TextAt(name));
    if (!unit) return 5004;
    ddpsi::Store<uint64_t>(record, 0, unit->total);
    ddpsi::Store<uint64_t>(record, 8, unit->used);
    ddpsi::Store<uint64_t>(record, 16, unit->freeBytes);
    ddpsi::Store<uint64_t>(record, 24, unit->logicalUsed);
    return 0;
}

// Eighteen 32-bit counts: fourteen limits, then four in use.
DDPSI_EXPORT int32_t ddp_get_stream_counts(int32_t connection, uint64_t record) {
    if (const auto status = ddpsi::Enter("ddp_get_stream_counts", {Arg(connection), Arg(record)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::storage_t* storage = StorageOfConnection(connection);
    if (!storage) return DDPSI_BAD_HANDLE;
    for (size_t i = 0; i < 18; ++i)
        ddpsi::Store<uint32_t>(record, i * 4, storage->streams[i]);
    return 0;
}

// Twelve 32-bit counts of the unit.
DDPSI_EXPORT int32_t ddp_get_storage_unit_stream_counts(int32_t connection, uint64_t name, uint64_t record) {
    if (const auto status =
            ddpsi::Enter("ddp_get_storage_unit_stream_counts", {Arg(connection), Arg(name), Arg(record)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::storage_t* storage = StorageOfConnection(connection);
    if (!storage) return DDPSI_BAD_HANDLE;
    const ddpsi::unit_t* unit = ddpsi::FindUnit(*storage, ddpsi::TextAt(name));
    if (!unit) return 5004;
    for (size_t i = 0; i < 12; ++i)
        ddpsi::Store<uint32_t>(record, i * 4, unit->streams[i]);
    return 0;
}

// The request: the buffer's address at 0 and its size (64-bit) at 8.
DDPSI_EXPORT int32_t ddp_get_dfc_server_name(int32_t connection, uint64_t request) {
    if (const auto status = ddpsi::Enter("ddp_get_dfc_server_name", {Arg(connection), Arg(request)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::storage_t* storage = StorageOfConnection(connection);
    if (!storage) return DDPSI_BAD_HANDLE;
    const uint64_t buffer = ddpsi::Load<uint64_t>(request, 0);
    const uint64_t size = ddpsi::Load<uint64_t>(request, 8);
    if (!buffer) return DDPSI_BAD_RECORD;
    ddpsi::StoreField(buffer, 0, size, storage->dfcName);
    return 0;
}

DDPSI_EXPORT int32_t ddp_get_capability(int32_t connection, uint64_t word) {
    if (const auto status = ddpsi::Enter("ddp_get_capability", {Arg(connection), Arg(word)})) return *status;
    lock_t lock(State().mutex);
    ddpsi::storage_t* storage = StorageOfConnection(connection);
    if (!storage) return DDPSI_BAD_HANDLE;
    ddpsi::Store<uint32_t>(word, 0, storage->capability);
    return 0;
}

DDPSI_EXPORT void ddpsi_set_units_overcount(uint32_t extra) {
    lock_t lock(State().mutex);
    State().unitsOvercount = extra;
}

DDPSI_EXPORT int32_t ddp_reconnect_cancel(int32_t instance) {
    if (const auto status = ddpsi::Enter("ddp_reconnect_cancel", {Arg(instance)})) return *status;
    lock_t lock(State().mutex);
    return State().instances.count(instance) ? 0 : DDPSI_BAD_HANDLE;
}
