/*
 * Gives the host an opaque pointer for an enumerator and turns it back into a reference. The
 * handle is the address of a heap object, and the table of addresses decides whether that object
 * may be read. Create adds the address, Lock looks it up before dereferencing, and Release erases
 * it before the object is freed.
 */
#include "plugin/instance/file_enum_handle.h"

#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/exc/runtime_exc.h"
#include "fs/ops/file_enum.h"

namespace mongo {
namespace {

constexpr char kNotLive[] = "The file enumerator handle is not valid: it was released or never made.";

struct live_handles_t {
    std::mutex mutex;
    std::unordered_set<const void*> handles;  // guarded by mutex
};

live_handles_t& LiveHandles() {
    static live_handles_t table;
    return table;
}

}  // namespace

ZuFileEnumHandle CFileEnumHandle::Create(fslib::file_enum_ptr_t enumerator) {
    std::unique_ptr<CFileEnumHandle> handle(new CFileEnumHandle(std::move(enumerator)));
    live_handles_t& table = LiveHandles();
    std::lock_guard lock(table.mutex);
    // Inserted while the unique_ptr still owns the object, so a failed insertion frees it and no
    // handle gets out.
    table.handles.insert(handle.get());
    return reinterpret_cast<ZuFileEnumHandle>(handle.release());
}

fslib::file_enum_ptr_t CFileEnumHandle::Lock(ZuFileEnumHandle hfe) {
    live_handles_t& table = LiveHandles();
    std::lock_guard lock(table.mutex);
    if (table.handles.count(hfe) == 0) ThrowNotLive();
    // The reference is copied into the return value before the lock guard ends, so a concurrent
    // Release cannot free the object in between.
    return reinterpret_cast<CFileEnumHandle*>(hfe)->m_enumerator;
}

fslib::file_enum_ptr_t CFileEnumHandle::Release(ZuFileEnumHandle hfe) {
    // Declared outside the block so that the object is deleted after the mutex is unlocked.
    std::unique_ptr<CFileEnumHandle> handle;
    {
        live_handles_t& table = LiveHandles();
        std::lock_guard lock(table.mutex);
        // The erase picks one winner: when two threads release the same handle, the second erases
        // 0 entries and gets an empty pointer.
        if (table.handles.erase(hfe) == 0) return {};
        handle.reset(reinterpret_cast<CFileEnumHandle*>(hfe));
    }
    return std::move(handle->m_enumerator);
}

void CFileEnumHandle::ThrowNotLive() {
    throw exc::runtime_exc_t(kNotLive);
}

bool CFileEnumHandle::IsLive(ZuFileEnumHandle hfe) {
    live_handles_t& table = LiveHandles();
    std::lock_guard lock(table.mutex);
    return table.handles.count(hfe) != 0;
}

}  // namespace mongo
