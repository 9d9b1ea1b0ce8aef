// Open files: descriptors over the files of a unit's tree, with reads, writes, synthesis, sizes and
// the per-descriptor statistics. Open flags are the library's word: the access mode in the two low
// bits (0 read, 1 write, 2 both), 0x100 creates a missing file, 0x200 empties it; other bits (such
// as 0x10000) are accepted and ignored. A file's content is its item's bytes, looked up again on every
// call, so a file removed under an open descriptor answers 5004.
#include <sys/stat.h>

#include <algorithm>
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

// The status record ddp_fstat64 fills: the mode (32-bit) at 20 and the size (64-bit) at 40 of 88
// bytes; callers offer up to 96.
constexpr size_t kFileStatSize = 88;
constexpr int32_t kAccessMode = 3;
constexpr int32_t kReadOnly = 0;
constexpr int32_t kCreate = 0x100;
constexpr int32_t kTruncate = 0x200;
constexpr size_t kWriteStatsSize = 48;
constexpr size_t kReadStatsSize = 40;

struct open_file_t {
    ddpsi::handle_t* handle = nullptr;
    ddpsi::item_t* item = nullptr;
    int32_t status = 0;
};

// The caller holds the mutex.
open_file_t FindOpenFile(int32_t descriptor) {
    open_file_t file;
    ddpsi::state_t& state = State();
    const auto it = state.files.find(descriptor);
    if (it == state.files.end()) {
        file.status = DDPSI_BAD_HANDLE;
        return file;
    }
    file.handle = &it->second;
    ddpsi::storage_t* storage = ddpsi::FindStorage(state, it->second.host);
    ddpsi::unit_t* unit = storage ? ddpsi::FindUnit(*storage, it->second.unit) : nullptr;
    file.item = unit ? ddpsi::FindItem(*unit, it->second.path) : nullptr;
    if (!file.item || file.item->isDir) file.status = 5004;
    return file;
}

bool IsWritable(const ddpsi::handle_t& handle) {
    return (handle.flags & kAccessMode) != kReadOnly;
}

}  // namespace

