#include "fs/hostfs/retryable/retryable_file_async_read_handle.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"
#include "core/format/format_message.h"
#include "fs/hostfs/hostfs_file_async_read_handle.h"
#include "fs/log/fs_log_section.h"
#include "posix/async/multi_file_async_reader.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/timing.h"
#include "threads/synch/worker_thread.h"

namespace fslib::hostfs::retryable {

namespace {

constexpr const char* kHandleClosed = "Hostfs file async read handle was closed";
constexpr const char* kTerminated = "Hostfs retryable async read handle was terminated";
constexpr int32_t kRetryThreadEndWaitMs = 60000;

}  // namespace

reopenable_handle_ptr_t OpenHostAsyncReadHandle(const std::string& path, bool withoutWriteShare,
                                                const async_read_ctx_ptr_t& context) {
    return std::make_unique<CHostfsFileAsyncReadHandle>(path, withoutWriteShare, context);
}

retry_take_deadline_t DefaultRetryTakeDeadline() {
    return [] { return retry_queue_t::clock_t::now() + boost::chrono::seconds(1814400); };
}

// Everything the handle and its retry thread share. The thread's body holds it, so the thread never
// reaches freed memory when the handle goes while it runs; it owns the thread's object, which then
// goes with it on that thread (and detaches, having nobody to join it).
//
// m_mutex guards the inner handle, the generation and every submission; the retry thread holds it
// for one retry at a time, its wait and reopen included. Nothing is told, and no caller's task let
// go, while it is held (a task may hold the last reference to the handle). The queue, the counter
// and the two flags synchronise themselves.
class CRetryableFileAsyncReadHandle::retry_state_t {
public:
    retry_state_t(const std::string& path, bool withoutWriteShare, const async_read_ctx_ptr_t& context,
                  int32_t retryCount, int32_t delayMs, async_handle_opener_t opener,
                  retry_take_deadline_t takeDeadline);
    retry_state_t(const retry_state_t&) = delete;
    retry_state_t& operator=(const retry_state_t&) = delete;

    static void Start(const std::shared_ptr<retry_state_t>& state);

    const std::string& GetPath() const { return m_path; }
    uint32_t GetAlignment();
    void WaitAll();
    void ReadAsync(void* buffer, size_t count, stream_size_t offset, const async_read_task_ptr_t& task);
    // The end of the handle; never throws.
    void End();

private:
    using lock_t = std::unique_lock<std::mutex>;

    void RunRetryThread();
    void RetryLoop();
    // False when the handle began to end meanwhile: the context is then left with the caller.
    bool RetryOne(async_task_context_ptr_t& context);
    // False when the handle began to end before the file was open again: the tries left are not made.
    bool Reopen();
    // The pause before a reopen and between its tries; false when the end cut it short.
    bool Pause();
    // Tells the retry thread that the end has begun: it submits and reopens nothing more, and a
    // pause of it ends at once.
    void BeginEnd();
    void Submit(async_task_context_ptr_t context);
    void Terminate();
    // Terminate, then whatever is still queued is dropped untold.
    void Finish();
    bool OnRetryThread() const;

    const std::string m_path;
    const bool m_withoutWriteShare;
    const int32_t m_retryCount;
    const int32_t m_delayMs;
    const retry_take_deadline_t m_takeDeadline;

