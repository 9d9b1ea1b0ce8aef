#include "tests/stand_in/ddboost/standin_state.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tests/stand_in/ddboost/ddpsi_control.h"

#define DDPSI_EXPORT extern "C" __attribute__((visibility("default")))

namespace ddpsi {

state_t& State() {
    // Destroyed when the library is unloaded, which its callers do only once they are done with it.
    static state_t state;
    return state;
}

std::optional<int32_t> Enter(const char* name, std::initializer_list<uint64_t> args) {
    state_t& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.calls.push_back(
        call_t{name, std::vector<uint64_t>(args), static_cast<uint64_t>(::syscall(SYS_gettid))});
    entry_control_t& control = state.entries[name];
    if (control.blocked) {
        ++control.waiting;
        state.changed.notify_all();
        state.changed.wait(lock, [&] { return !state.entries[name].blocked; });
        --state.entries[name].waiting;
    }
    entry_control_t& after = state.entries[name];
    if (after.statuses.empty()) return std::nullopt;
    const int32_t status = after.statuses.front();
    after.statuses.pop_front();
    return status;
}

storage_t* FindStorage(state_t& state, const std::string& host) {
    for (auto& [key, storage] : state.storages)
        if (::strcasecmp(key.c_str(), host.c_str()) == 0) return &storage;
    return nullptr;
}

unit_t* FindUnit(storage_t& storage, const std::string& unit) {
    for (unit_t& u : storage.units)
        if (u.name == unit) return &u;
    return nullptr;
}

std::string ItemKey(const std::string& path) {
    // The library receives paths inside the unit without their leading "/".
    std::string key = (path.empty() || path[0] != '/') ? "/" + path : path;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

item_t* FindItem(unit_t& unit, const std::string& path) {
    const auto it = unit.items.find(ItemKey(path));
    return it == unit.items.end() ? nullptr : &it->second;
}

int32_t NewDescriptor(state_t& state, descriptor_kind_t kind) {
    return state.nextDescriptor[static_cast<int>(kind)]++;
}

namespace {

std::string Text(const char* text) {
    return text ? text : "";
}

storage_t& StorageOf(state_t& state, const char* host) {
    storage_t* storage = FindStorage(state, Text(host));
    if (storage) return *storage;
    std::string key = Text(host);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    storage_t& made = state.storages[key];
    made.host = Text(host);
    return made;
}

unit_t& UnitOf(state_t& state, const char* host, const char* unit) {
    storage_t& storage = StorageOf(state, host);
    if (unit_t* found = FindUnit(storage, Text(unit))) return *found;
    unit_t made;
    made.name = Text(unit);
    item_t root;
    root.isDir = true;
    root.mode = S_IFDIR | 0755;
    made.items["/"] = root;
    storage.units.push_back(made);
    return storage.units.back();
}

item_t* ItemOf(state_t& state, const char* host, const char* unit, const char* path) {
    storage_t* storage = FindStorage(state, Text(host));
    if (!storage) return nullptr;
    unit_t* u = FindUnit(*storage, Text(unit));
    return u ? FindItem(*u, Text(path)) : nullptr;
}

const call_t* CallAt(state_t& state, uint64_t index) {
    return index < state.calls.size() ? &state.calls[index] : nullptr;
}

}  // namespace

}  // namespace ddpsi

using ddpsi::State;
using lock_t = std::lock_guard<std::mutex>;

DDPSI_EXPORT void ddpsi_reset(void) {
    ddpsi::state_t& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    for (auto& [name, control] : state.entries)
        control.blocked = false;
    state.changed.notify_all();
    // Calls still blocked finish their wait before their controls are gone.
    state.changed.wait(lock, [&] {
        for (auto& [name, control] : state.entries)
            if (control.waiting) return false;
        return true;
    });
    state.entries.clear();
    state.calls.clear();
    state.errorTexts.clear();
    state.storages.clear();
    state.version = ddpsi::library_version_t{};
    for (int32_t& next : state.nextDescriptor)
        next = 3;
    state.instances.clear();
    state.connections.clear();
    state.files.clear();
    state.dirs.clear();
    state.logCallback = nullptr;
    state.logContext = nullptr;
    state.exceptionCallback = nullptr;
    state.lastClientInfo.reset();
    state.lastInstanceFlags = 0;
    state.removalsFinish = true;
    state.retentionV2Status = 0;
    state.endOfDirectoryStatus = 5006;
    state.unitsOvercount = 0;
    state.readLimit = 0;
    state.countExcess = 0;
    state.networkBytes = 0;
}

DDPSI_EXPORT void ddpsi_push_status(const char* entry, int32_t status, uint32_t times) {
    lock_t lock(State().mutex);
    for (uint32_t i = 0; i < times; ++i)
        State().entries[entry].statuses.push_back(status);
}

DDPSI_EXPORT void ddpsi_block(const char* entry) {
    lock_t lock(State().mutex);
    State().entries[entry].blocked = true;
}

DDPSI_EXPORT void ddpsi_release(const char* entry) {
    lock_t lock(State().mutex);
    State().entries[entry].blocked = false;
    State().changed.notify_all();
}

DDPSI_EXPORT void ddpsi_wait_blocked(const char* entry, uint32_t count) {
    ddpsi::state_t& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return state.entries[entry].waiting >= count; });
}

