// Items of a unit's tree: directories made and removed, files removed, names tested and renamed,
// status records, retention, and the recursive removal with its status call.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/stand_in/ddboost/ddpsi_control.h"
#include "tests/stand_in/ddboost/record.h"
#include "tests/stand_in/ddboost/standin_state.h"

#define DDPSI_EXPORT extern "C" __attribute__((visibility("default")))

using ddpsi::Arg;
using ddpsi::State;
using lock_t = std::lock_guard<std::mutex>;

namespace {

// The status record (88 bytes): mode (32-bit) at 20, size (64-bit) at 40, and three 32-bit times
// in 8-byte slots: access at 64, creation (status change) at 72, modification at 80.
constexpr size_t kStatSize = 88;

// The parent key of an item key ("/a/b" -> "/a", "/a" -> "/").
std::string ParentKey(const std::string& key) {
    const size_t slash = key.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : key.substr(0, slash);
}

bool IsBelow(const std::string& key, const std::string& ancestor) {
    return ancestor == "/" ? key != "/" : key.rfind(ancestor + "/", 0) == 0;
}

// The unit of a connection and a path record; sets status when there is none.
struct target_t {
    ddpsi::unit_t* unit = nullptr;
    std::string key;
    int32_t status = 0;
};

target_t Resolve(int32_t connection, uint64_t pathRecord) {
    target_t target;
    ddpsi::state_t& state = State();
    const auto it = state.connections.find(connection);
    if (it == state.connections.end()) {
        target.status = DDPSI_BAD_HANDLE;
        return target;
    }
    if (!pathRecord) {
        target.status = DDPSI_BAD_RECORD;
        return target;
    }
    const ddpsi::ddp_path_view_t path = ddpsi::PathAt(pathRecord);
    ddpsi::storage_t* storage = ddpsi::FindStorage(state, it->second.host);
    target.unit = storage ? ddpsi::FindUnit(*storage, path.unit) : nullptr;
    if (!target.unit) target.status = 5004;
    target.key = ddpsi::ItemKey(path.path);
    return target;
}

}  // namespace

DDPSI_EXPORT int32_t ddp_mkdir(int32_t connection, uint64_t path, int32_t mode) {
    if (const auto status = ddpsi::Enter("ddp_mkdir", {Arg(connection), Arg(path), Arg(mode)}))
        return *status;
    lock_t lock(State().mutex);
    const target_t target = Resolve(connection, path);
    if (target.status) return target.status;
    if (ddpsi::FindItem(*target.unit, target.key)) return DDPSI_EXISTS;
    const ddpsi::item_t* parent = ddpsi::FindItem(*target.unit, ParentKey(target.key));
    if (!parent) return 5004;
    if (!parent->isDir) return DDPSI_NOT_A_DIRECTORY;
    ddpsi::item_t item;
    item.isDir = true;
    item.mode = S_IFDIR | (static_cast<uint32_t>(mode) & 07777);
    target.unit->items[target.key] = item;
    return 0;
}

DDPSI_EXPORT int32_t ddp_access(int32_t connection, uint64_t path, int32_t mode) {
    if (const auto status = ddpsi::Enter("ddp_access", {Arg(connection), Arg(path), Arg(mode)}))
        return *status;
    lock_t lock(State().mutex);
    const target_t target = Resolve(connection, path);
    if (target.status) return target.status;
    return ddpsi::FindItem(*target.unit, target.key) ? 0 : 5004;
}