    std::mutex m_mutex;
    // Signalled when no failed read waits for a retry any more, and when the handle gives up.
    std::condition_variable m_changed;
    // Successful reopens so far (under m_mutex).
    uint32_t m_generation = 0;
    // Null once the handle gave up (under m_mutex).
    reopenable_handle_ptr_t m_inner;
    std::shared_ptr<retry_queue_t> m_retryQueue;
    // Failed reads queued and not yet taken by the retry thread.
    std::shared_ptr<std::atomic<int32_t>> m_pendingRetries;
    // Set before the queue is stopped: the retry thread submits nothing more, and an empty take ends
    // it.
    std::atomic<bool> m_ending{false};
    // Set before m_ending when the end falls to the retry thread.
    std::atomic<bool> m_endOnRetryThread{false};
    // Set with m_ending: it ends the retry thread's pauses, in which the thread holds m_mutex.
    const boost::shared_ptr<posix::posix_manual_reset_event_t> m_endBegun =
        boost::make_shared<posix::posix_manual_reset_event_t>(false);
    // Set as the thread starts, before the handle is handed out; only read afterwards.
    boost::shared_ptr<synch::thread_t> m_retryThread;
};

CRetryableFileAsyncReadHandle::retry_state_t::retry_state_t(const std::string& path, bool withoutWriteShare,
                                                            const async_read_ctx_ptr_t& context,
                                                            int32_t retryCount, int32_t delayMs,
                                                            async_handle_opener_t opener,
                                                            retry_take_deadline_t takeDeadline)
    : m_path(path),
      m_withoutWriteShare(withoutWriteShare),
      m_retryCount(retryCount),
      m_delayMs(delayMs),
      m_takeDeadline(std::move(takeDeadline)) {
    m_inner = opener(m_path, m_withoutWriteShare, context);
    // Without a bound: failed reads wait here while the caller issues new ones, so more can queue
    // up than the context runs at once, and a completion thread that waited for room would wait
    // for the retry thread, which may itself be waiting for that completion (a reopen waits for the
    // file's reads; the end holds the lock the retry thread needs).
    m_retryQueue = std::make_shared<retry_queue_t>(std::numeric_limits<uint64_t>::max());
    m_pendingRetries = std::make_shared<std::atomic<int32_t>>(0);
    if (m_retryCount < 0) throw exc::COrselInternalError("Retry count must be non-negative");
}

void CRetryableFileAsyncReadHandle::retry_state_t::Start(const std::shared_ptr<retry_state_t>& state) {
    state->m_retryThread = boost::make_shared<synch::thread_t>(
        [held = state]() mutable {
            held->RunRetryThread();
            // Let go before the thread counts as finished, so that an end that waited for it is the
            // one to release the state and join the thread.
            held.reset();
        },
        "Hostfs Callback retry thread");
}

bool CRetryableFileAsyncReadHandle::retry_state_t::OnRetryThread() const {
    return m_retryThread && m_retryThread->IsCurrent();
}

void CRetryableFileAsyncReadHandle::retry_state_t::BeginEnd() {
    m_ending = true;
    try {
        m_endBegun->Set();
    } catch (const std::exception& e) {
        // A pause then runs its course; the end still comes after it.
        fs_section.Error("CRetryableFileAsyncReadHandle termination failed.", e);
    }
}

bool CRetryableFileAsyncReadHandle::retry_state_t::Pause() {
    return !synch::SleepUnlessSet(m_delayMs, m_endBegun) && !m_ending;
}

void CRetryableFileAsyncReadHandle::retry_state_t::End() {
    if (OnRetryThread() || CAsyncTaskCbWrapper::IsTellingOnThisThread() ||
        io::async::IsAsyncIoWorkOnThisThread()) {
        // This thread cannot wait for the retry thread: it is that thread, or the retry thread may be
        // waiting for its work while it holds the lock. A reopen waits for the file's reads, which a
        // request processor of the context delivers (this one may be the only one, or the others
        // may be stuck in ends of their own), or which a termination telling tasks on this thread
        // tells after the one it tells now. The retry thread finishes the end: it submits nothing
        // more, tells what is queued, lets the file go and ends.
        m_endOnRetryThread = true;
        BeginEnd();
        try {
            m_retryQueue->Stop();
        } catch (const std::exception& e) {
            fs_section.Error("CRetryableFileAsyncReadHandle destruction has failed.", e);
        }
        return;
    }
    // Whether or not the retry thread still runs: it retries under the handle's lock and tells
    // callers' tasks, which may need what this thread holds.
    synch::CheckNoLockHeld("the end of a retrying file's retry thread");
    Finish();
    try {
        if (m_retryThread->IsRunning()) m_retryThread->WaitOrThrow(kRetryThreadEndWaitMs);
        m_retryThread->Join();
    } catch (const std::exception& e) {
        fs_section.Error("CRetryableFileAsyncReadHandle destruction has failed.", e);
    }
}

void CRetryableFileAsyncReadHandle::retry_state_t::Finish() {
    try {
        Terminate();
        // Whatever is still queued now came too late for the end: dropped untold.
        m_retryQueue->Cancel(exc::runtime_exc_t("Synchronization queue was cancelled"));
    } catch (const std::exception& e) {
        fs_section.Error("CRetryableFileAsyncReadHandle destruction has failed.", e);
    }
}

uint32_t CRetryableFileAsyncReadHandle::retry_state_t::GetAlignment() {
    const lock_t lock(m_mutex);
    if (!m_inner) throw exc::COrselInternalError(kHandleClosed);
    return m_inner->GetAlignment();
}

void CRetryableFileAsyncReadHandle::retry_state_t::WaitAll() {
    synch::CheckNoLockHeld("the reads in flight of a retrying file");
    lock_t lock(m_mutex);
    while (m_inner) {
        m_inner->WaitAll();
        if (*m_pendingRetries <= 0) return;
        m_changed.wait(lock);
    }
}

void CRetryableFileAsyncReadHandle::retry_state_t::ReadAsync(void* buffer, size_t count, stream_size_t offset,
                                                             const async_read_task_ptr_t& task) {
    const lock_t lock(m_mutex);
    if (!m_inner) throw exc::COrselInternalError(kHandleClosed);
    auto context = std::make_unique<SAsyncTaskContext>();
    context->buffer = buffer;
    context->size = count;
    context->offset = offset;
    context->task = task;
    context->reopenGeneration = m_generation;
    // Without retries the first try is already the last one.
    context->lastTry = m_retryCount == 0;
    Submit(std::move(context));
}

void CRetryableFileAsyncReadHandle::retry_state_t::Submit(async_task_context_ptr_t context) {
    void* const buffer = context->buffer;
    const uint64_t size = context->size;
    const uint64_t offset = context->offset;
    const auto wrapper =
        boost::make_shared<CAsyncTaskCbWrapper>(std::move(context), m_retryQueue, m_pendingRetries);
    try {
        m_inner->ReadAsync(buffer, size, offset, wrapper);
    } catch (const std::exception&) {
        // The read never started: its failure reaches the caller through this exception alone.
        wrapper->Disown();
        throw;
    }
}

void CRetryableFileAsyncReadHandle::retry_state_t::RunRetryThread() {
    try {
        RetryLoop();
    } catch (const std::exception& e) {
        fs_section.Error("CRetryableFileAsyncReadHandle callback retry thread failed.", e);
        Terminate();
    }
    if (m_endOnRetryThread) Finish();
}

void CRetryableFileAsyncReadHandle::retry_state_t::RetryLoop() {
    const exc::runtime_exc_t terminated(kTerminated);
    for (;;) {
        std::optional<async_task_context_ptr_t> taken = m_retryQueue->Take(m_takeDeadline());
        if (!taken) {
            // A quiet spell is no reason to stop: reads may still fail later, and their wrappers
            // count on this thread to take them.
            if (m_ending) return;
            continue;
        }
        // Held past the lock: the caller's task is told and let go only once the lock is released.
        async_task_context_ptr_t context = std::move(*taken);
        const async_read_task_ptr_t task = context->task;
        bool submitted = false;
        std::exception_ptr failure;
        {
            const lock_t lock(m_mutex);
            if (--*m_pendingRetries <= 0) m_changed.notify_all();
            try {
                // Taken once the end had begun: told as the queued ones are.
                submitted = !m_ending && RetryOne(context);
            } catch (const std::exception&) {
                m_inner.reset();
                failure = std::current_exception();
            }
        }
        context.reset();
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                task->Failed(e);
                exc::RethrowWithTrace("Failed to retry async read.", e);
            }
        }
        if (!submitted) task->Failed(terminated);
    }
}

