#pragma once

#include <linux/aio_abi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "posix/async/async_io.h"
#include "posix/files/kernel_aio_context.h"
#include "threads/synch/brief_watch.h"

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
// one of them.
//
// Small requests on a fast device complete more often than a sleeping thread can be woken (a
// wake-up costs tens of microseconds on a virtual machine, more than a 4 KiB read), so a thread
// that asks for events while requests are in flight first watches the completion ring, which the
// kernel maps into the process, for at most kRingWatchLimit, and sleeps in the kernel only when
// nothing came by then. One thread watches at a time, and only while the waits before ended
// within that limit: on a slow device, or with nothing in flight, every thread sleeps at once.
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

    // How long a thread watches the completion ring before it sleeps in the kernel.
    static constexpr std::chrono::microseconds kRingWatchLimit{50};

private:
    // Watches the ring until it holds events, the watch limit passes or the context ends.
    void WatchRing(const kernel_aio_context_t::use_t& use, uint32_t timeoutMs);
    void TakeFromInFlight(uint32_t count);

    kernel_aio_context_t m_context;
    // Submitted and not yet reaped (nor cancelled): a watch is worth it only while this is not 0.
    std::atomic<uint32_t> m_inFlight{0};
    // Set while a thread watches the ring; the others sleep in the kernel meanwhile.
    std::atomic<bool> m_watching{false};
    // Told how long each wait that brought events took: watches only while those were short.
    synch::brief_watch_t m_ringWatch{kRingWatchLimit};
    std::vector<iocb> m_controlBlocks;
    // One per control block: the submitter stores (release) before io_submit, the thread that takes
    // the completion loads (acquire), so the writes of the block and of the slot before the
    // submission are ordered before everything that follows the completion, also for the thread
    // sanitizer, which does not see the kernel's own hand-over.
    std::unique_ptr<std::atomic<uint32_t>[]> m_handOver;
};

}  // namespace posix
