/*
 * Opens StoreOnce files for reading and writing, sharing those already open. The free functions
 * look up the credentials of the path's server and store, then either open a new file or go
 * through one of two caches held by the library context. The weak files cache returns the same
 * file for the same path, while the read-from-parent cache may return a file open on another
 * object, through which the wanted one is then read. Both caches hold weak pointers, so the
 * callers' shared pointers alone keep a file open.
 */
#include "appliances/storeonce/file_caches.h"

#include <boost/make_shared.hpp>

#include "appliances/storeonce/parent_readable_file.h"
#include "appliances/storeonce/storage_operations.h"
#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/store_once_file.h"
#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "logging/trace.h"

namespace storeonce {

namespace cache {

boost::shared_ptr<IStoreOnceFile> CStoreOnceWeakFilesCache::OpenFile4Read(
    const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials) {
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Opening file with cache. Path: %1", path->ToLogString()));
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::wstring key = path->ToString();
    // The map ignores case, so spellings of a path that differ only in case find the same entry.
    const auto found = m_open.find(key);
    if (found != m_open.end()) {
        // lock() checks the file and takes a share in one step, so the last holder cannot release
        // it between the check and the return.
        if (auto file = found->second.lock()) {
            trace.Done("File will return from cache.");
            return file;
        }
    }
    // The map is written only after the open succeeds. If it throws, no entry is added and the
    // next call tries again. The assignment also replaces an entry whose file has expired.
    auto file = OpenFileReadOnly(path, credentials);
    m_open[key] = file;
    trace.Done("File opened with cache.");
    return file;
}

boost::shared_ptr<IStoreOnceFile> CStoreOnceWeakFilesCache::OpenFile4Write(
    const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials,
    bool lowBandwidth) {
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Opening file with cache. Path: %1", path->ToLogString()));
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::wstring key = path->ToString();
    const auto writer = m_writing.find(key);
    // The writer's entry counts as long as anybody holds that file, readers who got it from m_open
    // included. Once it has expired, the entry is dropped and the opening goes on.
    if (writer != m_writing.end()) {
        if (!writer->second.expired())
            throw exc::runtime_exc_t(
                FormatMessage("File already opened for write. Path: %1", path->ToLogString()));
        m_writing.erase(writer);
    }
    const auto found = m_open.find(key);
    if (found != m_open.end()) {
        if (auto file = found->second.lock()) {
            trace.Done("File will return from cache.");
            return file;
        }
    }
    auto file = OpenFileReadWrite(path, credentials, lowBandwidth);
    // Entered in both maps: m_open lets later readers share the file, and m_writing makes a second
    // writer fail.
    m_open[key] = file;
    m_writing[key] = file;
    trace.Done("File opened with cache.");
    return file;
}

std::pair<boost::shared_ptr<CStoreOnceFile>, bool> CStoreOnceReadFromParentFilesCache::OpenFile(
    const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials) {
    try {
        logging::trace_t trace(
            logging::storeonce_section,
            FormatMessage("Opening file in the ReadFromParent cache. Path: [{}]", path->ToLogString()));
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const std::wstring key = path->ToString();
        // Tries the entries in key order and returns the first usable one, so the result may be
        // open on another object. The flag in the returned pair tells the caller whether it still
        // has to read through the file as a parent.
        for (const auto& [entryKey, entry] : m_files) {
            // Only a file of the same appliance and store may serve the path: its session was
            // opened there, with that store's credentials.
            if (!EqualsNoCase(entry.server, path->GetServer()) ||
                !EqualsNoCase(entry.store, path->GetStore()))
                continue;
            auto file = entry.file.lock();
            // A file that has expired or has no room for another parent is passed over. If none is
            // left, a data session of its own is opened for the path.
            if (!file || file->IsCloneParentsFull()) continue;
            trace.Done(FormatMessage("File [{}] returned from cache", WideToMultiByte(entryKey)));
            return {file, entryKey == key};
        }
        // The entry needs the concrete class, since the scan above asks the file whether its
        // parents are full. A null cast is reported here instead of being stored.
        auto opened = boost::dynamic_pointer_cast<CStoreOnceFile>(OpenFileReadOnly(path, credentials));
        if (!opened) throw exc::COrselInternalError("A read-only StoreOnce file is expected");
        // Replaces an earlier entry for the same path, such as one passed over as full; that file
        // stays open for its holders but is no longer offered.
        m_files[key] = SEntry{opened, path->GetServer(), path->GetStore()};
        trace.Done(FormatMessage(
            "File has been put in the ReadFromParent cache. Path: [{}], TotalDataConnections: [{}]",
            path->ToLogString(), m_files.size()));
        return {opened, true};
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed open file in the ReadFromParent cache. Path: [{}]", path, e);
    }
}

}  // namespace cache

boost::shared_ptr<IStoreOnceFile> OpenFile4Read(const store_once_path_ptr& path, bool useCache) {
    const auto ctx = CStoreOnceLibCtx::Instance();
    const auto credentials = ctx->GetCredentials(path->GetServer(), path->GetStore());
    // While reading from parent is enabled, useCache has no effect: even a call with false may
    // share an open file.
    if (!ctx->IsReadFromParentDisabled()) {
        const auto [file, exact] = ctx->GetReadFromParentFilesCache()->OpenFile(path, credentials);
        if (exact) return file;
        // The new file is given the parent's shared pointer.
        return OpenFileReadFromParent(path, file);
    }
    if (!useCache) return OpenFileReadOnly(path, credentials);
    return ctx->GetWeakFilesCache()->OpenFile4Read(path, credentials);
}

boost::shared_ptr<IStoreOnceFile> OpenFile4Read(const store_once_path_ptr& path) {
    return OpenFile4Read(path, true);
}

boost::shared_ptr<IStoreOnceFile> OpenFile4Write(const store_once_path_ptr& path, bool useCache,
                                                 int32_t lowBandwidthMode) {
    // Must come before the open, so that a path without an object gets one first.
    PrepareObjectForWrite(path);
    const auto ctx = CStoreOnceLibCtx::Instance();
    const auto credentials = ctx->GetCredentials(path->GetServer(), path->GetStore());
    const bool lowBandwidth =
        lowBandwidthMode == 0 ? ctx->GetOptions()->IsLowBandwidthMode() : lowBandwidthMode == 1;
    // Going around the cache also skips the check for a second writer.
    if (!useCache) return OpenFileReadWrite(path, credentials, lowBandwidth);
    return ctx->GetWeakFilesCache()->OpenFile4Write(path, credentials, lowBandwidth);
}

boost::shared_ptr<IStoreOnceFile> OpenFile4Write(const store_once_path_ptr& path) {
    return OpenFile4Write(path, true, 0);
}

}  // namespace storeonce
