#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fs/hostfs/async_task_cb_wrapper.h"
#include "fs/hostfs/reopenable_async_read_handle.h"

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
// Any thread may call the handle; reads complete on the context's threads. One lock guards the
// handle's state and is held over no call of the inner handle and no wait: reads are submitted
// alongside each other and alongside WaitAll. While the retry thread waits before a reopen and
// reopens, the other calls wait for it; a reopen waits for the file's reads, so a thread that tells
// a task of a read (of any context) or does a request processor's work is refused then instead
// ("Hostfs retryable async read handle is reopening its file, ..."); at other times a task may read
// on through the handle as it is told. Tasks are told and let go without that lock, so a task may
// hold the last reference to the handle wherever it is told (a caller that hands the handle to its
// reads); a task must not call WaitAll, which may wait for its own read.
class CRetryableFileAsyncReadHandle : public IFileAsyncReadHandle {
public:
    // Opens the file at once; a negative retryCount is refused ("Retry count must be non-negative").
    CRetryableFileAsyncReadHandle(const std::string& path, bool withoutWriteShare,
                                  const async_read_ctx_ptr_t& context, int32_t retryCount, int32_t delayMs,
                                  async_handle_opener_t opener = OpenHostAsyncReadHandle,
                                  retry_take_deadline_t takeDeadline = DefaultRetryTakeDeadline());
    // Tasks of reads still waiting for a retry fail with "Hostfs retryable async read handle was
    // terminated"; the retry thread is joined. The end cuts the retry thread's wait short and makes
    // no further reopen try, so during an outage it waits at most for the one try under way. Where
    // the retry thread cannot be waited for (the last reference dropped on it; inside the completion
    // of one of the handle's reads; on a request processor of any reader or a thread telling a task
    // of any context, whose work a reopen may be waiting for), the end falls to that thread, which
    // finishes it and then ends. Never throws.
    ~CRetryableFileAsyncReadHandle() override;
    CRetryableFileAsyncReadHandle(const CRetryableFileAsyncReadHandle&) = delete;
    CRetryableFileAsyncReadHandle& operator=(const CRetryableFileAsyncReadHandle&) = delete;

    std::string GetPath() override;
    uint32_t GetAlignment() override;
    // Returns when the inner reads have completed and no failed read waits for its retry; at once
    // once the handle has given up.
    void WaitAll() override;
    void ReadAsync(void* buffer, size_t count, stream_size_t offset,
                   const async_read_task_ptr_t& task) override;

private:
    class retry_state_t;

    // Shared with the retry thread, which may outlive the handle when the end falls to it.
    std::shared_ptr<retry_state_t> m_state;
};

}  // namespace fslib::hostfs::retryable
