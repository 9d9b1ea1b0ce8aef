#include "fs/hostfs/retryable/retryable_file_async_read_handle.h"

#include <boost/make_shared.hpp>
#include <limits>

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"
#include "core/format/format_message.h"
#include "fs/hostfs/hostfs_file_async_read_handle.h"
#include "fs/log/fs_log_section.h"
#include "threads/synch/timing.h"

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

CRetryableFileAsyncReadHandle::CRetryableFileAsyncReadHandle(const std::string& path, bool withoutWriteShare,
                                                             const async_read_ctx_ptr_t& context,
                                                             int32_t retryCount, int32_t delayMs,
                                                             async_handle_opener_t opener,
                                                             retry_take_deadline_t takeDeadline)
    : m_path(path),
      m_withoutWriteShare(withoutWriteShare),
      m_retryCount(retryCount),
      m_delayMs(delayMs),
      m_opener(std::move(opener)),
      m_takeDeadline(std::move(takeDeadline)) {
    m_inner = m_opener(m_path, m_withoutWriteShare, context);
    // Without a bound: failed reads wait here while the caller issues new ones, so more can queue
    // up than the context runs at once, and a completion thread that waited for room would wait
    // for the retry thread, which may itself be waiting for that completion (a reopen waits for the
    // file's reads; the end holds the lock the retry thread needs).
    m_retryQueue = std::make_shared<retry_queue_t>(std::numeric_limits<uint64_t>::max());
    m_pendingRetries = std::make_shared<std::atomic<int32_t>>(0);
    if (m_retryCount < 0) throw exc::COrselInternalError("Retry count must be non-negative");
    m_retryThread =
        boost::make_shared<synch::thread_t>([this] { RunRetryThread(); }, "Hostfs Callback retry thread");
}

CRetryableFileAsyncReadHandle::~CRetryableFileAsyncReadHandle() {
    try {
        Terminate();
        // Whatever is still queued now came too late for the end: dropped untold.
        m_retryQueue->Cancel(exc::runtime_exc_t("Synchronization queue was cancelled"));
        if (m_retryThread->IsRunning()) m_retryThread->WaitOrThrow(kRetryThreadEndWaitMs);
    } catch (const std::exception& e) {
        fs_section.Error("CRetryableFileAsyncReadHandle destruction has failed.", e);
    }
    m_retryThread.reset();
}

uint32_t CRetryableFileAsyncReadHandle::GetAlignment() {
    const lock_t lock(m_mutex);
    if (!m_inner) throw exc::COrselInternalError(kHandleClosed);
    return m_inner->GetAlignment();
}

void CRetryableFileAsyncReadHandle::WaitAll() {
    lock_t lock(m_mutex);
    while (m_inner) {
        m_inner->WaitAll();
        if (*m_pendingRetries <= 0) return;
        m_changed.wait(lock);
    }
}

void CRetryableFileAsyncReadHandle::ReadAsync(void* buffer, size_t count, stream_size_t offset,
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

void CRetryableFileAsyncReadHandle::Submit(async_task_context_ptr_t context) {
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

void CRetryableFileAsyncReadHandle::RunRetryThread() {
    try {
        RetryLoop();
    } catch (const std::exception& e) {
        fs_section.Error("CRetryableFileAsyncReadHandle callback retry thread failed.", e);
        Terminate();
    }
}

void CRetryableFileAsyncReadHandle::RetryLoop() {
    for (;;) {
        std::optional<async_task_context_ptr_t> taken = m_retryQueue->Take(m_takeDeadline());
        if (!taken) {
            // A quiet spell is no reason to stop: reads may still fail later, and their wrappers
            // count on this thread to take them.
            if (m_ending) return;
            continue;
        }
        const lock_t lock(m_mutex);
        async_task_context_ptr_t context = std::move(*taken);
        const async_read_task_ptr_t task = context->task;
        if (--*m_pendingRetries <= 0) m_changed.notify_all();
        if (m_ending && !m_inner) {
            // Taken just before the end drained the queue: told as the others were.
            task->Failed(exc::runtime_exc_t(kTerminated));
            return;
        }
        try {
            RetryOne(std::move(context));
        } catch (const std::exception& e) {
            m_inner.reset();
            task->Failed(e);
            exc::RethrowWithTrace("Failed to retry async read.", e);
        }
    }
}

void CRetryableFileAsyncReadHandle::RetryOne(async_task_context_ptr_t context) {
    if (!m_inner) throw exc::COrselInternalError(kHandleClosed);
    ++context->tryCount;
    fs_section.Warning(
        FormatMessage("Hostfs async read retrying callback try %1/%2", context->tryCount, m_retryCount));
    if (context->tryCount >= static_cast<uint32_t>(m_retryCount)) context->lastTry = true;
    // A read issued before the latest reopen failed with the old file: the reopen already done
    // serves it too.
    if (context->reopenGeneration == m_generation) {
        synch::Sleep(m_delayMs);
        Reopen();
    }
    context->reopenGeneration = m_generation;
    Submit(std::move(context));
}

void CRetryableFileAsyncReadHandle::Reopen() {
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
            return;
        } catch (const std::exception& e) {
            if (attempt >= m_retryCount) {
                m_inner.reset();
                exc::RethrowWithTrace("Failed to reopen hostfs file async read handle.", e);
            }
        }
        synch::Sleep(m_delayMs);
    }
}

void CRetryableFileAsyncReadHandle::Terminate() {
    m_ending = true;
    const lock_t lock(m_mutex);
    try {
        m_inner.reset();
        m_retryQueue->Stop();
        const exc::runtime_exc_t terminated(kTerminated);
        while (auto context = m_retryQueue->Take(retry_queue_t::clock_t::now())) {
            try {
                (*context)->task->Failed(terminated);
            } catch (const std::exception& e) {
                fs_section.Error("CRetryableFileAsyncReadHandle termination failed.", e);
            }
        }
    } catch (const std::exception& e) {
        fs_section.Error("CRetryableFileAsyncReadHandle termination failed.", e);
        m_inner.reset();
    }
    m_changed.notify_all();
}

}  // namespace fslib::hostfs::retryable
