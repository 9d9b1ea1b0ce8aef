#include "core/cnt/sec_allocator.h"

#include <atomic>

namespace crypto::sec_allocator_detail {

namespace {
std::atomic<release_observer_t> g_observer{nullptr};

// TODO(io): util::SecureZero once core has it.
void SecureZero(void* block, size_t bytes) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
    for (size_t i = 0; i < bytes; ++i)
        p[i] = 0;
}
}  // namespace

void WipeForRelease(void* block, size_t bytes) noexcept {
    SecureZero(block, bytes);
    if (release_observer_t observer = g_observer.load(std::memory_order_acquire)) observer(block, bytes);
}

void SetReleaseObserver(release_observer_t observer) noexcept {
    g_observer.store(observer, std::memory_order_release);
}

}  // namespace crypto::sec_allocator_detail
