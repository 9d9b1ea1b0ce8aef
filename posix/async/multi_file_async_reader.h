#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/devices/io_async_task.h"
#include "posix/async/async_io.h"
#include "posix/async/async_io_context.h"
#include "threads/synch/completion_port.h"
#include "threads/synch/worker_thread.h"

namespace io::async {

// One worker thread that completes requests of a context, one per step, until the context is closed
// or terminated or the shared port completes. A failure of the thread fails the shared port.
// Owned by its reader; the thread holds copies of the context and port pointers only, so it never
// reaches into this object. The owner closes or terminates the context before destroying it.
class CAsyncRequestProcessor {
public:
    CAsyncRequestProcessor(std::shared_ptr<CAsyncIoContext> context,
                           boost::shared_ptr<synch::completion_port_t> port);
    // Waits for the thread (60 s through the long-wait seam), unless it was let go; a failure is
    // logged, not thrown, and a thread that did not end in time is let go.
    ~CAsyncRequestProcessor();
    CAsyncRequestProcessor(const CAsyncRequestProcessor&) = delete;
    CAsyncRequestProcessor& operator=(const CAsyncRequestProcessor&) = delete;

    // Whether the caller runs on this processor's thread.
    bool IsOwnThread() const;
    // Whether the caller runs on the thread of any processor.
    static bool IsProcessorThread() noexcept;
    // Lets the thread run to its end without waiting for it: it ends by itself once the context is
    // closed and idle, or terminated. A failure is logged.
    void LetGo();

private:
    static void Run(const std::shared_ptr<CAsyncIoContext>& context,
                    const boost::shared_ptr<synch::completion_port_t>& port);

    std::shared_ptr<CAsyncIoContext> m_context;
    boost::shared_ptr<synch::thread_t> m_thread;
    boost::shared_ptr<synch::completion_port_t> m_port;
    bool m_letGo = false;  // the owner's thread only
};

// Whether the calling thread does work of the asynchronous layer that others may wait for: it is a
// request processor of any reader, or it tells or lets go of a task of any context. A wait for a
// thread that may itself wait for requests to be completed (a file's reads before a reopen) must not
// run there: the requests waited for may need this very thread.
bool IsAsyncIoWorkOnThisThread() noexcept;

// One request context shared by many files, a fixed number of request processors, and the
// completion port shared with the creator: a failed processor fails the port, which terminates the
// context, and every file handle then rethrows the failure. Created with std::make_shared; the
// creator builds file handles from its context and port. Its own fields are set at construction and
// only read afterwards; all locking is the context's.
class CMultiFileAsyncReader {
public:
    CMultiFileAsyncReader(uint32_t maxRequests, boost::shared_ptr<synch::completion_port_t> port,
                          uint32_t processorCount, std::unique_ptr<IAsyncEngine> engine);
    // The native engine with a queue depth of maxRequests.
    CMultiFileAsyncReader(uint32_t maxRequests, boost::shared_ptr<synch::completion_port_t> port,
                          uint32_t processorCount);
    // Lets the requests in flight complete, ends the processors, then fails whatever is left. The
    // last reference may drop in a task told on one of the reader's own processors, or on a thread
    // that terminated requests the kernel gave back at once: that thread cannot wait for itself, nor
    // for the processors (they wait for the request it is still delivering), so the context is closed
    // and the processors let go; they complete what is in flight and end by themselves, holding the
    // context and the port.
    ~CMultiFileAsyncReader();
    CMultiFileAsyncReader(const CMultiFileAsyncReader&) = delete;
    CMultiFileAsyncReader& operator=(const CMultiFileAsyncReader&) = delete;

    const std::shared_ptr<CAsyncIoContext>& GetContext() const { return m_context; }
    const boost::shared_ptr<synch::completion_port_t>& GetPort() const { return m_port; }

private:
    std::shared_ptr<CAsyncIoContext> m_context;
    boost::shared_ptr<synch::completion_port_t> m_port;
    // Each processor stays where it was made: its thread's owner must not move.
    std::vector<std::unique_ptr<CAsyncRequestProcessor>> m_processors;
};

// One open file (or none) bound to a reader's context under a file-handle id of its own. Every
// operation but the destructor first rethrows a failure stored in the port. Created with
// std::make_shared; callers may use it from any thread, but Reset and the destructor must not race
// with the handle's other operations.
class CFileAsyncIoHandle {
public:
    CFileAsyncIoHandle(std::shared_ptr<IFileHandleHolder> holder, std::shared_ptr<CAsyncIoContext> context,
                       boost::shared_ptr<synch::completion_port_t> port);
    // Terminates the handle's requests and waits until their tasks were told; failures are logged.
    // Dropped in a task of its context, it lets them finish unobserved instead of waiting.
    ~CFileAsyncIoHandle();
    CFileAsyncIoHandle(const CFileAsyncIoHandle&) = delete;
    CFileAsyncIoHandle& operator=(const CFileAsyncIoHandle&) = delete;

    void Read(void* buffer, uint64_t size, uint64_t offset, const boost::shared_ptr<io_async_task_t>& task);
    void Write(const void* buffer, uint64_t size, uint64_t offset,
               const boost::shared_ptr<io_async_task_t>& task);
    void PrepareForWrite(uint64_t offset, uint64_t length);
    // Returns once every request of the bound file has reached its task; at once without a file.
    // Refused in a task of the same context, whose thread the wait may need.
    void WaitForPendingRequests();
    // Ends the requests of the bound file (waiting for their tasks, or leaving them to finish
    // unobserved), then binds newHolder (may be empty) under a new id. Waiting is refused in a task
    // of the same context, before anything changes.
    void Reset(std::shared_ptr<IFileHandleHolder> newHolder, bool waitForPending);

    uint64_t GetFileId() const { return m_fileId; }

private:
    std::shared_ptr<IFileHandleHolder> m_holder;
    std::shared_ptr<CAsyncIoContext> m_context;
    uint64_t m_fileId;
    boost::shared_ptr<synch::completion_port_t> m_port;
};

}  // namespace io::async
