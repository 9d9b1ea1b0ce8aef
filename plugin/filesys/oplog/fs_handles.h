#pragma once

#include <functional>
#include <string>
#include <utility>

#include "fs/ops/file_rstream.h"
#include "fs/ops/fs_types.h"
#include "plugin/include/zu_plugin_api.h"

namespace mongo {

class CMongoPluginInstance;

// The host's fsHandle: the plug-in instance whose queues its paths name. Every path is resolved
// afresh through the instance, so one handle serves all queues of that instance. The handle does
// not own the instance; the host keeps the instance alive while it uses the handle. The plug-in
// reads nothing of the host's file-system configuration, so the handle keeps none.
//
// Made by ZuCreateFsOperations, freed by ZuReleaseFsOperations; used on the host's calling
// threads, no state that changes.
class CFsHandle {
public:
    // How a path becomes an operations object and the remainder it is asked about: the
    // instance's resolution (ParseFsPath, one layer up), or other file systems a test puts behind
    // the exports.
    using resolver_t = std::function<fslib::fs_operations_ptr_t(const CFsHandle&, const std::string& path,
                                                                std::string& remainder)>;

    CFsHandle(CMongoPluginInstance* instance, resolver_t resolver)
        : m_instance(instance), m_resolver(std::move(resolver)) {}
    CFsHandle(const CFsHandle&) = delete;
    CFsHandle& operator=(const CFsHandle&) = delete;

    // Null when the host bound the handle to a null plug-in handle.
    CMongoPluginInstance* GetInstance() const { return m_instance; }
    fslib::fs_operations_ptr_t Resolve(const std::string& path, std::string& remainder) const {
        return m_resolver(*this, path, remainder);
    }

    ZuFsHandle ToHandle() { return reinterpret_cast<ZuFsHandle>(this); }
    static CFsHandle* FromHandle(ZuFsHandle fsHandle) { return reinterpret_cast<CFsHandle*>(fsHandle); }

private:
    CMongoPluginInstance* m_instance;
    resolver_t m_resolver;
};

// The host's fileHandle: one shared reference to an open read stream. While the handle lives the
// stream lives; an oplog queue's stream is shared with the queue, so releasing the handle leaves
// it to the queue.
//
// Made by the open exports, freed by ZuReleaseFileHandle. One host thread at a time uses a
// stream; the reference count is atomic, so the stream may outlive the handle on another thread.
class CFileHandle {
public:
    explicit CFileHandle(fslib::file_rstream_ptr_t stream) : m_stream(std::move(stream)) {}
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    fslib::file_rstream_t& GetStream() const { return *m_stream; }

    ZuFileHandle ToHandle() { return reinterpret_cast<ZuFileHandle>(this); }
    static CFileHandle* FromHandle(ZuFileHandle fileHandle) {
        return reinterpret_cast<CFileHandle*>(fileHandle);
    }

private:
    fslib::file_rstream_ptr_t m_stream;
};

}  // namespace mongo
