// The virtual disk library stand-in: the VixDiskLib_* entry points the bindings call, over disks
// held in memory, with the control functions of vddksi_control.h. Declarations are our own, taken
// from what the bindings rely on. Built with VDDKSI_WITH_ASYNC it also exports the six entry
// points of the newer versions; VDDKSI_WITHOUT_QUERY_BLOCKS leaves VixDiskLib_QueryAllocatedBlocks
// out of such a build.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/stand_in/vddk/vddksi_control.h"

#define VDDKSI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using vix_error_t = uint64_t;
using message_fn_t = void (*)(const char* format, va_list args);
using completion_fn_t = void (*)(void* data, vix_error_t result);

constexpr size_t kSector = 512;
constexpr size_t kInfoSize = 64;
constexpr size_t kCapacityOffset = 24;

struct arg_t {
    uint64_t value = 0;
    bool isText = false;
    bool isNull = true;
    std::string text;
};

struct call_t {
    std::string name;
    uint64_t thread = 0;
    std::vector<arg_t> args;
};

struct entry_control_t {
    std::deque<uint64_t> results;
    bool blocked = false;
    uint32_t waiting = 0;
};

struct disk_model_t {
    std::vector<unsigned char> data;
    bool hasMode = false;
    std::string mode;
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
};

struct open_disk_t {
    std::string path;
};

struct async_request_t {
    open_disk_t* disk = nullptr;
    bool write = false;
    uint64_t start = 0;
    uint64_t count = 0;
    void* buffer = nullptr;
    completion_fn_t completion = nullptr;
    void* data = nullptr;
};

struct state_t {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<call_t> calls;
    std::map<std::string, entry_control_t> entries;
    uint32_t initMajor = 0;
    uint32_t initMinor = 0;
    message_fn_t callbacks[3] = {nullptr, nullptr, nullptr};
    bool hasModes = true;
    std::string modes = "file:san:hotadd:nbdssl:nbd";
    std::map<std::string, disk_model_t> disks;
    std::set<void*> connections;
    std::set<open_disk_t*> openDisks;
    std::set<void*> infos;
    std::set<void*> lists;
    std::set<void*> texts;
    std::set<void*> params;
    uint32_t paramsAtExit = UINT32_MAX;
    std::map<uint64_t, std::optional<std::string>> errorTexts;
    std::map<std::string, std::vector<unsigned char>> records;
    int32_t asyncMode = 0;
    std::deque<uint64_t> completionCodes;
    std::deque<std::pair<async_request_t, std::optional<uint64_t>>> queue;
    bool completing = false;
    bool stopWorker = false;
    std::thread worker;
    uint64_t workerThread = 0;
    uint64_t completions = 0;

    ~state_t() { StopWorker(); }

    void StopWorker();
};

state_t& State() {
    // Destroyed when the library is unloaded; by then the worker has been stopped by
    // VixDiskLib_Exit or is stopped here.
    static state_t state;
    return state;
}

uint64_t ThreadId() {
    return static_cast<uint64_t>(::syscall(SYS_gettid));
}

arg_t Value(uint64_t value) {
    arg_t arg;
    arg.value = value;
    arg.isNull = false;
    return arg;
}
arg_t Pointer(const void* value) {
    return Value(reinterpret_cast<uintptr_t>(value));
}
arg_t Text(const char* text) {
    arg_t arg;
    arg.value = reinterpret_cast<uintptr_t>(text);
    arg.isText = true;
    arg.isNull = text == nullptr;
    if (text) arg.text = text;
    return arg;
}

// Logs the call, waits while the entry point is held, and returns a queued result if any.
std::optional<uint64_t> Enter(const char* name, std::initializer_list<arg_t> args) {
    state_t& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.calls.push_back(call_t{name, ThreadId(), std::vector<arg_t>(args)});
    if (state.entries[name].blocked) {
        ++state.entries[name].waiting;
        state.changed.notify_all();
        state.changed.wait(lock, [&] { return !state.entries[name].blocked; });
        --state.entries[name].waiting;
    }
    entry_control_t& control = state.entries[name];
    if (control.results.empty()) return std::nullopt;
    const uint64_t result = control.results.front();
    control.results.pop_front();
    return result;
}

