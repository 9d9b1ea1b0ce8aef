#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/exc/exc_base.h"
#include "io/devices/io_async_task.h"
#include "posix/async/async_io.h"
#include "threads/synch/sync_queue.h"

namespace io::async {

// One request slot of a context.
struct SAsyncIoRequest {
    enum EOpCode : int32_t { None = 0, Read = 1, Write = 2 };

    uint32_t index = 0;
    EOpCode opcode = None;
    uint64_t serial = 0;
    IFileHandle* fileHandle = nullptr;  // the caller's holder keeps it alive
    uint64_t fileId = 0;                // 0 once detached
    uint64_t size = 0;
    uint64_t offset = 0;
    boost::shared_ptr<io_async_task_t> task;
    uint32_t retryCount = 0;
    bool terminated = false;
    // Its task is being told, without the lock: nothing else may complete it.
    bool delivering = false;
    // Its caller is handing it to the engine, without the lock. Until the caller takes the lock
    // again, a refusal of the engine is that caller's to report (it releases the slot and throws) and
    // no cancellation is asked for it. A processor may still complete it once the engine has it, and
    // a termination of everything tells its task after the engine's end, which waits for the
    // submission.
    bool submitting = false;
    // Writable for reads, read-only for writes; the task keeps the memory alive.
    std::variant<void*, const void*> buffer{static_cast<void*>(nullptr)};
    SAsyncIoRequest* next = nullptr;
    SAsyncIoRequest* previous = nullptr;
    bool free = true;
};

// The fixed slots of a context with their first-in first-out free list and the in-flight count of
// every file id. Used under the context's lock only.
struct SAsyncIoRequestPool {
    explicit SAsyncIoRequestPool(uint32_t maxRequests);
    SAsyncIoRequestPool(const SAsyncIoRequestPool&) = delete;
    SAsyncIoRequestPool& operator=(const SAsyncIoRequestPool&) = delete;

    // The free-list head, marked in use; nullptr when none is free.
    SAsyncIoRequest* Allocate();
    // Takes back the file's count, resets the slot and appends it to the free list; an index out of
    // range or already free is ignored.
    void Release(uint32_t index);
    // An in-use slot; "Bad async requestId = <index>" for any other index.
    SAsyncIoRequest& Get(uint32_t index);
    void ForgetFileId(uint64_t fileId);

    std::vector<SAsyncIoRequest> requests;
    uint64_t inUse = 0;
    SAsyncIoRequest* freeHead = nullptr;
    SAsyncIoRequest* freeTail = nullptr;
    std::unordered_map<uint64_t, uint64_t> fileRequestCounts;

private:
    void AppendFree(SAsyncIoRequest& request);
};

// Turns an engine into a request service for many files: a fixed pool of request slots (one per
// engine queue entry), submissions that wait while every slot is busy, worker threads that complete
// one request per WaitAndProcess step (an idle one waits in the engine's GetEvents, where the next
// completion or the engine's end wakes it), resubmission of interrupted requests, termination per
// file or of everything. Every request's task is told exactly once, and never while the kernel may still
// use its buffer: by the processor that completed it, or by TerminateAll; never inside the ReadAsync
// or WriteAsync that submitted it. A first submission that the kernel refuses for now (EAGAIN) is
// tried again by its caller, without the lock, after growing pauses and for a bounded time
// (posix::aio_again_backoff_t), counted from when refusals first held the caller back (a wait for a
// slot behind refused submissions included); then, or on any other refusal, the caller's ReadAsync or
// WriteAsync throws. A termination of the request's file while its caller waits to try again ends the
// tries (no later try reaches the engine), and the caller's ReadAsync or WriteAsync throws, saying so.
//
// Callers submit and manage files from any thread; request processors run WaitAndProcess; the
// lock guards the pool, the map, the state and the id counter, and is taken before the results
// queue's lock. Tasks, the engine's GetEvents and a caller's first submission of its request to the
// engine run without it (a resubmission, a cancellation and the engine's end run under it). Shared
// through std::shared_ptr.
class CAsyncIoContext {
public:
    enum EState : int32_t { StateOpen = 0, StateClosed = 1, StateTerminated = 2 };

    CAsyncIoContext(uint32_t maxRequests, std::unique_ptr<IAsyncEngine> engine);
    ~CAsyncIoContext();
    CAsyncIoContext(const CAsyncIoContext&) = delete;
    CAsyncIoContext& operator=(const CAsyncIoContext&) = delete;

