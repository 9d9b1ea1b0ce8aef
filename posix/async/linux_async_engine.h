#pragma once

#include <linux/aio_abi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "posix/async/async_io.h"
#include "posix/files/kernel_aio_context.h"

namespace posix {

// The engine over the kernel's native asynchronous I/O, driven through the raw system calls (by way
// of the file layer's system-call table, so tests can disturb them). One kernel control block per
// request index, allocated once: a submission never allocates.
//
// No lock of its own: each submission writes only its own index's control block (the context hands an
// index to one caller at a time) and may run beside other submissions, cancellations and Terminate;
// Terminate and the cancellations come from the owning context under its lock. Every call that passes
// the kernel context holds a use of it (posix::kernel_aio_context_t), so a call reaches either the
// live kernel context or none: Terminate wakes the threads waiting in GetEvents and waits for every
// call under way before it destroys the context, and a call after it is refused as the kernel refuses
// a destroyed context (io_submit fails with EINVAL, GetEvents returns Terminated). GetEvents runs on
// any number of threads at once, each with its own records, and the kernel hands each completion to
// one of them; it waits in io_getevents calls of at most 2 s, so that Terminate waits no longer than
// that for a waiter its wake-up could not reach.
class CLinuxAsyncEngine : public io::async::IAsyncEngine {
public:
    explicit CLinuxAsyncEngine(uint32_t queueDepth);
    ~CLinuxAsyncEngine() override;
    CLinuxAsyncEngine(const CLinuxAsyncEngine&) = delete;
    CLinuxAsyncEngine& operator=(const CLinuxAsyncEngine&) = delete;

    void ReadAsync(io::async::IFileHandle* handle, uint32_t requestIndex, void* buffer, uint64_t size,
                   uint64_t offset) override;
    void WriteAsync(io::async::IFileHandle* handle, uint32_t requestIndex, const void* buffer, uint64_t size,
                    uint64_t offset) override;
    void PrepareForWrite(io::async::IFileHandle* handle, uint64_t offset, uint64_t length) override;
    int GetEvents(std::vector<io::async::SAsyncIoRequestResult>& results, uint32_t timeoutMs) override;
    bool Cancel(uint32_t requestIndex) override;
    void Terminate() override;
    io::async::SRetryDecision QueryRetry(const io::async::SAsyncIoRequestResult& result) override;

    // The submission shared by reads (opcode 0) and writes (opcode 1).
    void CallAsyncIoImpl(io::async::IFileHandle* handle, uint32_t requestIndex, const void* buffer,
                         uint64_t size, uint64_t offset, uint16_t opcode);

private:
    kernel_aio_context_t m_context;
    std::vector<iocb> m_controlBlocks;
    // One per control block: the submitter stores (release) before io_submit, the thread that takes
    // the completion loads (acquire), so the writes of the block and of the slot before the
    // submission are ordered before everything that follows the completion, also for the thread
    // sanitizer, which does not see the kernel's own hand-over.
    std::unique_ptr<std::atomic<uint32_t>[]> m_handOver;
};

}  // namespace posix