void CaptureRecord(const char* name, const void* record) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!record) {
        state.records.erase(name);
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(record);
    state.records[name] = std::vector<unsigned char>(bytes, bytes + VDDKSI_RECORD_SIZE);
}

// Copies between the disk and a buffer under the mutex; a result code.
vix_error_t Transfer(open_disk_t* disk, bool write, uint64_t start, uint64_t count, void* buffer) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.openDisks.count(disk)) return VDDKSI_BAD_HANDLE;
    auto found = state.disks.find(disk->path);
    if (found == state.disks.end()) return VDDKSI_NOT_FOUND;
    const uint64_t sectors = found->second.data.size() / kSector;
    if (start > sectors || count > sectors - start) return VDDKSI_OUT_OF_RANGE;
    unsigned char* at = found->second.data.data() + start * kSector;
    if (write)
        std::memcpy(at, buffer, count * kSector);
    else
        std::memcpy(buffer, at, count * kSector);
    return 0;
}

[[maybe_unused]] void WorkerLoop() {
    state_t& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.workerThread = ThreadId();
    for (;;) {
        state.changed.wait(lock, [&] { return state.stopWorker || !state.queue.empty(); });
        if (state.queue.empty()) return;
        auto [request, code] = state.queue.front();
        state.queue.pop_front();
        state.completing = true;
        lock.unlock();
        const vix_error_t result =
            Transfer(request.disk, request.write, request.start, request.count, request.buffer);
        request.completion(request.data, code ? *code : result);
        lock.lock();
        state.completing = false;
        ++state.completions;
        state.changed.notify_all();
    }
}

void state_t::StopWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopWorker = true;
        changed.notify_all();
    }
    // The worker completes what is queued before it ends: no request is left without its completion.
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> lock(mutex);
    stopWorker = false;
}

void Emit(int32_t which, const char* format, ...) {
    message_fn_t callback = nullptr;
    {
        state_t& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (which >= 0 && which < 3) callback = state.callbacks[which];
    }
    if (!callback) return;
    va_list args;
    va_start(args, format);
    callback(format, args);
    va_end(args);
}

template <class T>
void Erase(std::set<T>& set, T value, bool free) {
    if (set.erase(value) && free) std::free(value);
}

}  // namespace

// ---- entry points of every version ----

VDDKSI_EXPORT vix_error_t VixDiskLib_InitEx(uint32_t major, uint32_t minor, message_fn_t log,
                                            message_fn_t warn, message_fn_t panic, const char* libDir,
                                            const char* configFile) {
    auto result =
        Enter("VixDiskLib_InitEx", {Value(major), Value(minor), Pointer(reinterpret_cast<void*>(log)),
                                    Pointer(reinterpret_cast<void*>(warn)),
                                    Pointer(reinterpret_cast<void*>(panic)), Text(libDir), Text(configFile)});
    if (result) return *result;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.initMajor = major;
    state.initMinor = minor;
    state.callbacks[0] = log;
    state.callbacks[1] = warn;
    state.callbacks[2] = panic;
    return 0;
}

VDDKSI_EXPORT void VixDiskLib_Exit(void) {
    Enter("VixDiskLib_Exit", {});
    state_t& state = State();
    state.StopWorker();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.paramsAtExit = static_cast<uint32_t>(state.params.size());
}

VDDKSI_EXPORT const char* VixDiskLib_ListTransportModes(void) {
    if (Enter("VixDiskLib_ListTransportModes", {})) return nullptr;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The text stays the library's; it changes only through vddksi_set_transport_modes.
    return state.hasModes ? state.modes.c_str() : nullptr;
}

VDDKSI_EXPORT vix_error_t VixDiskLib_PrepareForAccess(const void* params, const char* identity) {
    CaptureRecord("VixDiskLib_PrepareForAccess", params);
    auto result = Enter("VixDiskLib_PrepareForAccess", {Pointer(params), Text(identity)});
    return result ? *result : 0;
}

VDDKSI_EXPORT vix_error_t VixDiskLib_EndAccess(const void* params, const char* identity) {
    CaptureRecord("VixDiskLib_EndAccess", params);
    auto result = Enter("VixDiskLib_EndAccess", {Pointer(params), Text(identity)});
    return result ? *result : 0;
}