    // The number of request slots: how many requests can be in flight at once.
    uint32_t GetMaxRequests() const { return m_maxRequests; }
    // 1, 2, 3, ...; never 0, and after a wrap never an id that still has requests in flight.
    uint64_t AllocateFileHandleId();
    // Tests start the ids near the top of the number space to reach the wrap.
    void SetLastFileHandleIdForTesting(uint64_t id);
    // Waits while every slot is in use. On a thread telling one of this context's tasks, whose own
    // requests' slots are freed only once it returns, or on one of its processors, which completes
    // nothing while it waits, the wait is refused at once with a text when no other thread can free a
    // slot (see WaitForSlot).
    void ReadAsync(IFileHandle* handle, uint64_t fileId, void* buffer, uint64_t size, uint64_t offset,
                   const boost::shared_ptr<io_async_task_t>& task);
    void WriteAsync(IFileHandle* handle, uint64_t fileId, const void* buffer, uint64_t size, uint64_t offset,
                    const boost::shared_ptr<io_async_task_t>& task);
    void PrepareForWrite(IFileHandle* handle, uint64_t offset, uint64_t length);
    // One step of a request processor: an EAsyncRequestWaitStatus value.
    int WaitAndProcess(uint32_t timeoutMs);
    void TerminateFileRequests(uint64_t fileId);
    // Refused (CheckMayWaitHere) on a thread that is telling one of this context's tasks: that thread
    // may be the one to tell the very requests waited for.
    void WaitFileRequests(uint64_t fileId);
    // Throws when the calling thread may not wait for requests of this context (IsTellingHere).
    void CheckMayWaitHere() const;
    void DetachFileRequests(uint64_t fileId);
    void Close();
    void TerminateAll();
    // Whether the calling thread is telling a task of this context now, or letting it go (a processor
    // completing a request, a termination telling what it ended): the last reference to a file's
    // handle may drop in such a task, and the handle's end must not wait for requests there.
    bool IsTellingHere() const;
    // The same for any context: whether the calling thread tells or lets go of a task of one now.
    static bool IsTellingAnyHere() noexcept;

    // The request processors of the context (the threads that run WaitAndProcess), on which a task
    // that waits for a slot counts, are counted from before their threads start (AddProcessor) to the
    // end of their loops: the processor_scope_t that marks the thread as one for the loop takes its
    // count back as it ends, RemoveProcessor for a thread that never started.
    void AddProcessor();
    void RemoveProcessor();
    class processor_scope_t {
    public:
        explicit processor_scope_t(CAsyncIoContext& context) noexcept;
        ~processor_scope_t();
        processor_scope_t(const processor_scope_t&) = delete;
        processor_scope_t& operator=(const processor_scope_t&) = delete;

    private:
        CAsyncIoContext& m_context;
        const CAsyncIoContext* const m_outer;
    };

private:
    using lock_t = boost::unique_lock<boost::mutex>;

    // Under the lock, while every slot is in use: waits until one is free or the context is no longer
    // open; inside a task of this context or on its processor, refused once no other thread can free
    // one.
    void WaitForSlot(lock_t& lock);
    // Under the lock: whether a thread other than the waiting tellers of WaitForSlot may free a slot.
    bool MayFreeASlotElsewhere() const;

    void Submit(SAsyncIoRequest::EOpCode opcode, uint64_t serial, IFileHandle* handle, uint64_t fileId,
                std::variant<void*, const void*> buffer, uint64_t size, uint64_t offset,
                const boost::shared_ptr<io_async_task_t>& task);
    // The engine's read or write of a request; with or without the lock (see Submit).
    void SubmitToEngine(SAsyncIoRequest::EOpCode opcode, IFileHandle* handle, uint32_t index,
                        const std::variant<void*, const void*>& buffer, uint64_t size, uint64_t offset);
    // Completed while the context is open or still has requests; otherwise Closed or Terminated.
    int CheckOpen();
    int WaitEvents(std::vector<SAsyncIoRequestResult>& results, uint32_t timeoutMs);
    void CompleteRequest(lock_t& lock, SAsyncIoRequest& request, SAsyncIoRequestResult result);
    bool RestartRequest(lock_t& lock, SAsyncIoRequest& request, uint32_t maxRetries, uint64_t delayMs);
    static void InvokeCallback(const boost::shared_ptr<io_async_task_t>& task,
                               const SAsyncIoRequestResult& result);
    // A request's result once it was terminated; it allocates nothing, so that no termination fails
    // between marking requests and telling them.
    SAsyncIoRequestResult TerminatedResult(uint32_t index) const;
    void TerminateEngine();
    // Under the lock. Its caller wakes the callers waiting for a slot (slotFreed).
    void ReleaseRequest(SAsyncIoRequest& request);
    void PushResults(std::vector<SAsyncIoRequestResult>& results);
    uint64_t Identity() const { return reinterpret_cast<uint64_t>(this); }

    const uint32_t m_maxRequests;
    uint64_t m_lastFileHandleId = 0;
    SAsyncIoRequestPool m_pool;
    synch::TSyncQueue<SAsyncIoRequestResult> m_results;
    std::unique_ptr<IAsyncEngine> m_engine;
    // What every terminated request is told (tasks only read it); made once, with the context.
    const boost::shared_ptr<exc::exc_base_t> m_terminated;
    EState m_state = StateOpen;
    bool m_idOverflowed = false;
    // When the kernel began refusing submissions for now (EAGAIN), on the bound's clock; empty once
    // it has taken one since. Guarded by m_mutex.
    std::optional<uint64_t> m_refusingSince;
    // The processors counted (AddProcessor), and the threads telling tasks of this context that wait in
    // WaitForSlot, with how many of them are processors and how many requests they deliver. Guarded
    // by m_mutex.
    uint32_t m_processors = 0;
    uint32_t m_waitingTellers = 0;
    uint32_t m_waitingProcessors = 0;
    uint64_t m_waitingDeliveries = 0;
    std::atomic<uint64_t> m_serialCounter{1};
    // Left unmarked, as the context's own: held over its bookkeeping, over the engine calls named
    // above (whose submissions under way run without it) and in its condition waits, which let it go.
    // Tasks run without it, and every wait of the context checks the caller's marked locks.
    boost::mutex m_mutex;
    boost::condition_variable m_slotFreed;
    boost::condition_variable m_fileRequestsDone;
};

}  // namespace io::async
