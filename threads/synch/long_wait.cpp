/*
 * Passes requested waits through one process-wide atomic function pointer, with null meaning no
 * change.
 */
#include "threads/synch/long_wait.h"

#include <atomic>

namespace synch {

namespace {
std::atomic<long_wait_fn> g_longWait{nullptr};
}  // namespace

int32_t LongWaitMs(int32_t requestedMs) noexcept {
    // A single load serves test and call, so a concurrent swap cannot slip a null between them.
    if (const long_wait_fn mapping = g_longWait.load(std::memory_order_acquire)) return mapping(requestedMs);
    return requestedMs;
}

long_wait_fn SetLongWait(long_wait_fn mapping) noexcept {
    return g_longWait.exchange(mapping, std::memory_order_acq_rel);
}

}  // namespace synch
