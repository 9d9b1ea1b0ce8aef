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
#include "threads/synch/stack_lock.h"
#include "threads/synch/timing.h"
#include "threads/synch/worker_thread.h"

namespace fslib::hostfs::retryable {

namespace {

constexpr const char* kHandleClosed = "Hostfs file async read handle was closed";
constexpr const char* kTerminated = "Hostfs retryable async read handle was terminated";
constexpr const char* kReopening =
    "Hostfs retryable async read handle is reopening its file, which waits for the reads this thread "
    "tells: it cannot wait for the reopen";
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
// m_mutex guards the handle's state only: which inner handle, the generation, the retry under way
// and the calls of the inner handle made meanwhile. It is held over no call of the inner handle and
// no wait: a caller takes a reference to the inner handle under it and calls without it; the retry
// thread marks its retry under it, pauses, waits for those calls and reopens without it. Nothing is
// told, no caller's task let go and no inner handle dropped while it is held (a task may hold the
// last reference to the handle; the last reference to an inner handle waits for its reads). The
// queue, the counter and the flags synchronise themselves.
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
    using lock_t = std::unique_lock<synch::stack_mutex_t>;
    using inner_ptr_t = std::shared_ptr<IReopenableAsyncReadHandle>;

    // One call of the inner handle made outside the lock: a reopen waits until none is left. Made
    // under the lock, which it lets go, after any reopen under way; dropped without it (the reference
    // may be the last).
    class use_t {
    public:
        use_t(retry_state_t& state, lock_t& lock);
        ~use_t();
        use_t(const use_t&) = delete;
        use_t& operator=(const use_t&) = delete;

        const inner_ptr_t& Inner() const { return m_inner; }
        uint32_t Generation() const { return m_generation; }

    private:
        retry_state_t& m_state;
        inner_ptr_t m_inner;
        uint32_t m_generation = 0;
    };

    void RunRetryThread();
    void RetryLoop();
    // False when the handle began to end meanwhile: the context is then left with the caller.
    bool RetryOne(async_task_context_ptr_t& context);
    // False when the handle began to end before the file was open again: the tries left are not made.
    bool Reopen(const inner_ptr_t& inner);
    // The pause before a reopen and between its tries; false when the end cut it short.
    bool Pause();
    // Tells the retry thread that the end has begun: it submits and reopens nothing more, and a
    // pause of it ends at once.
    void BeginEnd();
    void Submit(const inner_ptr_t& inner, async_task_context_ptr_t context);
    void Terminate();
    // Terminate, then whatever is still queued is dropped untold.
    void Finish();
    bool OnRetryThread() const;

    const std::string m_path;
    const bool m_withoutWriteShare;
    const int32_t m_retryCount;
    const int32_t m_delayMs;
    const retry_take_deadline_t m_takeDeadline;