DDPSI_EXPORT uint64_t ddpsi_call_count(void) {
    lock_t lock(State().mutex);
    return State().calls.size();
}

DDPSI_EXPORT const char* ddpsi_call_name(uint64_t index) {
    lock_t lock(State().mutex);
    const ddpsi::call_t* call = ddpsi::CallAt(State(), index);
    return call ? call->name : "";
}

DDPSI_EXPORT uint32_t ddpsi_call_arg_count(uint64_t index) {
    lock_t lock(State().mutex);
    const ddpsi::call_t* call = ddpsi::CallAt(State(), index);
    return call ? static_cast<uint32_t>(call->args.size()) : 0;
}

DDPSI_EXPORT uint64_t ddpsi_call_arg(uint64_t index, uint32_t arg) {
    lock_t lock(State().mutex);
    const ddpsi::call_t* call = ddpsi::CallAt(State(), index);
    return call && arg < call->args.size() ? call->args[arg] : 0;
}

DDPSI_EXPORT uint64_t ddpsi_call_thread(uint64_t index) {
    lock_t lock(State().mutex);
    const ddpsi::call_t* call = ddpsi::CallAt(State(), index);
    return call ? call->thread : 0;
}

DDPSI_EXPORT void ddpsi_clear_calls(void) {
    lock_t lock(State().mutex);
    State().calls.clear();
}

DDPSI_EXPORT uint64_t ddpsi_calls_of(const char* entry) {
    lock_t lock(State().mutex);
    uint64_t count = 0;
    for (const ddpsi::call_t& call : State().calls)
        if (std::strcmp(call.name, entry) == 0) ++count;
    return count;
}

DDPSI_EXPORT void ddpsi_set_errstr(int32_t code, const char* text) {
    lock_t lock(State().mutex);
    if (text)
        State().errorTexts[code] = std::string(text);
    else
        State().errorTexts[code] = std::nullopt;
}

DDPSI_EXPORT void ddpsi_set_library_version(int32_t major, int32_t minor, int32_t patch, int32_t build,
                                            const char* text) {
    lock_t lock(State().mutex);
    State().version = ddpsi::library_version_t{major, minor, patch, build, ddpsi::Text(text)};
}

DDPSI_EXPORT void ddpsi_add_storage(const char* host, const char* ddosVersion) {
    lock_t lock(State().mutex);
    ddpsi::StorageOf(State(), host).ddosVersion = ddpsi::Text(ddosVersion);
}

DDPSI_EXPORT void ddpsi_add_account(const char* host, const char* user, const char* password,
                                    int32_t encryption) {
    lock_t lock(State().mutex);
    ddpsi::StorageOf(State(), host)
        .accounts.push_back(ddpsi::account_t{ddpsi::Text(user), ddpsi::Text(password), encryption});
}

DDPSI_EXPORT void ddpsi_set_connection_limit(const char* host, uint32_t limit) {
    lock_t lock(State().mutex);
    ddpsi::StorageOf(State(), host).connectionLimit = limit;
}

DDPSI_EXPORT void ddpsi_set_capability(const char* host, uint32_t word) {
    lock_t lock(State().mutex);
    ddpsi::StorageOf(State(), host).capability = word;
}

DDPSI_EXPORT void ddpsi_set_dfc_name(const char* host, const char* bytes, uint32_t length) {
    lock_t lock(State().mutex);
    ddpsi::StorageOf(State(), host).dfcName.assign(bytes, length);
}

DDPSI_EXPORT void ddpsi_set_storage_streams(const char* host, const uint32_t* counts) {
    lock_t lock(State().mutex);
    std::copy(counts, counts + 18, ddpsi::StorageOf(State(), host).streams);
}

DDPSI_EXPORT void ddpsi_set_system_info(const char* host, uint64_t total, uint64_t used, uint64_t available,
                                        uint64_t logicalUsed, const char* model, const char* serial) {
    lock_t lock(State().mutex);
    ddpsi::storage_t& storage = ddpsi::StorageOf(State(), host);
    storage.capacity[0] = total;
    storage.capacity[1] = used;
    storage.capacity[2] = available;
    storage.capacity[3] = logicalUsed;
    storage.model = ddpsi::Text(model);
    storage.serial = ddpsi::Text(serial);
}