DDPSI_EXPORT int32_t ddp_open_file(int32_t connection, uint64_t path, int32_t flags, int32_t mode,
                                   uint64_t descriptor) {
    if (const auto status = ddpsi::Enter(
            "ddp_open_file", {Arg(connection), Arg(path), Arg(flags), Arg(mode), Arg(descriptor)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::state_t& state = State();
    const auto it = state.connections.find(connection);
    if (it == state.connections.end()) return DDPSI_BAD_HANDLE;
    if (!path) return DDPSI_BAD_RECORD;
    const ddpsi::ddp_path_view_t view = ddpsi::PathAt(path);
    ddpsi::storage_t* storage = ddpsi::FindStorage(state, it->second.host);
    ddpsi::unit_t* unit = storage ? ddpsi::FindUnit(*storage, view.unit) : nullptr;
    if (!unit) return 5004;
    const std::string key = ddpsi::ItemKey(view.path);
    ddpsi::item_t* item = ddpsi::FindItem(*unit, key);
    if (!item) {
        if (!(flags & kCreate)) return 5004;
        const size_t slash = key.rfind('/');
        const ddpsi::item_t* parent =
            ddpsi::FindItem(*unit, slash == 0 || slash == std::string::npos ? "/" : key.substr(0, slash));
        if (!parent) return 5004;
        if (!parent->isDir) return DDPSI_NOT_A_DIRECTORY;
        ddpsi::item_t made;
        made.mode = S_IFREG | (static_cast<uint32_t>(mode) & 07777);
        item = &(unit->items[key] = made);
    } else if (item->isDir) {
        return DDPSI_IS_A_DIRECTORY;
    } else if ((flags & kTruncate) && (flags & kAccessMode) != kReadOnly) {
        item->bytes.clear();
    }
    ddpsi::handle_t handle;
    handle.host = storage->host;
    handle.unit = unit->name;
    handle.path = key;
    handle.flags = flags;
    const int32_t made = ddpsi::NewDescriptor(state, ddpsi::descriptor_kind_t::file);
    state.files[made] = handle;
    ddpsi::Store<int32_t>(descriptor, 0, made);
    return 0;
}

DDPSI_EXPORT int32_t ddp_close_file(int32_t descriptor) {
    if (const auto status = ddpsi::Enter("ddp_close_file", {Arg(descriptor)})) return *status;
    lock_t lock(State().mutex);
    return State().files.erase(descriptor) ? 0 : DDPSI_BAD_HANDLE;
}

DDPSI_EXPORT int32_t ddp_read(int32_t descriptor, uint64_t buffer, uint64_t size, uint64_t offset,
                              uint64_t count) {
    if (const auto status =
            ddpsi::Enter("ddp_read", {Arg(descriptor), Arg(buffer), Arg(size), Arg(offset), Arg(count)}))
        return *status;
    lock_t lock(State().mutex);
    const open_file_t file = FindOpenFile(descriptor);
    if (file.status) return file.status;
    const uint64_t length = file.item->bytes.size();
    uint64_t moved = offset < length ? std::min(size, length - offset) : 0;
    if (State().readLimit) moved = std::min(moved, State().readLimit);
    if (moved) std::memcpy(ddpsi::At(buffer, 0), file.item->bytes.data() + offset, moved);
    file.handle->read += moved;
    ++file.handle->reads;
    ddpsi::Store<uint64_t>(count, 0, moved + State().countExcess);
    return 0;
}

DDPSI_EXPORT int32_t ddp_write(int32_t descriptor, uint64_t data, uint64_t size, uint64_t offset,
                               uint64_t count) {
    if (const auto status =
            ddpsi::Enter("ddp_write", {Arg(descriptor), Arg(data), Arg(size), Arg(offset), Arg(count)}))
        return *status;
    lock_t lock(State().mutex);
    const open_file_t file = FindOpenFile(descriptor);
    if (file.status) return file.status;
    if (!IsWritable(*file.handle)) return DDPSI_BAD_HANDLE;
    std::string& bytes = file.item->bytes;
    if (bytes.size() < offset + size) bytes.resize(offset + size);
    if (size) std::memcpy(bytes.data() + offset, ddpsi::At(data, 0), size);
    file.handle->written += size;
    ddpsi::Store<uint64_t>(count, 0, size + State().countExcess);
    return 0;
}

// The extent record: source offset (64-bit) at 0, length (64-bit) at 8, a 32-bit zero at 16; one
// record, announced by the count 1 before its address, between two 32-bit zeros.
DDPSI_EXPORT int32_t ddp_synthesize_file(int32_t source, int32_t target, uint64_t targetOffset, int32_t zero,
                                         uint64_t extents, uint64_t extent, int32_t zero2, uint64_t count) {
    if (const auto status =
            ddpsi::Enter("ddp_synthesize_file", {Arg(source), Arg(target), Arg(targetOffset), Arg(zero),
                                                 Arg(extents), Arg(extent), Arg(zero2), Arg(count)}))
        return *status;
    lock_t lock(State().mutex);
    if (zero != 0 || zero2 != 0 || extents != 1 || !extent || ddpsi::Load<uint32_t>(extent, 16) != 0)
        return DDPSI_BAD_RECORD;
    const open_file_t from = FindOpenFile(source);
    if (from.status) return from.status;
    const open_file_t to = FindOpenFile(target);
    if (to.status) return to.status;
    if (!IsWritable(*to.handle)) return DDPSI_BAD_HANDLE;
    const uint64_t sourceOffset = ddpsi::Load<uint64_t>(extent, 0);
    const uint64_t length = ddpsi::Load<uint64_t>(extent, 8);
    if (sourceOffset > from.item->bytes.size() || length > from.item->bytes.size() - sourceOffset)
        return DDPSI_BAD_RECORD;
    const std::string piece = from.item->bytes.substr(sourceOffset, length);
    std::string& bytes = to.item->bytes;
    if (bytes.size() < targetOffset + length) bytes.resize(targetOffset + length);
    std::memcpy(bytes.data() + targetOffset, piece.data(), piece.size());
    ddpsi::Store<uint64_t>(count, 0, length);
    return 0;
}

DDPSI_EXPORT int32_t ddp_fsync(int32_t descriptor) {
    if (const auto status = ddpsi::Enter("ddp_fsync", {Arg(descriptor)})) return *status;
    lock_t lock(State().mutex);
    return FindOpenFile(descriptor).status;
}

DDPSI_EXPORT int32_t ddp_ftruncate(int32_t descriptor, uint64_t size) {
    if (const auto status = ddpsi::Enter("ddp_ftruncate", {Arg(descriptor), Arg(size)})) return *status;
    lock_t lock(State().mutex);
    const open_file_t file = FindOpenFile(descriptor);
    if (file.status) return file.status;
    if (!IsWritable(*file.handle)) return DDPSI_BAD_HANDLE;
    file.item->bytes.resize(size);
    return 0;
}

DDPSI_EXPORT int32_t ddp_fstat64(int32_t descriptor, uint64_t record) {
    if (const auto status = ddpsi::Enter("ddp_fstat64", {Arg(descriptor), Arg(record)})) return *status;
    lock_t lock(State().mutex);
    const open_file_t file = FindOpenFile(descriptor);
    if (file.status) return file.status;
    std::memset(ddpsi::At(record, 0), 0, kFileStatSize);
    ddpsi::Store<uint32_t>(record, 20, file.item->mode);
    ddpsi::Store<uint64_t>(record, 40, file.item->bytes.size());
    return 0;
}

// Six 64-bit counts: segments, redundant segments, bytes before and after processing, redundant
// bytes, bytes sent over the network (the test's figure).
DDPSI_EXPORT int32_t ddp_get_active_write_stats(int32_t descriptor, uint64_t record) {
    if (const auto status = ddpsi::Enter("ddp_get_active_write_stats", {Arg(descriptor), Arg(record)}))
        return *status;
    lock_t lock(State().mutex);
    const auto it = State().files.find(descriptor);
    if (it == State().files.end()) return DDPSI_BAD_HANDLE;
    const uint64_t written = it->second.written;
    std::memset(ddpsi::At(record, 0), 0, kWriteStatsSize);
    ddpsi::Store<uint64_t>(record, 0, written / 8192);
    ddpsi::Store<uint64_t>(record, 8, written / 16384);
    ddpsi::Store<uint64_t>(record, 16, written);
    ddpsi::Store<uint64_t>(record, 24, written / 2);
    ddpsi::Store<uint64_t>(record, 32, written / 2);
    ddpsi::Store<uint64_t>(record, 40, State().networkBytes);
    return 0;
}

#ifndef DDPSI_WITHOUT_READ_STATS
// Compressed responses at 0, all responses at 8, bytes before and after decompression at 16 and
// 24, the compression flag at 32.
DDPSI_EXPORT int32_t ddp_get_active_read_stats(int32_t descriptor, uint64_t record) {
    if (const auto status = ddpsi::Enter("ddp_get_active_read_stats", {Arg(descriptor), Arg(record)}))
        return *status;
    lock_t lock(State().mutex);
    const auto it = State().files.find(descriptor);
    if (it == State().files.end()) return DDPSI_BAD_HANDLE;
    std::memset(ddpsi::At(record, 0), 0, kReadStatsSize);
    ddpsi::Store<uint64_t>(record, 0, 0);
    ddpsi::Store<uint64_t>(record, 8, it->second.reads);
    ddpsi::Store<uint64_t>(record, 16, it->second.read);
    ddpsi::Store<uint64_t>(record, 24, it->second.read);
    ddpsi::Store<uint8_t>(record, 32, 1);
    return 0;
}
#endif

DDPSI_EXPORT void ddpsi_set_read_limit(uint64_t limit) {
    lock_t lock(State().mutex);
    State().readLimit = limit;
}

DDPSI_EXPORT void ddpsi_set_count_excess(uint64_t excess) {
    lock_t lock(State().mutex);
    State().countExcess = excess;
}

DDPSI_EXPORT void ddpsi_set_network_bytes(uint64_t bytes) {
    lock_t lock(State().mutex);
    State().networkBytes = bytes;
}

DDPSI_EXPORT uint32_t ddpsi_open_files(void) {
    lock_t lock(State().mutex);
    return static_cast<uint32_t>(State().files.size());
}