VDDKSI_EXPORT vix_error_t VixDiskLib_ConnectEx(const void* params, char readOnly, const char* snapshotRef,
                                               const char* transportModes, void** connection) {
    CaptureRecord("VixDiskLib_ConnectEx", params);
    auto result =
        Enter("VixDiskLib_ConnectEx", {Pointer(params), Value(static_cast<unsigned char>(readOnly)),
                                       Text(snapshotRef), Text(transportModes), Pointer(connection)});
    if (result) return *result;
    if (!connection) return VDDKSI_BAD_HANDLE;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    void* handle = std::malloc(1);
    state.connections.insert(handle);
    *connection = handle;
    return 0;
}

VDDKSI_EXPORT vix_error_t VixDiskLib_Disconnect(void* connection) {
    auto result = Enter("VixDiskLib_Disconnect", {Pointer(connection)});
    if (result) return *result;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.connections.count(connection)) return VDDKSI_BAD_HANDLE;
    Erase(state.connections, connection, true);
    return 0;
}

VDDKSI_EXPORT vix_error_t VixDiskLib_Cleanup(const void* params, uint32_t* cleaned, uint32_t* remaining) {
    CaptureRecord("VixDiskLib_Cleanup", params);
    auto result = Enter("VixDiskLib_Cleanup", {Pointer(params), Pointer(cleaned), Pointer(remaining)});
    return result ? *result : 0;
}

VDDKSI_EXPORT vix_error_t VixDiskLib_Open(void* connection, const char* path, uint32_t flags, void** disk) {
    auto result = Enter("VixDiskLib_Open", {Pointer(connection), Text(path), Value(flags), Pointer(disk)});
    if (result) return *result;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.connections.count(connection) || !disk) return VDDKSI_BAD_HANDLE;
    if (!path || !state.disks.count(path)) return VDDKSI_NOT_FOUND;
    auto* open = new open_disk_t{path};
    state.openDisks.insert(open);
    *disk = open;
    return 0;
}

VDDKSI_EXPORT vix_error_t VixDiskLib_Close(void* disk) {
    auto result = Enter("VixDiskLib_Close", {Pointer(disk)});
    if (result) return *result;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto* open = static_cast<open_disk_t*>(disk);
    if (!state.openDisks.erase(open)) return VDDKSI_BAD_HANDLE;
    delete open;
    return 0;
}

VDDKSI_EXPORT vix_error_t VixDiskLib_GetInfo(void* disk, void** info) {
    auto result = Enter("VixDiskLib_GetInfo", {Pointer(disk), Pointer(info)});
    if (result) return *result;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto* open = static_cast<open_disk_t*>(disk);
    if (!state.openDisks.count(open) || !info) return VDDKSI_BAD_HANDLE;
    auto* record = static_cast<unsigned char*>(std::calloc(1, kInfoSize));
    const uint64_t sectors = state.disks[open->path].data.size() / kSector;
    std::memcpy(record + kCapacityOffset, &sectors, sizeof sectors);
    state.infos.insert(record);
    *info = record;
    return 0;
}

VDDKSI_EXPORT void VixDiskLib_FreeInfo(void* info) {
    Enter("VixDiskLib_FreeInfo", {Pointer(info)});
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Erase(state.infos, info, true);
}

VDDKSI_EXPORT const char* VixDiskLib_GetTransportMode(void* disk) {
    if (Enter("VixDiskLib_GetTransportMode", {Pointer(disk)})) return nullptr;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto* open = static_cast<open_disk_t*>(disk);
    if (!state.openDisks.count(open)) return nullptr;
    const disk_model_t& model = state.disks[open->path];
    return model.hasMode ? model.mode.c_str() : nullptr;
}

VDDKSI_EXPORT vix_error_t VixDiskLib_Read(void* disk, uint64_t start, uint64_t count, unsigned char* buffer) {
    auto result = Enter("VixDiskLib_Read", {Pointer(disk), Value(start), Value(count), Pointer(buffer)});
    if (result) return *result;
    return Transfer(static_cast<open_disk_t*>(disk), false, start, count, buffer);
}