DDPSI_EXPORT uint32_t ddpsi_open_connections(const char* host) {
    lock_t lock(State().mutex);
    const ddpsi::storage_t* storage = ddpsi::FindStorage(State(), ddpsi::Text(host));
    return storage ? storage->openConnections : 0;
}

DDPSI_EXPORT void ddpsi_add_unit(const char* host, const char* unit, uint64_t total, uint64_t used,
                                 uint64_t freeBytes, uint64_t logicalUsed) {
    lock_t lock(State().mutex);
    ddpsi::unit_t& u = ddpsi::UnitOf(State(), host, unit);
    u.total = total;
    u.used = used;
    u.freeBytes = freeBytes;
    u.logicalUsed = logicalUsed;
}

DDPSI_EXPORT void ddpsi_set_unit_streams(const char* host, const char* unit, const uint32_t* counts) {
    lock_t lock(State().mutex);
    std::copy(counts, counts + 12, ddpsi::UnitOf(State(), host, unit).streams);
}

DDPSI_EXPORT void ddpsi_set_unit_retention(const char* host, const char* unit, uint32_t flags,
                                           uint64_t minSec, uint64_t maxSec, uint32_t autoLock) {
    lock_t lock(State().mutex);
    ddpsi::unit_t& u = ddpsi::UnitOf(State(), host, unit);
    u.retentionFlags = flags;
    u.minRetention = minSec;
    u.maxRetention = maxSec;
    u.autoLock = autoLock;
}

DDPSI_EXPORT void ddpsi_add_dir(const char* host, const char* unit, const char* path, uint32_t mode) {
    lock_t lock(State().mutex);
    ddpsi::item_t item;
    item.isDir = true;
    item.mode = (mode & S_IFMT) ? mode : (mode | S_IFDIR);
    ddpsi::UnitOf(State(), host, unit).items[ddpsi::ItemKey(ddpsi::Text(path))] = item;
}

DDPSI_EXPORT void ddpsi_add_file(const char* host, const char* unit, const char* path, const void* bytes,
                                 uint64_t size, uint32_t mode) {
    lock_t lock(State().mutex);
    ddpsi::item_t item;
    item.bytes.assign(static_cast<const char*>(bytes), size);
    item.mode = (mode & S_IFMT) ? mode : (mode | S_IFREG);
    ddpsi::UnitOf(State(), host, unit).items[ddpsi::ItemKey(ddpsi::Text(path))] = item;
}

DDPSI_EXPORT void ddpsi_set_item_times(const char* host, const char* unit, const char* path,
                                       uint64_t accessTime, uint64_t modificationTime, uint64_t changeTime) {
    lock_t lock(State().mutex);
    if (ddpsi::item_t* item = ddpsi::ItemOf(State(), host, unit, path)) {
        item->accessTime = accessTime;
        item->modificationTime = modificationTime;
        item->changeTime = changeTime;
    }
}

DDPSI_EXPORT void ddpsi_set_item_retention(const char* host, const char* unit, const char* path,
                                           uint64_t time) {
    lock_t lock(State().mutex);
    if (ddpsi::item_t* item = ddpsi::ItemOf(State(), host, unit, path)) item->retention = time;
}

DDPSI_EXPORT int32_t ddpsi_item_kind(const char* host, const char* unit, const char* path) {
    lock_t lock(State().mutex);
    const ddpsi::item_t* item = ddpsi::ItemOf(State(), host, unit, path);
    return item ? (item->isDir ? 2 : 1) : 0;
}

DDPSI_EXPORT uint32_t ddpsi_item_mode(const char* host, const char* unit, const char* path) {
    lock_t lock(State().mutex);
    const ddpsi::item_t* item = ddpsi::ItemOf(State(), host, unit, path);
    return item ? item->mode : 0;
}

DDPSI_EXPORT uint64_t ddpsi_item_retention(const char* host, const char* unit, const char* path) {
    lock_t lock(State().mutex);
    const ddpsi::item_t* item = ddpsi::ItemOf(State(), host, unit, path);
    return item ? item->retention : 0;
}

DDPSI_EXPORT uint64_t ddpsi_read_item(const char* host, const char* unit, const char* path, void* buffer,
                                      uint64_t size) {
    lock_t lock(State().mutex);
    const ddpsi::item_t* item = ddpsi::ItemOf(State(), host, unit, path);
    if (!item) return 0;
    // A caller asking only for the length passes no buffer.
    const uint64_t copied = std::min<uint64_t>(size, item->bytes.size());
    if (copied) std::memcpy(buffer, item->bytes.data(), copied);
    return item->bytes.size();
}
