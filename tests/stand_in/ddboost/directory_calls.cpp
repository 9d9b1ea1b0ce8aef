// Directory handles: a listing of ".", ".." and the directory's children (in name order) taken
// when the directory is opened, read one entry at a time; the position is the entry index.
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

// The entry record: 1032 bytes, the entry's name zero-terminated from byte 10.
constexpr size_t kEntryNameOffset = 10;
constexpr size_t kEntryNameSize = 1032 - kEntryNameOffset;

}  // namespace

DDPSI_EXPORT int32_t ddp_open_dir(int32_t connection, uint64_t path, uint64_t descriptor) {
    if (const auto status = ddpsi::Enter("ddp_open_dir", {Arg(connection), Arg(path), Arg(descriptor)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::state_t& state = State();
    const auto it = state.connections.find(connection);
    if (it == state.connections.end()) return DDPSI_BAD_HANDLE;
    const ddpsi::ddp_path_view_t view = ddpsi::PathAt(path);
    ddpsi::storage_t* storage = ddpsi::FindStorage(state, it->second.host);
    ddpsi::unit_t* unit = storage ? ddpsi::FindUnit(*storage, view.unit) : nullptr;
    if (!unit) return 5004;
    const std::string key = ddpsi::ItemKey(view.path);
    const ddpsi::item_t* item = ddpsi::FindItem(*unit, key);
    if (!item) return 5004;
    if (!item->isDir) return DDPSI_NOT_A_DIRECTORY;
    ddpsi::handle_t handle;
    handle.host = storage->host;
    handle.unit = unit->name;
    handle.path = key;
    handle.listing = {".", ".."};
    const std::string prefix = key == "/" ? "/" : key + "/";
    for (const auto& [other, child] : unit->items)
        if (other != key && other.rfind(prefix, 0) == 0 &&
            other.find('/', prefix.size()) == std::string::npos)
            handle.listing.push_back(other.substr(prefix.size()));
    const int32_t made = ddpsi::NewDescriptor(state, ddpsi::descriptor_kind_t::directory);
    state.dirs[made] = handle;
    ddpsi::Store<int32_t>(descriptor, 0, made);
    return 0;
}

DDPSI_EXPORT int32_t ddp_readdir(int32_t dir, uint64_t entry) {
    if (const auto status = ddpsi::Enter("ddp_readdir", {Arg(dir), Arg(entry)})) return *status;
    lock_t lock(State().mutex);
    const auto it = State().dirs.find(dir);
    if (it == State().dirs.end()) return DDPSI_BAD_HANDLE;
    ddpsi::handle_t& handle = it->second;
    if (handle.position >= handle.listing.size()) return State().endOfDirectoryStatus;
    ddpsi::StoreField(entry, kEntryNameOffset, kEntryNameSize, handle.listing[handle.position++]);
    return 0;
}

DDPSI_EXPORT int32_t ddp_telldir(int32_t dir, uint64_t offset) {
    if (const auto status = ddpsi::Enter("ddp_telldir", {Arg(dir), Arg(offset)})) return *status;
    lock_t lock(State().mutex);
    const auto it = State().dirs.find(dir);
    if (it == State().dirs.end()) return DDPSI_BAD_HANDLE;
    ddpsi::Store<uint64_t>(offset, 0, it->second.position);
    return 0;
}

DDPSI_EXPORT int32_t ddp_seekdir(int32_t dir, uint64_t offset) {
    if (const auto status = ddpsi::Enter("ddp_seekdir", {Arg(dir), Arg(offset)})) return *status;
    lock_t lock(State().mutex);
    const auto it = State().dirs.find(dir);
    if (it == State().dirs.end()) return DDPSI_BAD_HANDLE;
    if (offset > it->second.listing.size()) return DDPSI_BAD_RECORD;
    it->second.position = offset;
    return 0;
}

DDPSI_EXPORT int32_t ddp_close_dir(int32_t dir) {
    if (const auto status = ddpsi::Enter("ddp_close_dir", {Arg(dir)})) return *status;
    lock_t lock(State().mutex);
    return State().dirs.erase(dir) ? 0 : DDPSI_BAD_HANDLE;
}

DDPSI_EXPORT void ddpsi_set_end_of_directory_status(int32_t status) {
    lock_t lock(State().mutex);
    State().endOfDirectoryStatus = status;
}

DDPSI_EXPORT uint32_t ddpsi_open_dirs(void) {
    lock_t lock(State().mutex);
    return static_cast<uint32_t>(State().dirs.size());
}