bool CRetryableFileAsyncReadHandle::retry_state_t::RetryOne(async_task_context_ptr_t& context) {
    if (!m_inner) throw exc::COrselInternalError(kHandleClosed);
    ++context->tryCount;
    fs_section.Warning(
        FormatMessage("Hostfs async read retrying callback try %1/%2", context->tryCount, m_retryCount));
    if (context->tryCount >= static_cast<uint32_t>(m_retryCount)) context->lastTry = true;
    // A read issued before the latest reopen failed with the old file: the reopen already done
    // serves it too.
    if (context->reopenGeneration == m_generation && (!Pause() || !Reopen())) return false;
    if (m_ending) return false;
    context->reopenGeneration = m_generation;
    Submit(std::move(context));
    return true;
}

bool CRetryableFileAsyncReadHandle::retry_state_t::Reopen() {
    if (m_retryCount < 0) {
        m_inner.reset();
        const std::string text = "Reopen hostfs file async read handle all tries failed";
        fs_section.Error(exc::CRuntimeExcWithStack(text));
        throw exc::runtime_exc_t(text);
    }
    for (int32_t attempt = 0;; ++attempt) {
        fs_section.Warning(
            FormatMessage("Hostfs async read reopen [%1] try %2/%3", m_path, attempt, m_retryCount));
        try {
            m_inner->Reopen(m_path, m_withoutWriteShare);
            ++m_generation;
            return true;
        } catch (const std::exception& e) {
            if (attempt >= m_retryCount) {
                m_inner.reset();
                exc::RethrowWithTrace("Failed to reopen hostfs file async read handle.", e);
            }
        }
        // The end throws the result of the tries left away: it does not wait for them.
        if (!Pause()) return false;
    }
}

