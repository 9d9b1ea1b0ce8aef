#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fs/hostfs/async_task_cb_wrapper.h"
#include "fs/hostfs/reopenable_async_read_handle.h"
#include "threads/synch/worker_thread.h"

namespace fslib::hostfs::retryable {

using reopenable_handle_ptr_t = std::unique_ptr<IReopenableAsyncReadHandle>;
// Opens the handle the retrying one reads through: (path, withoutWriteShare, context).
using async_handle_opener_t =
    std::function<reopenable_handle_ptr_t(const std::string&, bool, const async_read_ctx_ptr_t&)>;
// When the retry thread's next wait for a failed read ends (it then simply waits again).
using retry_take_deadline_t = std::function<retry_queue_t::time_point_t()>;

// The host asynchronous read handle over the path.
reopenable_handle_ptr_t OpenHostAsyncReadHandle(const std::string& path, bool withoutWriteShare,
                                                const async_read_ctx_ptr_t& context);
// Three weeks from now: the retry thread is woken by failed reads and by the end, not by time.
retry_take_deadline_t DefaultRetryTakeDeadline();

// An asynchronous read handle of a file on a network share, which may drop for a while. A read that
// fails is not reported at once: its completion queues it, and the handle's own thread ("Hostfs
// Callback retry thread") waits delayMs, reopens the file and submits the read again, up to
// retryCount times; only the last try's failure reaches the caller's task. Reads that failed before
// the latest reopen are resubmitted without another wait, so one outage costs one wait and one
// reopen. The most recent failure is retried first.
//
// Any thread may call the handle; reads complete on the context's threads. One mutex guards the
// inner handle, the reopen count and every submission, and the retry thread holds it across the
// wait and the reopen, so readers wait meanwhile. The retry thread and the end of the handle tell
// failed tasks with that mutex held: a task must not call back into the handle.
class CRetryableFileAsyncReadHandle : public IFileAsyncReadHandle {
public:
    // Opens the file at once; a negative retryCount is refused ("Retry count must be non-negative").
    CRetryableFileAsyncReadHandle(const std::string& path, bool withoutWriteShare,
                                  const async_read_ctx_ptr_t& context, int32_t retryCount, int32_t delayMs,
                                  async_handle_opener_t opener = OpenHostAsyncReadHandle,
                                  retry_take_deadline_t takeDeadline = DefaultRetryTakeDeadline());
    // Tasks of reads still waiting for a retry fail with "Hostfs retryable async read handle was
    // terminated"; the retry thread is joined. Never throws.
    ~CRetryableFileAsyncReadHandle() override;
    CRetryableFileAsyncReadHandle(const CRetryableFileAsyncReadHandle&) = delete;
    CRetryableFileAsyncReadHandle& operator=(const CRetryableFileAsyncReadHandle&) = delete;

    std::string GetPath() override { return m_path; }
    uint32_t GetAlignment() override;
    // Returns when the inner reads have completed and no failed read waits for its retry; at once
    // once the handle has given up.
    void WaitAll() override;
    void ReadAsync(void* buffer, size_t count, stream_size_t offset,
                   const async_read_task_ptr_t& task) override;

private:
    using lock_t = std::unique_lock<std::mutex>;

    void RunRetryThread();
    void RetryLoop();
    void RetryOne(async_task_context_ptr_t context);
    void Reopen();
    void Submit(async_task_context_ptr_t context);
    void Terminate();

    const std::string m_path;
    const bool m_withoutWriteShare;
    const int32_t m_retryCount;
    const int32_t m_delayMs;
    const async_handle_opener_t m_opener;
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
    // Set before the queue is stopped: an empty take then ends the retry thread.
    std::atomic<bool> m_ending{false};
    boost::shared_ptr<synch::thread_t> m_retryThread;
};

}  // namespace fslib::hostfs::retryable