    synch::stack_mutex_t m_mutex{"a retrying file's handle"};
    // Signalled when no failed read waits for a retry any more, when a retry or reopen ends, when the
    // last call of the inner handle made outside the lock returns, and when the handle gives up.
    std::condition_variable_any m_changed;
    // Successful reopens so far (under m_mutex).
    uint32_t m_generation = 0;
    // Null once the handle gave up (under m_mutex).
    inner_ptr_t m_inner;
    // The retry thread handles a failed read it took (under m_mutex): WaitAll waits for it.
    bool m_retrying = false;
    // The retry thread pauses before a reopen or reopens (under m_mutex): the inner handle is not
    // called meanwhile, and callers wait for the end of it.
    bool m_reopening = false;
    // Calls of the inner handle under way outside the lock (under m_mutex).
    uint32_t m_uses = 0;
    std::shared_ptr<retry_queue_t> m_retryQueue;
    // Failed reads queued and not yet taken by the retry thread.
    std::shared_ptr<std::atomic<int32_t>> m_pendingRetries;
    // Set before the queue is stopped: the retry thread submits nothing more, and an empty take ends
    // it.
    std::atomic<bool> m_ending{false};
    // Set before m_ending when the end falls to the retry thread.
    std::atomic<bool> m_endOnRetryThread{false};
    // Set with m_ending: it ends the retry thread's pauses.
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

CRetryableFileAsyncReadHandle::retry_state_t::use_t::use_t(retry_state_t& state, lock_t& lock)
    : m_state(state) {
    while (state.m_reopening && state.m_inner) {
        // The reopen waits for the reads this thread tells, or for the work of this thread.
        if (CAsyncTaskCbWrapper::IsTellingOnThisThread() || io::async::IsAsyncIoWorkOnThisThread())
            throw exc::COrselInternalError(kReopening);
        state.m_changed.wait(lock);
    }
    if (!state.m_inner) throw exc::COrselInternalError(kHandleClosed);
    m_inner = state.m_inner;
    m_generation = state.m_generation;
    ++state.m_uses;
    lock.unlock();
}

CRetryableFileAsyncReadHandle::retry_state_t::use_t::~use_t() {
    {
        const lock_t lock(m_state.m_mutex);
        --m_state.m_uses;
    }
    m_state.m_changed.notify_all();
    // After the lock: the handle may have given up meanwhile, and this reference be the last.
    m_inner.reset();
}

uint32_t CRetryableFileAsyncReadHandle::retry_state_t::GetAlignment() {
    synch::CheckNoLockHeld("the reopen of a retrying file");
    lock_t lock(m_mutex);
    const use_t use(*this, lock);
    return use.Inner()->GetAlignment();
}

void CRetryableFileAsyncReadHandle::retry_state_t::WaitAll() {
    synch::CheckNoLockHeld("the reads in flight of a retrying file");
    lock_t lock(m_mutex);
    for (;;) {
        if (!m_inner) return;
        if (m_retrying || m_reopening || *m_pendingRetries > 0) {
            m_changed.wait(lock);
            continue;
        }
        {
            // Neither waits nor refuses: no reopen is under way.
            const use_t use(*this, lock);
            use.Inner()->WaitAll();
        }
        lock.lock();
        if (!m_retrying && *m_pendingRetries <= 0) return;
    }
}

void CRetryableFileAsyncReadHandle::retry_state_t::ReadAsync(void* buffer, size_t count, stream_size_t offset,
                                                             const async_read_task_ptr_t& task) {
    synch::CheckNoLockHeld("the reopen of a retrying file");
    auto context = std::make_unique<SAsyncTaskContext>();
    context->buffer = buffer;
    context->size = count;
    context->offset = offset;
    context->task = task;
    // Without retries the first try is already the last one.
    context->lastTry = m_retryCount == 0;
    // No reopen comes before the submission has returned: the generation stays the read's.
    lock_t lock(m_mutex);
    const use_t use(*this, lock);
    context->reopenGeneration = use.Generation();
    Submit(use.Inner(), std::move(context));
}

void CRetryableFileAsyncReadHandle::retry_state_t::Submit(const inner_ptr_t& inner,
                                                          async_task_context_ptr_t context) {
    void* const buffer = context->buffer;
    const uint64_t size = context->size;
    const uint64_t offset = context->offset;
    const auto wrapper =
        boost::make_shared<CAsyncTaskCbWrapper>(std::move(context), m_retryQueue, m_pendingRetries);
    try {
        inner->ReadAsync(buffer, size, offset, wrapper);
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
        // The caller's task is told and let go only once the retry's marks are cleared.
        async_task_context_ptr_t context = std::move(*taken);
        const async_read_task_ptr_t task = context->task;
        {
            // Together: WaitAll sees the read either waiting or retried.
            const lock_t lock(m_mutex);
            --*m_pendingRetries;
            m_retrying = true;
        }
        bool submitted = false;
        std::exception_ptr failure;
        try {
            // Taken once the end had begun: told as the queued ones are.
            submitted = !m_ending && RetryOne(context);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        inner_ptr_t dropped;
        {
            const lock_t lock(m_mutex);
            m_retrying = false;
            m_reopening = false;
            // The handle gives up.
            if (failure) dropped = std::move(m_inner);
        }
        m_changed.notify_all();
        dropped.reset();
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
    inner_ptr_t inner;
    bool reopen = false;
    {
        const lock_t lock(m_mutex);
        if (!m_inner) throw exc::COrselInternalError(kHandleClosed);
        inner = m_inner;
        // A read issued before the latest reopen failed with the old file: the reopen already done
        // serves it too.
        reopen = context->reopenGeneration == m_generation;
        // Callers wait from the pause on, as they would for the reopen.
        m_reopening = reopen;
    }
    ++context->tryCount;
    fs_section.Warning(
        FormatMessage("Hostfs async read retrying callback try %1/%2", context->tryCount, m_retryCount));
    if (context->tryCount >= static_cast<uint32_t>(m_retryCount)) context->lastTry = true;
    if (reopen) {
        if (!Pause()) return false;
        {
            // The reopen runs alongside no other call of the inner handle.
            synch::CheckNoLockHeld("the calls of a retrying file's inner handle");
            lock_t lock(m_mutex);
            while (m_uses > 0)
                m_changed.wait(lock);
        }
        if (!Reopen(inner)) return false;
    }
    {
        const lock_t lock(m_mutex);
        if (reopen) {
            ++m_generation;
            m_reopening = false;
        }
        context->reopenGeneration = m_generation;
    }
    m_changed.notify_all();
    if (m_ending) return false;
    Submit(inner, std::move(context));
    return true;
}

bool CRetryableFileAsyncReadHandle::retry_state_t::Reopen(const inner_ptr_t& inner) {
    if (m_retryCount < 0) {
        const std::string text = "Reopen hostfs file async read handle all tries failed";
        fs_section.Error(exc::CRuntimeExcWithStack(text));
        throw exc::runtime_exc_t(text);
    }
    for (int32_t attempt = 0;; ++attempt) {
        fs_section.Warning(
            FormatMessage("Hostfs async read reopen [%1] try %2/%3", m_path, attempt, m_retryCount));
        try {
            inner->Reopen(m_path, m_withoutWriteShare);
            return true;
        } catch (const std::exception& e) {
            // The caller gives up, and lets the inner handle go.
            if (attempt >= m_retryCount)
                exc::RethrowWithTrace("Failed to reopen hostfs file async read handle.", e);
        }
        // The end throws the result of the tries left away: it does not wait for them.
        if (!Pause()) return false;
    }
}

void CRetryableFileAsyncReadHandle::retry_state_t::Terminate() {
    BeginEnd();
    inner_ptr_t inner;
    {
        lock_t lock(m_mutex);
        // A retry under way ends first (its pause cut short): its reads are then in flight or queued.
        // The end waits for it only on another thread; End checked that this one holds no lock.
        if (!OnRetryThread())
            while (m_retrying)
                m_changed.wait(lock);
        inner = std::move(m_inner);
    }
    m_changed.notify_all();
    std::vector<async_task_context_ptr_t> queued;
    try {
        // Usually the last reference: it ends the reads in flight, whose failures are queued.
        inner.reset();
        m_retryQueue->Stop();
        while (auto context = m_retryQueue->Take(retry_queue_t::clock_t::now()))
            queued.push_back(std::move(*context));
    } catch (const std::exception& e) {
        fs_section.Error("CRetryableFileAsyncReadHandle termination failed.", e);
    }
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
