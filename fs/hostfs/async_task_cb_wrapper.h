#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "io/devices/io_async_task.h"
#include "threads/synch/sync_queue.h"

namespace fslib::hostfs::retryable {

// One caller's read across its tries. Owned by one party at a time: the wrapper of the try in
// flight, or the retry queue while the read waits for its next try.
struct SAsyncTaskContext {
    void* buffer = nullptr;
    uint64_t size = 0;
    uint64_t offset = 0;
    boost::shared_ptr<io::io_async_task_t> task;
    uint32_t reopenGeneration = 0;  // the handle's reopen count when this try was issued
    uint32_t tryCount = 0;          // 0 for the first issue
    bool lastTry = false;
};

using async_task_context_ptr_t = std::unique_ptr<SAsyncTaskContext>;
using retry_queue_t = synch::TSyncQueue<async_task_context_ptr_t>;

// The completion task of one try of a retrying read: a success goes to the caller's task; a failure
// goes to the caller only on the last try, otherwise the read is queued for the retry thread. The
// queue must take every read that fails (the handle gives it no bound), so a completion thread never
// waits on it. Told once, on the completing thread.
class CAsyncTaskCbWrapper : public io::io_async_task_t {
public:
    CAsyncTaskCbWrapper(async_task_context_ptr_t context, std::shared_ptr<retry_queue_t> retryQueue,
                        std::shared_ptr<std::atomic<int32_t>> pendingRetries);
    // Dropped untold: the caller's task fails with "CAsyncTaskCbWrapper async task finalized
    // unexpectedly.".
    ~CAsyncTaskCbWrapper() override;

    void Complete(uint64_t bytes) override;
    void Failed(const std::exception& e) override;
    // The try was refused before it started and the refusal reaches the caller as an exception:
    // the wrapper then tells the caller's task nothing, not even when dropped.
    void Disown() { m_finalized = true; }

    // True while this thread tells a caller's task or lets it go on behalf of a wrapper: the task may
    // hold the last reference to its handle, and the handle's end must then not wait for a retry
    // thread that may itself be waiting for this very completion.
    static bool IsTellingOnThisThread();

private:
    async_task_context_ptr_t m_context;
    std::shared_ptr<retry_queue_t> m_retryQueue;
    std::shared_ptr<std::atomic<int32_t>> m_pendingRetries;
    bool m_finalized = false;
};

}  // namespace fslib::hostfs::retryable
