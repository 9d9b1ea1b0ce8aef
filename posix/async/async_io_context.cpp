#include "posix/async/async_io_context.h"

#include <algorithm>
#include <boost/chrono/duration.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/exception_info.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "posix/async/invalid_enum.h"
#include "posix/files/aio_again_backoff.h"
#include "posix/files/file_layer_options.h"
#include "posix/files/file_perf_events.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/timing.h"

namespace io::async {

namespace {

constexpr int kEventReadAsync = 9984;
constexpr int kEventWriteAsync = 9985;
constexpr int kEventSubmit = 10000;
constexpr int kEventSubmitted = 10001;
constexpr int kEventCompleteBegin = 10002;
constexpr int kEventCompleteEnd = 10003;
constexpr int kEventRestart = 10016;
constexpr int kEventTerminate = 10017;

void Event(int id, std::initializer_list<posix::SPerfEventArg> args) {
    if (posix::IsPerfEventEnabled(id)) posix::PerfEvent(id, args);
}

// Marks the calling thread as telling the task of one request of a context, for as long as the
// object lives. The marks of a thread link from the innermost outwards (a task may set off the telling
// of another context's tasks); they live on the thread's stack, so marking allocates nothing.
class telling_scope_t {
public:
    telling_scope_t(const CAsyncIoContext* context, const SAsyncIoRequest& request) noexcept;
    ~telling_scope_t();
    telling_scope_t(const telling_scope_t&) = delete;
    telling_scope_t& operator=(const telling_scope_t&) = delete;

