/*
 * Runs file reads and writes through Linux kernel AIO. Each request index owns one control block:
 * a read or write fills it and submits it, and GetEvents uses the index carried in the completion
 * to find it again. An index must not be reused before its completion is collected, because the
 * block is overwritten on submission and is still read for the failure text. Submitting, waiting
 * and cancelling first take a use of the shared context, which comes back empty once Terminate has
 * ended it.
 */
#include "posix/async/linux_async_engine.h"

#include <fcntl.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/exc/errno_exc.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "posix/files/file_perf_events.h"
#include "posix/files/sys_calls.h"
#include "threads/synch/long_wait.h"

namespace posix {

namespace {

constexpr int kPreallocateBegin = 272;
constexpr int kPreallocateEnd = 273;
constexpr int64_t kRestartSysError = 512;  // the kernel's ERESTARTSYS, seen by NFS
// The longest single io_getevents of a wait: how long the end of the context waits, at worst, for a
// waiter it could not wake (a long wait, which tests shorten).
constexpr int32_t kWaitSliceMs = 2000;

// The cast gives null for a null handle as well as for a handle of another type, so both end in
// the exception and callers may dereference the result.
io::async::OSFileHandle* AsOsHandle(io::async::IFileHandle* handle, const char* operation) {
    auto* os = dynamic_cast<io::async::OSFileHandle*>(handle);
    if (!os)
        throw exc::COrselInternalError("Invalid IFileHandle type for CLinuxAsyncEngine::%1 operation.",
                                       operation);
    return os;
}

// The buffer holds "0x", 16 digits and the terminating null, 19 characters; 4096 becomes
// 0x0000000000001000.
std::string Hex16(uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

// The queue depth sizes the kernel context, the control blocks and the hand-over counters alike,
// so one index is valid for all three.
CLinuxAsyncEngine::CLinuxAsyncEngine(uint32_t queueDepth)
    : m_context(queueDepth, "CLinuxAsyncEngine io_setup failed"),
      m_controlBlocks(queueDepth),
      m_handOver(std::make_unique<std::atomic<uint32_t>[]>(queueDepth)) {}

CLinuxAsyncEngine::~CLinuxAsyncEngine() {
    // An exception leaving a destructor would end the process, so a failed io_destroy is only
    // logged here.
    try {
        Terminate();
    } catch (const std::exception& e) {
        logging::default_section.Error("CLinuxAsyncEngine destruction failed", e);
    }
}

void CLinuxAsyncEngine::CallAsyncIoImpl(io::async::IFileHandle* handle, uint32_t requestIndex,
                                        const void* buffer, uint64_t size, uint64_t offset, uint16_t opcode) {
    auto* os = AsOsHandle(handle, "CallAsyncIoImpl");
    // The context never hands out an index at or above the depth; one that is would write past the
    // blocks.
    if (requestIndex >= m_controlBlocks.size())
        throw exc::COrselInternalError("Bad async requestId = %1", requestIndex);
    iocb& block = m_controlBlocks[requestIndex];
    // The block still holds the previous request of this index; zeroing clears the fields that are
    // not set below.
    std::memset(&block, 0, sizeof block);
    // The kernel returns this value in the completion's data field, where GetEvents reads it as
    // the index.
    block.aio_data = requestIndex;
    block.aio_lio_opcode = opcode;
    block.aio_fildes = static_cast<uint32_t>(os->GetFd());
    // Only the address is stored, so the caller's buffer must stay valid until the request has
    // completed.
    block.aio_buf = reinterpret_cast<uint64_t>(buffer);
    block.aio_nbytes = size;
    block.aio_offset = static_cast<int64_t>(offset);
    // Must follow the last write to the block and precede io_submit: another thread may collect
    // the completion before io_submit even returns. The release pairs with the acquire load in
    // GetEvents, making the block's contents visible there.
    m_handOver[requestIndex].fetch_add(1, std::memory_order_release);
    iocb* blocks[1] = {&block};
    // An ended context is refused as the kernel refuses a destroyed one.
    const kernel_aio_context_t::use_t use = m_context.Use();
    if (!use || SysCalls().io_submit(use.Get(), 1, blocks) != 1)
        throw errno_exc_t("io_submit failed", use ? errno : EINVAL);
}

void CLinuxAsyncEngine::ReadAsync(io::async::IFileHandle* handle, uint32_t requestIndex, void* buffer,
                                  uint64_t size, uint64_t offset) {
    try {
        CallAsyncIoImpl(handle, requestIndex, buffer, size, offset, IOCB_CMD_PREAD);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to execute async I/O operation in CLinuxAsyncEngine::ReadAsync command.", e);
    }
}

void CLinuxAsyncEngine::WriteAsync(io::async::IFileHandle* handle, uint32_t requestIndex, const void* buffer,
                                   uint64_t size, uint64_t offset) {
    try {
        CallAsyncIoImpl(handle, requestIndex, buffer, size, offset, IOCB_CMD_PWRITE);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to execute async I/O operation in CLinuxAsyncEngine::WriteAsync command.", e);
    }
}

// Waits up to timeoutMs for at least one completion and appends to results without clearing it. A
// failed request does not make the call fail: it becomes an entry with its own status, and the
// call still returns Completed.
int CLinuxAsyncEngine::GetEvents(std::vector<io::async::SAsyncIoRequestResult>& results, uint32_t timeoutMs) {
    using io::async::SAsyncIoRequestResult;
    std::vector<io_event> records(m_controlBlocks.size());
    int n = 0;
    int error = 0;
    // A long wait is made of slices: the end of the context wakes a waiter with a completion of its
    // own, and one that no wake-up reaches (none could be posted) leaves at the end of its slice,
    // which bounds the end's wait for it.
    const auto longestSlice = static_cast<uint32_t>(std::max(1, synch::LongWaitMs(kWaitSliceMs)));
    // With slices of 2000 ms, a timeout of 5000 waits 2000, 2000 and 1000. A timeout of 0 polls
    // once, as the slice then equals the time left.
    for (uint32_t left = timeoutMs;;) {
        const uint32_t slice = std::min(left, longestSlice);
        {
            // The use is taken anew for each slice and released at the closing brace, so an end of
            // the context is noticed between slices.
            const kernel_aio_context_t::use_t use = m_context.Use(kernel_aio_context_t::use_kind_t::wait);
            if (!use) return io::async::Terminated;
            timespec timeout{static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1'000'000L};
            n = SysCalls().io_getevents(use.Get(), 1, static_cast<long>(records.size()), records.data(),
                                        &timeout);
            // Saved at once, because releasing the use may change errno.
            error = errno;
        }
        if (n != 0 || slice == left) break;
        left -= slice;
    }
    if (n < 0) {
        // A signal cut the wait short; the caller decides whether to wait again. EINVAL is how the
        // kernel answers for a context that no longer exists.
        if (error == EINTR) return io::async::Interrupted;
        if (error == EINVAL) return io::async::Terminated;
        throw errno_exc_t("io_getevents failed", error);
    }
    if (n == 0) return io::async::Timeout;
    // The kernel reports at most as many as asked for; more would be a broken seam.
    const size_t count = std::min(static_cast<size_t>(n), records.size());
    size_t wakeUps = 0;
    for (size_t i = 0; i < count; ++i)
        if (records[i].data == kernel_aio_context_t::kWakeData) ++wakeUps;
    // Only the end of the context posts wake-ups: with nothing else, this thread is told of the end.
    if (wakeUps == count) return io::async::Terminated;
    // Real completions that arrive together with a wake-up are still delivered; just the wake-up
    // records are skipped.
    for (size_t i = 0; i < count; ++i) {
        const io_event& record = records[i];
        if (record.data == kernel_aio_context_t::kWakeData) continue;
        const auto index = static_cast<uint32_t>(record.data);
        // The loaded value is not needed; the load is there for its ordering with the submitting
        // thread.
        if (index < m_controlBlocks.size()) m_handOver[index].load(std::memory_order_acquire);
        int64_t error = 0;
        // A nonzero res2 takes precedence, with its sign dropped. Otherwise a res of 0 or more is
        // the byte count, reported as success even if shorter than requested, and a negative one
        // is a negated errno: -5 gives 5.
        if (record.res2 != 0)
            error = record.res2 < 0 ? -record.res2 : record.res2;
        else if (record.res >= 0) {
            results.push_back(SAsyncIoRequestResult::Succeeded(index, static_cast<uint64_t>(record.res)));
            continue;
        } else
            error = -record.res;
        // An index outside the blocks leaves this null, and the text then shows zeros instead of
        // reading past the array.
        const iocb* block = index < m_controlBlocks.size() ? &m_controlBlocks[index] : nullptr;
        const std::string text = FormatMessage(
            "Asynchronous request operation has failed. [size = %1] [offset = %2] [bufaddr = %3] [res = %4; "
            "%5]",
            block ? block->aio_nbytes : 0, block ? block->aio_offset : 0, Hex16(block ? block->aio_buf : 0),
            record.res, record.res2);
        // Interrupted requests are kept apart from real failures: a res of -512 or -EINTR gives
        // Aborted, -EIO gives Failed.
        const auto status = error == kRestartSysError || error == EINTR ? SAsyncIoRequestResult::Aborted
                                                                        : SAsyncIoRequestResult::Failed;
        results.push_back(SAsyncIoRequestResult::Unsuccessful(
            index, status, boost::make_shared<errno_exc_t>(text, static_cast<int>(error))));
    }
    return io::async::Completed;
}

// An ended context answers true before the index is looked at; otherwise the result is true only
// if io_cancel returns 0.
bool CLinuxAsyncEngine::Cancel(uint32_t requestIndex) {
    const kernel_aio_context_t::use_t use = m_context.Use();
    if (!use) return true;
    if (requestIndex >= m_controlBlocks.size()) return false;
    io_event record{};
    // A cancelled request leaves no event behind.
    return SysCalls().io_cancel(use.Get(), &m_controlBlocks[requestIndex], &record) == 0;
}

void CLinuxAsyncEngine::Terminate() {
    const int error = m_context.End();
    if (error != 0) throw errno_exc_t("io_destroy failed", error);
}

// Reserves file space ahead of writes. A failure is logged and not thrown, since the writes can
// still go ahead without it.
void CLinuxAsyncEngine::PrepareForWrite(io::async::IFileHandle* handle, uint64_t offset, uint64_t length) {
    auto* os = AsOsHandle(handle, "PrepareForWrite");
    if (!os->IsPreallocationEnabled()) return;
    const int fd = os->GetFd();
    // Read once, so that the begin and end events are emitted as a pair even if tracing is
    // switched meanwhile.
    const bool traced = IsPerfEventEnabled(kPreallocateBegin);
    if (traced) PerfEvent(kPreallocateBegin, {int32_t{fd}, uint64_t{offset}, static_cast<int32_t>(length)});
    // Mode 0 also extends the file size when the range passes the current end.
    if (SysCalls().fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(length)) != 0) {
        const int error = errno;
        logging::default_section.ErrorFmt(
            "Failed to preallocate file in CLinuxAsyncEngine::PrepareForWrite. Following write requests may "
            "be "
            "executed synchronously: %1.",
            GetErrnoText(error));
        // The file system lacks the operation, so later calls for this handle return early. After
        // other errors, such as a full disk, the next call tries again.
        if (error == EOPNOTSUPP) os->DisablePreallocation();
    }
    if (traced) PerfEvent(kPreallocateEnd, {int32_t{fd}});
}

// The result is ignored: every outcome gets the default decision.
io::async::SRetryDecision CLinuxAsyncEngine::QueryRetry(const io::async::SAsyncIoRequestResult&) {
    return {};
}

}  // namespace posix