void CRetryableFileAsyncReadHandle::retry_state_t::Terminate() {
    BeginEnd();
    std::vector<async_task_context_ptr_t> queued;
    {
        const lock_t lock(m_mutex);
        try {
            m_inner.reset();
            m_retryQueue->Stop();
            while (auto context = m_retryQueue->Take(retry_queue_t::clock_t::now()))
                queued.push_back(std::move(*context));
        } catch (const std::exception& e) {
            fs_section.Error("CRetryableFileAsyncReadHandle termination failed.", e);
            m_inner.reset();
        }
    }
    m_changed.notify_all();
    const exc::runtime_exc_t terminated(kTerminated);
    for (async_task_context_ptr_t& context : queued) {
        try {
            context->task->Failed(terminated);
        } catch (const std::exception& e) {
            fs_section.Error("CRetryableFileAsyncReadHandle termination failed.", e);
        }
        context.reset();
    }
}

CRetryableFileAsyncReadHandle::CRetryableFileAsyncReadHandle(const std::string& path, bool withoutWriteShare,
                                                             const async_read_ctx_ptr_t& context,
                                                             int32_t retryCount, int32_t delayMs,
                                                             async_handle_opener_t opener,
                                                             retry_take_deadline_t takeDeadline)
    : m_state(std::make_shared<retry_state_t>(path, withoutWriteShare, context, retryCount, delayMs,
                                              std::move(opener), std::move(takeDeadline))) {
    retry_state_t::Start(m_state);
}

CRetryableFileAsyncReadHandle::~CRetryableFileAsyncReadHandle() {
    m_state->End();
}

std::string CRetryableFileAsyncReadHandle::GetPath() {
    return m_state->GetPath();
}

uint32_t CRetryableFileAsyncReadHandle::GetAlignment() {
    return m_state->GetAlignment();
}

void CRetryableFileAsyncReadHandle::WaitAll() {
    m_state->WaitAll();
}

void CRetryableFileAsyncReadHandle::ReadAsync(void* buffer, size_t count, stream_size_t offset,
                                              const async_read_task_ptr_t& task) {
    m_state->ReadAsync(buffer, count, offset, task);
}

}  // namespace fslib::hostfs::retryable