    static bool Marks(const CAsyncIoContext* context) noexcept;
    // Under the context's lock: how many of its requests the calling thread is still delivering
    // (their slots stay in use until its tellings return).
    static uint32_t Deliveries(const CAsyncIoContext* context) noexcept;

private:
    const CAsyncIoContext* const m_context;
    const SAsyncIoRequest& m_request;
    const uint64_t m_serial;
    const telling_scope_t* const m_outer;
};

constinit thread_local const telling_scope_t* t_innermostTelling = nullptr;
// The context whose request processor runs on this thread (CAsyncIoContext::processor_scope_t).
constinit thread_local const CAsyncIoContext* t_processorOf = nullptr;

telling_scope_t::telling_scope_t(const CAsyncIoContext* context, const SAsyncIoRequest& request) noexcept
    : m_context(context), m_request(request), m_serial(request.serial), m_outer(t_innermostTelling) {
    t_innermostTelling = this;
}

telling_scope_t::~telling_scope_t() {
    t_innermostTelling = m_outer;
}

bool telling_scope_t::Marks(const CAsyncIoContext* context) noexcept {
    for (const telling_scope_t* scope = t_innermostTelling; scope != nullptr; scope = scope->m_outer)
        if (scope->m_context == context) return true;
    return false;
}

uint32_t telling_scope_t::Deliveries(const CAsyncIoContext* context) noexcept {
    uint32_t count = 0;
    for (const telling_scope_t* scope = t_innermostTelling; scope != nullptr; scope = scope->m_outer)
        if (scope->m_context == context && scope->m_request.delivering &&
            scope->m_request.serial == scope->m_serial)
            ++count;
    return count;
}

// What the caller hears when its request's file was terminated while the kernel refused the request
// for now: the last refusal, and the termination that ended the tries.
std::exception_ptr TerminatedWhileRefused(const std::exception_ptr& refusal) {
    boost::shared_ptr<exc::exc_base_t> failure;
    try {
        std::rethrow_exception(refusal);
    } catch (const std::exception& e) {
        failure = exc::ToExcBase(e);
    } catch (...) {
        return refusal;
    }
    failure->AddMessage("Asynchronous request operation has been terminated.");
    try {
        failure->Throw();
    } catch (...) {
        return std::current_exception();
    }
    return refusal;
}

uint32_t CheckedMaxRequests(uint32_t maxRequests) {
    if (maxRequests == 0)
        throw exc::COrselInternalError("Can not create CAsyncIoContext with zero max requests count.");
    return maxRequests;
}

}  // namespace

SAsyncIoRequestPool::SAsyncIoRequestPool(uint32_t maxRequests) : requests(maxRequests) {
    fileRequestCounts.reserve(maxRequests);
    for (uint32_t i = 0; i < maxRequests; ++i) {
        requests[i].index = i;
        AppendFree(requests[i]);
    }
}

void SAsyncIoRequestPool::AppendFree(SAsyncIoRequest& request) {
    request.free = true;
    request.next = nullptr;
    request.previous = freeTail;
    if (freeTail)
        freeTail->next = &request;
    else
        freeHead = &request;
    freeTail = &request;
}

SAsyncIoRequest* SAsyncIoRequestPool::Allocate() {
    SAsyncIoRequest* request = freeHead;
    if (!request) return nullptr;
    freeHead = request->next;
    if (freeHead)
        freeHead->previous = nullptr;
    else
        freeTail = nullptr;
    request->next = request->previous = nullptr;
    request->free = false;
    ++inUse;
    return request;
}

void SAsyncIoRequestPool::Release(uint32_t index) {
    if (index >= requests.size() || requests[index].free) return;
    SAsyncIoRequest& request = requests[index];
    const auto count = fileRequestCounts.find(request.fileId);
    if (count != fileRequestCounts.end() && --count->second == 0) fileRequestCounts.erase(count);
    request.opcode = SAsyncIoRequest::None;
    request.serial = 0;
    request.fileHandle = nullptr;
    request.fileId = 0;
    request.buffer = static_cast<void*>(nullptr);
    request.size = 0;
    request.offset = 0;
    request.task.reset();
    request.retryCount = 0;
    request.terminated = false;
    request.delivering = false;
    request.submitting = false;
    AppendFree(request);
    --inUse;
}

SAsyncIoRequest& SAsyncIoRequestPool::Get(uint32_t index) {
    if (index >= requests.size() || requests[index].free)
        throw exc::COrselInternalError("Bad async requestId = %1", index);
    return requests[index];
}

void SAsyncIoRequestPool::ForgetFileId(uint64_t fileId) {
    for (SAsyncIoRequest& request : requests)
        if (!request.free && request.fileId == fileId) request.fileId = 0;
    fileRequestCounts.erase(fileId);
}

CAsyncIoContext::CAsyncIoContext(uint32_t maxRequests, std::unique_ptr<IAsyncEngine> engine)
    : m_maxRequests(CheckedMaxRequests(maxRequests)),
      m_pool(maxRequests),
      m_results(maxRequests),
      m_engine(std::move(engine)),
      m_terminated(
          boost::make_shared<exc::runtime_exc_t>("Asynchronous request operation has been terminated.")) {
    if (!m_engine) throw exc::COrselInternalError("Can not create CAsyncIoContext without an engine.");
}

CAsyncIoContext::~CAsyncIoContext() {
    try {
        TerminateAll();
    } catch (const std::exception& e) {
        logging::default_section.Error("CAsyncIoContext destruction has failed.", e);
    }
}

uint64_t CAsyncIoContext::AllocateFileHandleId() {
    const lock_t lock(m_mutex);
    auto next = [this] {
        const uint64_t previous = m_lastFileHandleId++;
        if (previous == std::numeric_limits<uint64_t>::max()) {
            if (!m_idOverflowed)
                logging::default_section.Warning("CAsyncIoContext got file handle id overflow.");
            m_idOverflowed = true;
            ++m_lastFileHandleId;
        }
        return m_lastFileHandleId;
    };
    uint64_t id = next();
    // After a wrap, ids still in flight are skipped; at most maxRequests of them can be.
    while (m_idOverflowed && m_pool.fileRequestCounts.count(id) != 0)
        id = next();
    return id;
}

void CAsyncIoContext::SetLastFileHandleIdForTesting(uint64_t id) {
    const lock_t lock(m_mutex);
    m_lastFileHandleId = id;
}

void CAsyncIoContext::ReadAsync(IFileHandle* handle, uint64_t fileId, void* buffer, uint64_t size,
                                uint64_t offset, const boost::shared_ptr<io_async_task_t>& task) {
    try {
        const uint64_t serial = m_serialCounter++;
        Event(kEventReadAsync, {Identity(), serial, fileId, size});
        Submit(SAsyncIoRequest::Read, serial, handle, fileId, buffer, size, offset, task);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("CAsyncIoContext ReadAsync has failed.", e);
    }
}

void CAsyncIoContext::WriteAsync(IFileHandle* handle, uint64_t fileId, const void* buffer, uint64_t size,
                                 uint64_t offset, const boost::shared_ptr<io_async_task_t>& task) {
    try {
        const uint64_t serial = m_serialCounter++;
        Event(kEventWriteAsync, {Identity(), serial, fileId, size});
        Submit(SAsyncIoRequest::Write, serial, handle, fileId, buffer, size, offset, task);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("CAsyncIoContext WriteAsync has failed.", e);
    }
}

void CAsyncIoContext::PrepareForWrite(IFileHandle* handle, uint64_t offset, uint64_t length) {
    m_engine->PrepareForWrite(handle, offset, length);
}

void CAsyncIoContext::Submit(SAsyncIoRequest::EOpCode opcode, uint64_t serial, IFileHandle* handle,
                             uint64_t fileId, std::variant<void*, const void*> buffer, uint64_t size,
                             uint64_t offset, const boost::shared_ptr<io_async_task_t>& task) {
    // Every submission may find the slots taken and wait for one, which only a completion frees: checked
    // on each, not only on one that finds them taken.
    synch::CheckNoLockHeld("a free request slot of an asynchronous I/O context");
    lock_t lock(m_mutex);
    // A caller that waits for a slot may be waiting behind submissions the kernel refuses for now: if
    // it is refused in turn, that wait counts towards its bound.
    std::optional<uint64_t> waitingSince;
    if (m_pool.inUse == m_maxRequests && m_state == StateOpen) {
        waitingSince = posix::aio_again_backoff_t::Now();
        WaitForSlot(lock);
    }
    Event(kEventSubmit, {Identity(), serial, m_pool.inUse});
    if (m_state != StateOpen) throw exc::COrselInternalError("CAsyncIoContext was closed for new requests.");
    // The file's count first: its entry may be the one allocation here, and a failed one takes no slot.
    uint64_t& fileCount = m_pool.fileRequestCounts[fileId];
    SAsyncIoRequest* request = m_pool.Allocate();
    if (!request) {
        if (fileCount == 0) m_pool.fileRequestCounts.erase(fileId);
        throw exc::COrselInternalError("Failed to create SAsyncIoRequest in pool.");
    }
    request->serial = serial;
    request->opcode = opcode;
    request->fileHandle = handle;
    request->fileId = fileId;
    request->buffer = buffer;
    request->size = size;
    request->offset = offset;
    request->task = task;
    request->retryCount = 0;
    request->terminated = false;
    request->submitting = true;
    ++fileCount;
    SAsyncIoRequest& slot = m_pool.Get(request->index);
    // The system call runs without the lock, so that the processors complete other requests
    // meanwhile; the slot is this caller's until the engine has it (see SAsyncIoRequest::submitting).
    lock.unlock();
    std::exception_ptr refusal;
    bool interrupted = false;
    // Whether the request is still this caller's, after a refusal; the first look also fixes since
    // when refusals have held it back.
    enum class fate_t { ours, toldElsewhere, terminated };
    std::optional<uint64_t> since;
    auto look = [&](uint64_t now) {
        const lock_t looking(m_mutex);
        // A termination of everything meanwhile has told the request.
        if (slot.free || slot.serial != serial || slot.delivering) return fate_t::toldElsewhere;
        if (slot.terminated) return fate_t::terminated;
        if (!since) {
            if (!m_refusingSince) m_refusingSince = now;
            since = waitingSince ? std::max(*waitingSince, *m_refusingSince) : now;
        }
        return fate_t::ours;
    };
    try {
        posix::aio_again_backoff_t backoff;
        for (;;) {
            refusal = nullptr;
            bool again = false;
            try {
                SubmitToEngine(opcode, handle, slot.index, buffer, size, offset);
                Event(kEventSubmitted, {Identity(), serial});
            } catch (const posix::errno_exc_t& e) {
                refusal = std::current_exception();
                again = e.GetErrno() == EAGAIN;
            } catch (const std::exception&) {
                refusal = std::current_exception();
            }
            if (!again) break;
            // The kernel refused for now: the same request is tried again after a pause, for a while,
            // unless its file is terminated meanwhile (then no later try may reach the kernel).
            const uint64_t refusedAt = posix::aio_again_backoff_t::Now();
            fate_t fate = look(refusedAt);
            if (fate == fate_t::ours) {
                const int32_t pause = backoff.NextPause(*since, refusedAt);
                if (pause < 0) {
                    refusal = std::make_exception_ptr(posix::KernelRefusedForWantOfResources());
                    break;
                }
                synch::Sleep(pause);
                fate = look(posix::aio_again_backoff_t::Now());
            }
            if (fate == fate_t::toldElsewhere) return;
            if (fate == fate_t::terminated) {
                refusal = TerminatedWhileRefused(refusal);
                break;
            }
        }
    } catch (...) {
        // The caller's thread was interrupted in a pause: the request never went, and the caller
        // hears of it as of a refusal.
        refusal = std::current_exception();
        interrupted = true;
    }
    lock.lock();
    // A processor may have completed, released and even reused the slot meanwhile, or be telling its
    // task now, or a termination of everything has told it (the engine's end waits for a submission
    // under way and refuses one that comes after it, so the kernel no longer had the buffer then):
    // either way the request is someone else's to finish.
    if (slot.free || slot.serial != serial || slot.delivering) {
        // The kernel completed it before this caller was back: the submission has ended all the
        // same, and a task waiting for a slot no longer counts on this caller to free one.
        if (!slot.free && slot.serial == serial && slot.submitting) {
            slot.submitting = false;
            if (m_waitingTellers != 0) m_slotFreed.notify_all();
        }
        if (interrupted) std::rethrow_exception(refusal);
        return;
    }
    slot.submitting = false;
    // The kernel has it now: a task waiting for a slot looks again at who may free one.
    if (m_waitingTellers != 0) m_slotFreed.notify_all();
    if (refusal) {
        // The kernel never had it: its caller hears of it, its task does not.
        ReleaseRequest(slot);
        m_slotFreed.notify_all();
        std::rethrow_exception(refusal);
    }
    // The kernel takes requests again: a later refusal holds requests back from then on.
    m_refusingSince.reset();
}

void CAsyncIoContext::WaitForSlot(lock_t& lock) {
    synch::CheckNoLockHeld("a free request slot of an asynchronous I/O context");
    const uint32_t deliveries = telling_scope_t::Deliveries(this);
    // A processor holds no slot once its telling has freed it (the task's drop may submit), but it
    // completes nothing while it waits either.
    const bool processor = t_processorOf == this;
    if (deliveries == 0 && !processor) {
        while (m_pool.inUse == m_maxRequests && m_state == StateOpen)
            m_slotFreed.wait(lock);
        return;
    }
    // Inside a task of this context: the slots of the requests this thread delivers are freed only
    // once its tellings return, and as a processor it completes nothing meanwhile. It waits while
    // another thread may free a slot, and is refused once none can (the only processor, or every
    // thread that could waiting in such a task too), rather than waiting for good.
    struct waiting_t {
        CAsyncIoContext& context;
        uint32_t deliveries;
        bool processor;
        waiting_t(CAsyncIoContext& owner, uint32_t held, bool isProcessor)
            : context(owner), deliveries(held), processor(isProcessor) {
            ++context.m_waitingTellers;
            context.m_waitingDeliveries += deliveries;
            if (processor) ++context.m_waitingProcessors;
            // The others waiting inside tasks look again: this thread frees nothing until it has a slot.
            context.m_slotFreed.notify_all();
        }
        ~waiting_t() {
            --context.m_waitingTellers;
            context.m_waitingDeliveries -= deliveries;
            if (processor) --context.m_waitingProcessors;
        }
    };
    const waiting_t waiting(*this, deliveries, processor);
    while (m_pool.inUse == m_maxRequests && m_state == StateOpen) {
        if (!MayFreeASlotElsewhere())
            throw exc::COrselInternalError(
                "CAsyncIoContext: Failed to submit a request: every request slot is in use, and the calling "
                "thread is telling a task of the same context, while no other thread can free a slot.");
        m_slotFreed.wait(lock);
    }
}

bool CAsyncIoContext::MayFreeASlotElsewhere() const {
    uint64_t delivering = 0;
    for (const SAsyncIoRequest& request : m_pool.requests) {
        if (request.free) continue;
        // Its caller ends the submission by itself: the slot goes to the kernel or is freed.
        if (request.submitting) return true;
        if (request.delivering) ++delivering;
    }
    // A telling of another thread that does not wait for a slot returns and frees its request's.
    if (delivering > m_waitingDeliveries) return true;
    // The kernel still holds requests that a processor that does not wait completes. Those whose
    // completions are queued already wait for a processor to come back from the engine, which only a
    // further completion brings about.
    const uint64_t rest = m_pool.inUse - delivering;
    const uint64_t inKernel = rest - std::min<uint64_t>(rest, m_results.Size());
    return inKernel != 0 && m_processors > m_waitingProcessors;
}

void CAsyncIoContext::AddProcessor() {
    const lock_t lock(m_mutex);
    ++m_processors;
}

void CAsyncIoContext::RemoveProcessor() {
    const lock_t lock(m_mutex);
    --m_processors;
    // A task waiting for a slot may have counted on this processor.
    m_slotFreed.notify_all();
}

CAsyncIoContext::processor_scope_t::processor_scope_t(CAsyncIoContext& context) noexcept
    : m_context(context), m_outer(t_processorOf) {
    t_processorOf = &m_context;
}

CAsyncIoContext::processor_scope_t::~processor_scope_t() {
    t_processorOf = m_outer;
    m_context.RemoveProcessor();
}

SAsyncIoRequestResult CAsyncIoContext::TerminatedResult(uint32_t index) const {
    return SAsyncIoRequestResult::Unsuccessful(index, SAsyncIoRequestResult::Failed, m_terminated);
}

void CAsyncIoContext::SubmitToEngine(SAsyncIoRequest::EOpCode opcode, IFileHandle* handle, uint32_t index,
                                     const std::variant<void*, const void*>& buffer, uint64_t size,
                                     uint64_t offset) {
    switch (opcode) {
        case SAsyncIoRequest::Read: {
            void* writable = nullptr;
            try {
                writable = std::get<void*>(buffer);
            } catch (const std::exception& e) {
                exc::RethrowWithTrace("SAsyncIoRequest: cannot get non-const buffer", e);
            }
            m_engine->ReadAsync(handle, index, writable, size, offset);
            break;
        }
        case SAsyncIoRequest::Write: {
            const void* readOnly = nullptr;
            try {
                readOnly = std::get<const void*>(buffer);
            } catch (const std::exception& e) {
                exc::RethrowWithTrace("SAsyncIoRequest: cannot get const buffer", e);
            }
            m_engine->WriteAsync(handle, index, readOnly, size, offset);
            break;
        }
        default:
            ThrowInvalidEnum(opcode);
    }
}

int CAsyncIoContext::WaitAndProcess(uint32_t timeoutMs) {
    try {
        // Completions already taken from the engine come first, oldest first.
        std::optional<SAsyncIoRequestResult> result = m_results.TakeFront(boost::chrono::steady_clock::now());
        if (!result) {
            // An idle processor waits in the engine itself, not on a condition of ours: the next
            // completion wakes it there, so a submission has no thread of ours to wake, and the end
            // of the engine (Close once idle, TerminateAll) wakes it as well.
            int status = CheckOpen();
            if (status != Completed) return status;
            std::vector<SAsyncIoRequestResult> results;
            results.reserve(m_maxRequests);
            status = WaitEvents(results, timeoutMs);
            if (status != Completed) {
                if (!results.empty())
                    throw exc::COrselInternalError(
                        "The engine returned some events with an unsuccessful wait status.");
                return status;
            }
            if (results.empty())
                throw exc::COrselInternalError(
                    "The engine did not return events with a successful wait status.");
            if (m_maxRequests - m_results.Size() < results.size())
                throw exc::COrselInternalError("The engine returned too many requests.");
            result = std::move(results.front());
            PushResults(results);
        }
        lock_t lock(m_mutex);
        if (m_state == StateTerminated) return Terminated;
        CompleteRequest(lock, m_pool.Get(result->requestIndex), std::move(*result));
        return Completed;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("AsyncIoContext failed to wait and to process request.", e);
    }
}

void CAsyncIoContext::PushResults(std::vector<SAsyncIoRequestResult>& results) {
    for (size_t i = 1; i < results.size(); ++i) {
        try {
            m_results.Put(std::move(results[i]));
        } catch (const std::exception&) {
            // Cancelled by a termination meanwhile, which told every task already.
            const lock_t lock(m_mutex);
            if (m_state != StateTerminated) throw;
            return;
        }
    }
}

int CAsyncIoContext::CheckOpen() {
    const lock_t lock(m_mutex);
    if (m_pool.inUse != 0) return Completed;
    if (m_state == StateClosed) return Closed;
    if (m_state == StateTerminated) return Terminated;
    return Completed;
}

int CAsyncIoContext::WaitEvents(std::vector<SAsyncIoRequestResult>& results, uint32_t timeoutMs) {
    const int status = m_engine->GetEvents(results, timeoutMs);
    switch (status) {
        case Completed:
        case Timeout:
        case Interrupted:
            return status;
        case Terminated: {
            lock_t lock(m_mutex);
            if (m_state == StateClosed) return Closed;
            if (m_state == StateOpen) {
                logging::default_section.Warning("AsyncIoContext engine was unexpectedly terminated.");
                lock.unlock();
                TerminateAll();
            }
            results.clear();
            return Terminated;
        }
        default:
            ThrowInvalidEnum(static_cast<EAsyncRequestWaitStatus>(status));
    }
}

void CAsyncIoContext::CompleteRequest(lock_t& lock, SAsyncIoRequest& request, SAsyncIoRequestResult result) {
    Event(kEventCompleteBegin, {Identity(), request.serial});
    if (request.terminated) result = TerminatedResult(request.index);
    // A terminated request is delivered, never restarted.
    const bool mayRestart = !request.terminated && m_state != StateTerminated;
    if (result.status == SAsyncIoRequestResult::Aborted && mayRestart) {
        logging::default_section.Warning("Asynchronous request operation was aborted. Trying to restart.");
        if (RestartRequest(lock, request, posix::GetFileLayerOptions().asyncIoRetryCount, 0)) return;
    } else if (result.status == SAsyncIoRequestResult::Failed && mayRestart) {
        const SRetryDecision decision = m_engine->QueryRetry(result);
        if (decision.retry) {
            logging::default_section.WarningFmt(
                "Asynchronous request failed and should be retried after {} ms", decision.delayMs);
            if (RestartRequest(lock, request, decision.maxRetries, decision.delayMs)) return;
        }
    }
    boost::shared_ptr<io_async_task_t> task = std::move(request.task);
    request.task.reset();
    request.delivering = true;
    // From the telling to the drop of the task, whose last reference, and with it that of a file's
    // handle, may go there.
    const telling_scope_t telling(this, request);
    lock.unlock();
    InvokeCallback(task, result);
    lock.lock();
    const uint64_t serial = request.serial;
    ReleaseRequest(request);
    Event(kEventCompleteEnd,
          {Identity(), serial, int32_t{result.status == SAsyncIoRequestResult::Success ? 1 : 0}});
    lock.unlock();
    // A caller waiting for a slot is woken without the lock, so that it does not run into it.
    m_slotFreed.notify_all();
    task.reset();
    lock.lock();
}

bool CAsyncIoContext::RestartRequest(lock_t& lock, SAsyncIoRequest& request, uint32_t maxRetries,
                                     uint64_t delayMs) {
    try {
        if (request.retryCount >= maxRetries) throw exc::COrselInternalError("Maximum retry count reached");
        Event(kEventRestart, {Identity(), request.serial});
        if (delayMs != 0) {
            lock.unlock();
            synch::Sleep(
                static_cast<int32_t>(std::min<uint64_t>(delayMs, std::numeric_limits<int32_t>::max())));
            lock.lock();
            // Everything was terminated meanwhile, this request included: it has been told.
            if (m_state == StateTerminated) return true;
        }
        ++request.retryCount;
        SubmitToEngine(request.opcode, request.fileHandle, request.index, request.buffer, request.size,
                       request.offset);
        Event(kEventSubmitted, {Identity(), request.serial});
        m_refusingSince.reset();
        return true;
    } catch (const std::exception& e) {
        logging::default_section.Error("AsyncIoContext failed to restart request.", e);
        return false;
    }
}

void CAsyncIoContext::InvokeCallback(const boost::shared_ptr<io_async_task_t>& task,
                                     const SAsyncIoRequestResult& result) {
    if (!task) return;
    try {
        switch (result.status) {
            case SAsyncIoRequestResult::Success:
                task->Complete(result.GetBytes());
                break;
            case SAsyncIoRequestResult::Failed:
            case SAsyncIoRequestResult::Aborted:
                task->Failed(*result.GetError());
                break;
            default:
                ThrowInvalidEnum(result.status);
        }
    } catch (const std::exception& e) {
        logging::default_section.Error("AsyncIoContext failed to process callback.", e);
    }
}

void CAsyncIoContext::ReleaseRequest(SAsyncIoRequest& request) {
    const uint64_t fileId = request.fileId;
    m_pool.Release(request.index);
    if (m_pool.fileRequestCounts.count(fileId) == 0) m_fileRequestsDone.notify_all();
    if (m_state == StateClosed && m_pool.inUse == 0) TerminateEngine();
}

void CAsyncIoContext::TerminateEngine() {
    try {
        m_engine->Terminate();
    } catch (const std::exception& e) {
        logging::default_section.Error("AsyncIoContext failed to terminate engine.", e);
    }
}

void CAsyncIoContext::TerminateFileRequests(uint64_t fileId) {
    lock_t lock(m_mutex);
    uint64_t count = 0;
    for (uint32_t index = 0; index < m_maxRequests; ++index) {
        // A termination of everything meanwhile has told the rest.
        if (m_state == StateTerminated) break;
        SAsyncIoRequest& request = m_pool.requests[index];
        // A request a processor is delivering is told by that processor.
        if (request.free || request.fileId != fileId || request.terminated || request.delivering) continue;
        request.terminated = true;
        ++count;
        Event(kEventTerminate, {Identity(), request.serial});
        // A request still being handed to the engine may not be in the kernel yet: its completion
        // (or the refusal its caller gets) ends it.
        if (request.submitting) continue;
        bool cancelled = false;
        try {
            cancelled = m_engine->Cancel(index);
        } catch (const std::exception& e) {
            logging::default_section.Error("AsyncIoContext engine failed to terminate request.", e);
        }
        // A cancelled request produces no completion of its own, and the processors may all be
        // waiting in the engine for one: it is told here. A request the kernel still holds
        // completes later and is delivered then.
        if (cancelled) CompleteRequest(lock, request, TerminatedResult(index));
    }
    if (count > 0)
        logging::default_section.WarningFmt(
            "CAsyncIoContext terminated %1 requests during TerminateFileRequests execution.", count);
}

bool CAsyncIoContext::IsTellingHere() const {
    return telling_scope_t::Marks(this);
}

bool CAsyncIoContext::IsTellingAnyHere() noexcept {
    return t_innermostTelling != nullptr;
}

void CAsyncIoContext::CheckMayWaitHere() const {
    if (IsTellingHere())
        throw exc::COrselInternalError(
            "CAsyncIoContext: Failed to wait for the requests of a file: the calling thread is telling a "
            "task of the same context, and the requests waited for may need that thread.");
}

void CAsyncIoContext::WaitFileRequests(uint64_t fileId) {
    CheckMayWaitHere();
    synch::CheckNoLockHeld("the requests in flight of a file");
    lock_t lock(m_mutex);
    while (m_pool.fileRequestCounts.count(fileId) != 0)
        m_fileRequestsDone.wait(lock);
}

void CAsyncIoContext::DetachFileRequests(uint64_t fileId) {
    const lock_t lock(m_mutex);
    m_pool.ForgetFileId(fileId);
    m_fileRequestsDone.notify_all();
}

void CAsyncIoContext::Close() {
    const lock_t lock(m_mutex);
    if (m_state != StateOpen) return;
    m_state = StateClosed;
    m_slotFreed.notify_all();
    if (m_pool.inUse == 0) TerminateEngine();
}

void CAsyncIoContext::TerminateAll() {
    lock_t lock(m_mutex);
    if (m_state == StateTerminated) return;
    m_state = StateTerminated;
    m_slotFreed.notify_all();
    // The engine's end waits for the submissions under way and refuses later ones, and destroying
    // the kernel context waits for the requests it still holds, so no buffer below is in use any more
    // when its task is told, that of a request whose caller is still in ReadAsync included.
    TerminateEngine();
    uint64_t count = 0;
    for (uint32_t index = 0; index < m_maxRequests; ++index) {
        SAsyncIoRequest& request = m_pool.requests[index];
        // A request a processor is delivering is released by that processor.
        if (request.free || request.delivering) continue;
        try {
            m_engine->Cancel(index);
        } catch (const std::exception& e) {
            logging::default_section.Error("AsyncIoContext engine failed to terminate request.", e);
        }
        CompleteRequest(lock, request, TerminatedResult(index));
        ++count;
    }
    m_fileRequestsDone.notify_all();
    // After the tellings, which allocate nothing of ours: a failure of what follows leaves no task
    // untold. A completion queued meanwhile goes with the queue.
    m_results.Cancel(exc::runtime_exc_t("Synchronization queue was cancelled"));
    if (count > 0)
        logging::default_section.WarningFmt(
            "CAsyncIoContext terminated %1 requests during TerminateAll execution.", count);
}

}  // namespace io::async
