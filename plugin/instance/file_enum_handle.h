#pragma once

#include "fs/ops/fs_types.h"
#include "plugin/include/zu_plugin_api.h"

namespace mongo {

// The host's file-enumerator handle (hfe): one shared reference to an enumerator, for an oplog
// queue its COplogFileEnum, which owns the queue. The host owns the handle from the add callback on
// and ends it with ZuFERelease.
//
// Handles are kept in a process-wide table of live handles, so that a call never reads a handle
// that another thread is freeing: a call takes its own reference to the enumerator while the
// table's lock is held, and that reference keeps the enumerator alive until the call returns even
// when the handle is released meanwhile. A released (or never made) handle is refused with a clear
// failure instead of being read.
//
// Threads: any; the table's mutex guards the table and the handles' references.
class CFileEnumHandle {
public:
    // A new live handle holding a reference to the enumerator.
    static ZuFileEnumHandle Create(fslib::file_enum_ptr_t enumerator);
    // A new reference to the enumerator of a live handle. A handle that is not live throws
    // exc::runtime_exc_t.
    static fslib::file_enum_ptr_t Lock(ZuFileEnumHandle hfe);
    // Ends a live handle and returns its reference, so that the caller chooses where the
    // enumerator ends. For a handle that is not live it returns an empty pointer and frees nothing.
    static fslib::file_enum_ptr_t Release(ZuFileEnumHandle hfe);
    // The failure for a handle that is not live.
    [[noreturn]] static void ThrowNotLive();
    // True while the handle is live.
    static bool IsLive(ZuFileEnumHandle hfe);

private:
    explicit CFileEnumHandle(fslib::file_enum_ptr_t enumerator) : m_enumerator(std::move(enumerator)) {}

    fslib::file_enum_ptr_t m_enumerator;
};

}  // namespace mongo