DDPSI_EXPORT int32_t ddp_stat64(int32_t connection, uint64_t path, uint64_t record) {
    if (const auto status = ddpsi::Enter("ddp_stat64", {Arg(connection), Arg(path), Arg(record)}))
        return *status;
    lock_t lock(State().mutex);
    const target_t target = Resolve(connection, path);
    if (target.status) return target.status;
    const ddpsi::item_t* item = ddpsi::FindItem(*target.unit, target.key);
    if (!item) return 5004;
    std::memset(ddpsi::At(record, 0), 0, kStatSize);
    ddpsi::Store<uint32_t>(record, 20, item->mode);
    ddpsi::Store<uint64_t>(record, 40, item->bytes.size());
    ddpsi::Store<uint32_t>(record, 64, static_cast<uint32_t>(item->accessTime));
    ddpsi::Store<uint32_t>(record, 72, static_cast<uint32_t>(item->changeTime));
    ddpsi::Store<uint32_t>(record, 80, static_cast<uint32_t>(item->modificationTime));
    return 0;
}

DDPSI_EXPORT int32_t ddp_rename(int32_t connection, uint64_t from, uint64_t to) {
    if (const auto status = ddpsi::Enter("ddp_rename", {Arg(connection), Arg(from), Arg(to)})) return *status;
    lock_t lock(State().mutex);
    const target_t source = Resolve(connection, from);
    if (source.status) return source.status;
    const target_t target = Resolve(connection, to);
    if (target.status) return target.status;
    if (source.unit != target.unit) return DDPSI_BAD_RECORD;
    if (!ddpsi::FindItem(*source.unit, source.key)) return 5004;
    const ddpsi::item_t* parent = ddpsi::FindItem(*target.unit, ParentKey(target.key));
    if (!parent) return 5004;
    if (!parent->isDir) return DDPSI_NOT_A_DIRECTORY;
    std::vector<std::pair<std::string, ddpsi::item_t>> moved;
    for (auto it = source.unit->items.begin(); it != source.unit->items.end();) {
        if (it->first == source.key || IsBelow(it->first, source.key)) {
            moved.emplace_back(target.key + it->first.substr(source.key.size()), it->second);
            it = source.unit->items.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [key, item] : moved)
        target.unit->items[key] = item;
    return 0;
}

DDPSI_EXPORT int32_t ddp_rmdir(int32_t connection, uint64_t path) {
    if (const auto status = ddpsi::Enter("ddp_rmdir", {Arg(connection), Arg(path)})) return *status;
    lock_t lock(State().mutex);
    const target_t target = Resolve(connection, path);
    if (target.status) return target.status;
    const ddpsi::item_t* item = ddpsi::FindItem(*target.unit, target.key);
    if (!item) return 5004;
    if (!item->isDir) return DDPSI_NOT_A_DIRECTORY;
    for (const auto& [key, other] : target.unit->items)
        if (IsBelow(key, target.key)) return DDPSI_NOT_EMPTY;
    target.unit->items.erase(target.key);
    return 0;
}

DDPSI_EXPORT int32_t ddp_unlink(int32_t connection, uint64_t path) {
    if (const auto status = ddpsi::Enter("ddp_unlink", {Arg(connection), Arg(path)})) return *status;
    lock_t lock(State().mutex);
    const target_t target = Resolve(connection, path);
    if (target.status) return target.status;
    const ddpsi::item_t* item = ddpsi::FindItem(*target.unit, target.key);
    if (!item) return 5004;
    if (item->isDir) return DDPSI_IS_A_DIRECTORY;
    target.unit->items.erase(target.key);
    return 0;
}

DDPSI_EXPORT int32_t ddp_rmdir_rf_start(int32_t connection, uint64_t path, uint64_t handle) {
    if (const auto status = ddpsi::Enter("ddp_rmdir_rf_start", {Arg(connection), Arg(path), Arg(handle)}))
        return *status;
    lock_t lock(State().mutex);
    const target_t target = Resolve(connection, path);
    if (target.status) return target.status;
    const ddpsi::item_t* item = ddpsi::FindItem(*target.unit, target.key);
    if (!item) return 5004;
    if (!item->isDir) return DDPSI_NOT_A_DIRECTORY;
    ddpsi::Store<uint64_t>(handle, 0, 0x5150000000000000ULL + static_cast<uint64_t>(connection));
    return 0;
}

DDPSI_EXPORT int32_t ddp_rmdir_rf_status(int32_t connection, uint64_t path, uint64_t handle, int32_t timeout,
                                         uint64_t done) {
    if (const auto status = ddpsi::Enter("ddp_rmdir_rf_status",
                                         {Arg(connection), Arg(path), Arg(handle), Arg(timeout), Arg(done)}))
        return *status;
    lock_t lock(State().mutex);
    const target_t target = Resolve(connection, path);
    if (target.status) return target.status;
    if (handle != 0x5150000000000000ULL + static_cast<uint64_t>(connection)) return DDPSI_BAD_HANDLE;
    if (!State().removalsFinish) {
        ddpsi::Store<uint8_t>(done, 0, 0);
        return 0;
    }
    for (auto it = target.unit->items.begin(); it != target.unit->items.end();) {
        if (it->first == target.key || IsBelow(it->first, target.key))
            it = target.unit->items.erase(it);
        else
            ++it;
    }
    ddpsi::Store<uint8_t>(done, 0, 1);
    return 0;
}

DDPSI_EXPORT int32_t ddp_set_retention_time(int32_t connection, uint64_t path, uint64_t time) {
    if (const auto status = ddpsi::Enter("ddp_set_retention_time", {Arg(connection), Arg(path), Arg(time)}))
        return *status;
    lock_t lock(State().mutex);
    const target_t target = Resolve(connection, path);
    if (target.status) return target.status;
    ddpsi::item_t* item = ddpsi::FindItem(*target.unit, target.key);
    if (!item) return 5004;
    item->retention = time;
    return 0;
}

// The retention record (104 bytes): version (32-bit) at 0. File form: a ddp_path copied to 8
// (two addresses), the retention time out at 56. Unit form: the unit name's address at 8 and
// zero at 16; out flags (32-bit) at 28, minimum at 32, maximum at 40 (64-bit seconds) and the
// automatic lock byte at 64.
DDPSI_EXPORT int32_t ddp_get_retention_info(int32_t connection, uint64_t record) {
    if (const auto status = ddpsi::Enter("ddp_get_retention_info", {Arg(connection), Arg(record)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::state_t& state = State();
    const uint32_t version = ddpsi::Load<uint32_t>(record, 0);
    if (version < 1 || version > 2) return DDPSI_BAD_RECORD;
    if (version == 2 && state.retentionV2Status != 0) return state.retentionV2Status;
    if (ddpsi::Load<uint64_t>(record, 16) != 0) {
        const target_t target = Resolve(connection, record + 8);
        if (target.status) return target.status;
        const ddpsi::item_t* item = ddpsi::FindItem(*target.unit, target.key);
        if (!item) return 5004;
        ddpsi::Store<uint64_t>(record, 56, item->retention);
        return 0;
    }
    const auto it = state.connections.find(connection);
    if (it == state.connections.end()) return DDPSI_BAD_HANDLE;
    ddpsi::storage_t* storage = ddpsi::FindStorage(state, it->second.host);
    ddpsi::unit_t* unit =
        storage ? ddpsi::FindUnit(*storage, ddpsi::TextAt(ddpsi::Load<uint64_t>(record, 8))) : nullptr;
    if (!unit) return 5004;
    ddpsi::Store<uint32_t>(record, 28, unit->retentionFlags);
    ddpsi::Store<uint64_t>(record, 32, unit->minRetention);
    ddpsi::Store<uint64_t>(record, 40, unit->maxRetention);
    ddpsi::Store<uint8_t>(record, 64, unit->autoLock ? 1 : 0);
    return 0;
}

DDPSI_EXPORT void ddpsi_set_removals_finish(int32_t finish) {
    lock_t lock(State().mutex);
    State().removalsFinish = finish != 0;
}

DDPSI_EXPORT void ddpsi_set_retention_v2_status(int32_t status) {
    lock_t lock(State().mutex);
    State().retentionV2Status = status;
}
