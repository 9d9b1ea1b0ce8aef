// The stand-in's state: the appliance model, the injected statuses and blocks, the call log and the
// open descriptors. One mutex guards all of it (State().mutex); entry points take it through
// Enter and then through Lock for their work, never across a callback into the caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ddpsi {

// One item of a unit's tree.
struct item_t {
    bool isDir = false;
    std::string bytes;  // a file's content
    uint32_t mode = 0;  // with the type bits
    uint64_t accessTime = 0;
    uint64_t modificationTime = 0;
    uint64_t changeTime = 0;
    uint64_t retention = 0;
};

struct unit_t {
    std::string name;
    uint64_t total = 0;
    uint64_t used = 0;
    uint64_t freeBytes = 0;
    uint64_t logicalUsed = 0;
    uint32_t streams[12] = {};
    uint32_t retentionFlags = 0;
    uint64_t minRetention = 0;
    uint64_t maxRetention = 0;
    uint32_t autoLock = 0;
    // Keyed by the path inside the unit without a trailing "/"; the root "/" is always there.
    std::map<std::string, item_t> items;
};

struct account_t {
    std::string user;
    std::string password;
    int32_t encryption = 0;
};

struct storage_t {
    std::string host;
    std::string ddosVersion;
    std::vector<account_t> accounts;
    uint32_t connectionLimit = 1000;
    uint32_t openConnections = 0;
    uint32_t capability = 0;
    uint64_t capacity[4] = {};  // total, used, available, used logical
    std::string model;
    std::string serial;
    std::string dfcName;
    uint32_t streams[18] = {};
    std::vector<unit_t> units;
};

struct connection_t {
    std::string host;
    std::string user;
};

struct handle_t {
    std::string host;
    std::string unit;
    std::string path;
    int32_t flags = 0;
    uint64_t position = 0;  // a directory's listing index
    std::vector<std::string> listing;
    uint64_t written = 0;  // a file's bytes written through this descriptor
    uint64_t read = 0;     // and read
    uint64_t reads = 0;
};

struct library_version_t {
    int32_t major = 7;
    int32_t minor = 10;
    int32_t patch = 0;
    int32_t build = 0;
    std::string text = "0";
};

struct call_t {
    const char* name;
    std::vector<uint64_t> args;
    uint64_t thread;
};

struct entry_control_t {
    std::deque<int32_t> statuses;
    bool blocked = false;
    uint32_t waiting = 0;
};

// The library's callbacks as the stand-in calls them.
using log_callback_t = void (*)(void* context, const char* text, uint32_t level);
using exception_callback_t = void (*)(void* unused);

struct state_t {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, entry_control_t> entries;
    std::deque<call_t> calls;
    std::map<int32_t, std::optional<std::string>> errorTexts;  // node-based: texts keep their address
    std::map<std::string, storage_t> storages;                 // key: lower-case host
    library_version_t version;
    // Each kind of descriptor counts on its own from 3, as a library with one table per kind would.
    int32_t nextDescriptor[4] = {3, 3, 3, 3};
    std::map<int32_t, std::string> instances;  // descriptor -> client name
    std::map<int32_t, connection_t> connections;
    std::map<int32_t, handle_t> files;
    std::map<int32_t, handle_t> dirs;
    log_callback_t logCallback = nullptr;
    void* logContext = nullptr;
    exception_callback_t exceptionCallback = nullptr;
    std::optional<std::string> lastClientInfo;  // 136 bytes
    uint32_t lastInstanceFlags = 0;
    bool removalsFinish = true;     // ddp_rmdir_rf_status reports done
    int32_t retentionV2Status = 0;  // non-zero: retention records of version 2 are refused so
    int32_t endOfDirectoryStatus = 5006;
    uint32_t unitsOvercount = 0;  // added to the unit count the list call reports
    uint64_t readLimit = 0;       // non-zero: ddp_read moves at most this many bytes a call
    uint64_t countExcess = 0;     // added to the counts ddp_read and ddp_write report
    uint64_t networkBytes = 0;    // what the write statistics report as sent over the network
};

state_t& State();

// Logs the call, waits while the entry point is blocked and returns the next injected status, if
// any. Arguments are widened by the caller (signed values sign-extended).
std::optional<int32_t> Enter(const char* name, std::initializer_list<uint64_t> args);

inline uint64_t Arg(int32_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}
inline uint64_t Arg(uint64_t value) {
    return value;
}
inline uint64_t Arg(uint8_t value) {
    return value;
}

// Model look-ups; the caller holds the mutex. Null when absent.
storage_t* FindStorage(state_t& state, const std::string& host);
unit_t* FindUnit(storage_t& storage, const std::string& unit);
item_t* FindItem(unit_t& unit, const std::string& path);
// The key of a path in a unit's tree: without trailing "/" (the root stays "/"); an empty path is
// the root.
std::string ItemKey(const std::string& path);
enum class descriptor_kind_t { instance, connection, file, directory };
int32_t NewDescriptor(state_t& state, descriptor_kind_t kind);

}  // namespace ddpsi
