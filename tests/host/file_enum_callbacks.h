#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/include/zu_plugin_api.h"

namespace testhost {

// A failure the host reports from one of its callbacks.
struct host_failure_t {
    int32_t code = -1;
    std::string message;
};

using guid_bytes_t = std::array<uint8_t, 16>;

// The text form ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case) of the 16 bytes the plug-in
// passes to the callbacks: a GUID structure of the host platform, whose first field is a
// little-endian 32-bit number and the next two little-endian 16-bit numbers, followed by the last
// eight bytes in text order.
std::string GuidBytesToText(const guid_bytes_t& bytes);

// One call of the add function.
struct file_enum_added_t {
    guid_bytes_t guid{};
    ZuFileEnumHandle hfe = nullptr;
    bool refused = false;  // the host stored a failure: the handle stays the plug-in's
};

// The host's two file-enumeration records and the functions behind them. Each call is recorded;
// a switched-on failure makes the function store a host error record (scalar new, its message
// kept by the host for as long as the object lives, as the plug-in frees only the record). Handles
// that the add function accepted are the host's: they are listed until Forget.
//
// The plug-in calls the functions on the thread that runs its command; m_mutex guards the state.
// The records have stable addresses for the object's life.
class file_enum_callbacks_t {
public:
    file_enum_callbacks_t();
    file_enum_callbacks_t(const file_enum_callbacks_t&) = delete;
    file_enum_callbacks_t& operator=(const file_enum_callbacks_t&) = delete;

    const ZuFileEnumCallback* AddRecord() const { return &m_addRecord; }
    const ZuFileEnumCallback* RemoveRecord() const { return &m_removeRecord; }

    // nullopt switches the failure off.
    void FailAdd(std::optional<host_failure_t> failure);
    void FailRemove(std::optional<host_failure_t> failure);

    std::vector<file_enum_added_t> Added() const;
    // The handle the add function accepted for the queue whose GUID text this is; null when none.
    ZuFileEnumHandle AcceptedHandle(const std::string& guidText) const;
    std::vector<guid_bytes_t> Removed() const;
    // Accepted handles the host still owns, oldest first.
    std::vector<ZuFileEnumHandle> OwnedHandles() const;
    // The handle is no longer the host's (it was released).
    void Forget(ZuFileEnumHandle hfe);

private:
    static void OnAdd(void* ctx, const uint8_t* pGuid, ZuFileEnumHandle hfe, ZuErrInfo** ppErrInfo);
    static void OnRemove(void* ctx, const uint8_t* pGuid, ZuErrInfo** ppErrInfo);
    // A new record for the failure; its message lives in m_messages.
    ZuErrInfo* MakeRecord(const host_failure_t& failure);

    ZuFileEnumCallback m_addRecord{};
    ZuFileEnumCallback m_removeRecord{};

    mutable std::mutex m_mutex;
    std::optional<host_failure_t> m_addFailure;     // guarded by m_mutex
    std::optional<host_failure_t> m_removeFailure;  // guarded by m_mutex
    std::vector<file_enum_added_t> m_added;         // guarded by m_mutex
    std::vector<guid_bytes_t> m_removed;            // guarded by m_mutex
    std::vector<ZuFileEnumHandle> m_owned;          // guarded by m_mutex
    std::list<std::string> m_messages;              // guarded by m_mutex; never shrinks
};

}  // namespace testhost