VDDKSI_EXPORT vix_error_t VixDiskLib_Write(void* disk, uint64_t start, uint64_t count,
                                           const unsigned char* buffer) {
    auto result = Enter("VixDiskLib_Write", {Pointer(disk), Value(start), Value(count), Pointer(buffer)});
    if (result) return *result;
    return Transfer(static_cast<open_disk_t*>(disk), true, start, count, const_cast<unsigned char*>(buffer));
}

VDDKSI_EXPORT char* VixDiskLib_GetErrorText(vix_error_t code, const char* locale) {
    if (Enter("VixDiskLib_GetErrorText", {Value(code), Text(locale)})) return nullptr;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.errorTexts.find(code);
    if (found == state.errorTexts.end() || !found->second) return nullptr;
    char* text = ::strdup(found->second->c_str());
    state.texts.insert(text);
    return text;
}

VDDKSI_EXPORT void VixDiskLib_FreeErrorText(char* text) {
    Enter("VixDiskLib_FreeErrorText", {Pointer(text)});
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Erase(state.texts, static_cast<void*>(text), true);
}

// ---- entry points of 6.7 and later ----

#ifdef VDDKSI_WITH_ASYNC

namespace {

vix_error_t StartAsync(const char* name, void* disk, bool write, uint64_t start, uint64_t count, void* buffer,
                       completion_fn_t completion, void* data) {
    auto result = Enter(name, {Pointer(disk), Value(start), Value(count), Pointer(buffer),
                               Pointer(reinterpret_cast<void*>(completion)), Pointer(data)});
    if (result) return *result;
    state_t& state = State();
    bool atOnce = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        atOnce = state.asyncMode != 0;
    }
    if (atOnce) return Transfer(static_cast<open_disk_t*>(disk), write, start, count, buffer);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        std::optional<uint64_t> code;
        if (!state.completionCodes.empty()) {
            code = state.completionCodes.front();
            state.completionCodes.pop_front();
        }
        state.queue.emplace_back(
            async_request_t{static_cast<open_disk_t*>(disk), write, start, count, buffer, completion, data},
            code);
        if (!state.worker.joinable()) state.worker = std::thread(WorkerLoop);
        state.changed.notify_all();
    }
    return VDDKSI_QUEUED;
}

}  // namespace

VDDKSI_EXPORT vix_error_t VixDiskLib_ReadAsync(void* disk, uint64_t start, uint64_t count,
                                               unsigned char* buffer, completion_fn_t completion,
                                               void* data) {
    return StartAsync("VixDiskLib_ReadAsync", disk, false, start, count, buffer, completion, data);
}

VDDKSI_EXPORT vix_error_t VixDiskLib_WriteAsync(void* disk, uint64_t start, uint64_t count,
                                                const unsigned char* buffer, completion_fn_t completion,
                                                void* data) {
    return StartAsync("VixDiskLib_WriteAsync", disk, true, start, count, const_cast<unsigned char*>(buffer),
                      completion, data);
}

#ifndef VDDKSI_WITHOUT_QUERY_BLOCKS
VDDKSI_EXPORT vix_error_t VixDiskLib_QueryAllocatedBlocks(void* disk, uint64_t start, uint64_t count,
                                                          uint64_t chunk, void** list) {
    auto result = Enter("VixDiskLib_QueryAllocatedBlocks",
                        {Pointer(disk), Value(start), Value(count), Value(chunk), Pointer(list)});
    if (result) return *result;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto* open = static_cast<open_disk_t*>(disk);
    if (!state.openDisks.count(open) || !list) return VDDKSI_BAD_HANDLE;
    const auto& blocks = state.disks[open->path].blocks;
    // A count at byte 0, then the entries from byte 8: offset and length, 8 bytes each.
    auto* record = static_cast<unsigned char*>(std::calloc(1, 8 + 16 * blocks.size()));
    const uint32_t entries = static_cast<uint32_t>(blocks.size());
    std::memcpy(record, &entries, sizeof entries);
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::memcpy(record + 8 + 16 * i, &blocks[i].first, 8);
        std::memcpy(record + 16 + 16 * i, &blocks[i].second, 8);
    }
    state.lists.insert(record);
    *list = record;
    return 0;
}
#endif

VDDKSI_EXPORT vix_error_t VixDiskLib_FreeBlockList(void* list) {
    auto result = Enter("VixDiskLib_FreeBlockList", {Pointer(list)});
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Erase(state.lists, list, true);
    return result ? *result : 0;
}

VDDKSI_EXPORT void* VixDiskLib_AllocateConnectParams(void) {
    if (Enter("VixDiskLib_AllocateConnectParams", {})) return nullptr;
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Larger than the part the bindings write, so that a write past it shows under the sanitizer.
    void* record = std::malloc(VDDKSI_RECORD_SIZE + 32);
    std::memset(record, VDDKSI_FILL_BYTE, VDDKSI_RECORD_SIZE + 32);
    state.params.insert(record);
    return record;
}

VDDKSI_EXPORT void VixDiskLib_FreeConnectParams(void* params) {
    Enter("VixDiskLib_FreeConnectParams", {Pointer(params)});
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Erase(state.params, params, true);
}

#endif

// ---- control ----

VDDKSI_EXPORT void vddksi_reset(void) {
    state_t& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (auto& [name, control] : state.entries)
            control.blocked = false;
        state.changed.notify_all();
    }
    state.StopWorker();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.clear();
    for (auto& [name, control] : state.entries)
        control.results.clear();
    state.initMajor = state.initMinor = 0;
    state.hasModes = true;
    state.modes = "file:san:hotadd:nbdssl:nbd";
    state.disks.clear();
    state.errorTexts.clear();
    state.records.clear();
    state.asyncMode = 0;
    state.completionCodes.clear();
    state.completions = 0;
    state.paramsAtExit = UINT32_MAX;
}

VDDKSI_EXPORT void vddksi_push_result(const char* entry, uint64_t result, uint32_t times) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (uint32_t i = 0; i < times; ++i)
        state.entries[entry].results.push_back(result);
}

VDDKSI_EXPORT void vddksi_block(const char* entry) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.entries[entry].blocked = true;
}

VDDKSI_EXPORT void vddksi_release(const char* entry) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.entries[entry].blocked = false;
    state.changed.notify_all();
}

VDDKSI_EXPORT void vddksi_wait_blocked(const char* entry, uint32_t count) {
    state_t& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return state.entries[entry].waiting >= count; });
}

VDDKSI_EXPORT uint64_t vddksi_call_count(void) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.calls.size();
}

namespace {
// The call at index, or null; the caller holds the mutex.
const call_t* CallAt(uint64_t index) {
    state_t& state = State();
    return index < state.calls.size() ? &state.calls[index] : nullptr;
}
}  // namespace

VDDKSI_EXPORT const char* vddksi_call_name(uint64_t index) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const call_t* call = CallAt(index);
    // Stays valid until the log is cleared.
    return call ? call->name.c_str() : "";
}

VDDKSI_EXPORT uint64_t vddksi_call_thread(uint64_t index) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const call_t* call = CallAt(index);
    return call ? call->thread : 0;
}

VDDKSI_EXPORT uint32_t vddksi_call_arg_count(uint64_t index) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const call_t* call = CallAt(index);
    return call ? static_cast<uint32_t>(call->args.size()) : 0;
}

VDDKSI_EXPORT uint64_t vddksi_call_arg(uint64_t index, uint32_t arg) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const call_t* call = CallAt(index);
    return call && arg < call->args.size() ? call->args[arg].value : 0;
}

VDDKSI_EXPORT const char* vddksi_call_text(uint64_t index, uint32_t arg) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const call_t* call = CallAt(index);
    if (!call || arg >= call->args.size() || call->args[arg].isNull) return nullptr;
    return call->args[arg].text.c_str();
}

VDDKSI_EXPORT uint64_t vddksi_calls_of(const char* entry) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    uint64_t count = 0;
    for (const call_t& call : state.calls)
        count += call.name == entry ? 1 : 0;
    return count;
}

VDDKSI_EXPORT uint64_t vddksi_last_call_of(const char* entry) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (size_t i = state.calls.size(); i > 0; --i)
        if (state.calls[i - 1].name == entry) return i - 1;
    return UINT64_MAX;
}

VDDKSI_EXPORT void vddksi_clear_calls(void) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.clear();
}

VDDKSI_EXPORT uint32_t vddksi_init_major(void) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.initMajor;
}

VDDKSI_EXPORT uint32_t vddksi_init_minor(void) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.initMinor;
}

VDDKSI_EXPORT void* vddksi_init_callback(int32_t which) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return which >= 0 && which < 3 ? reinterpret_cast<void*>(state.callbacks[which]) : nullptr;
}

VDDKSI_EXPORT void vddksi_set_transport_modes(const char* text) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hasModes = text != nullptr;
    state.modes = text ? text : "";
}

VDDKSI_EXPORT void vddksi_add_disk(const char* path, uint64_t sectors, const char* mode) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    disk_model_t& disk = state.disks[path];
    disk.data.assign(sectors * kSector, 0);
    disk.hasMode = mode != nullptr;
    disk.mode = mode ? mode : "";
    disk.blocks.clear();
}

VDDKSI_EXPORT void vddksi_add_block(const char* path, uint64_t offset, uint64_t length) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.disks[path].blocks.emplace_back(offset, length);
}

namespace {
int32_t CopyDisk(const char* path, uint64_t offset, void* buffer, uint64_t count, bool write) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.disks.find(path);
    if (found == state.disks.end()) return 0;
    auto& data = found->second.data;
    if (offset > data.size() || count > data.size() - offset) return 0;
    if (write)
        std::memcpy(data.data() + offset, buffer, count);
    else
        std::memcpy(buffer, data.data() + offset, count);
    return 1;
}
}  // namespace

VDDKSI_EXPORT int32_t vddksi_read_disk(const char* path, uint64_t offset, void* buffer, uint64_t count) {
    return CopyDisk(path, offset, buffer, count, false);
}

VDDKSI_EXPORT int32_t vddksi_write_disk(const char* path, uint64_t offset, const void* buffer,
                                        uint64_t count) {
    return CopyDisk(path, offset, const_cast<void*>(buffer), count, true);
}

VDDKSI_EXPORT uint32_t vddksi_live(const char* kind) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::string name = kind;
    if (name == "connections") return static_cast<uint32_t>(state.connections.size());
    if (name == "disks") return static_cast<uint32_t>(state.openDisks.size());
    if (name == "infos") return static_cast<uint32_t>(state.infos.size());
    if (name == "lists") return static_cast<uint32_t>(state.lists.size());
    if (name == "texts") return static_cast<uint32_t>(state.texts.size());
    if (name == "params") return static_cast<uint32_t>(state.params.size());
    return UINT32_MAX;
}

VDDKSI_EXPORT uint32_t vddksi_params_live_at_exit(void) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.paramsAtExit;
}

VDDKSI_EXPORT void vddksi_set_error_text(uint64_t code, const char* text) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (text)
        state.errorTexts[code] = std::string(text);
    else
        state.errorTexts[code] = std::nullopt;
}

VDDKSI_EXPORT int32_t vddksi_last_record(const char* entry, void* out) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.records.find(entry);
    if (found == state.records.end()) return 0;
    std::memcpy(out, found->second.data(), found->second.size());
    return 1;
}

VDDKSI_EXPORT void vddksi_set_async_mode(int32_t mode) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.asyncMode = mode;
}

VDDKSI_EXPORT void vddksi_push_completion(uint64_t code) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.completionCodes.push_back(code);
}

VDDKSI_EXPORT void vddksi_wait_async_idle(void) {
    state_t& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return state.queue.empty() && !state.completing; });
}

VDDKSI_EXPORT uint64_t vddksi_completions(void) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.completions;
}

VDDKSI_EXPORT uint64_t vddksi_async_thread(void) {
    state_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.workerThread;
}

VDDKSI_EXPORT void vddksi_emit(int32_t which, const char* text, int32_t fromOtherThread) {
    const std::string copy = text ? text : "";
    if (!fromOtherThread) {
        Emit(which, "%s", copy.c_str());
        return;
    }
    std::thread other([&] { Emit(which, "%s", copy.c_str()); });
    other.join();
}

// Opens and loads through the library's own imports of open64 and dlopen, as the vendor's library
// does on its threads.
VDDKSI_EXPORT int32_t vddksi_open(const char* path, int32_t flags) { return ::open64(path, flags, 0600); }

VDDKSI_EXPORT void* vddksi_dlopen(const char* name, int32_t flags) { return ::dlopen(name, flags); }
