/*
 * Overwrites a block about to be freed and then shows it to an optional observer, held in an
 * atomic so that setting it may coincide with releases on other threads.
 */
#include "core/cnt/sec_allocator.h"

#include <atomic>

#include "core/util/secure_zero.h"

namespace crypto::sec_allocator_detail {

namespace {
std::atomic<release_observer_t> g_observer{nullptr};
}  // namespace

void WipeForRelease(void* block, size_t bytes) noexcept {
    util::SecureZero(block, bytes);
    if (release_observer_t observer = g_observer.load(std::memory_order_acquire)) observer(block, bytes);
}

void SetReleaseObserver(release_observer_t observer) noexcept {
    g_observer.store(observer, std::memory_order_release);
}

}  // namespace crypto::sec_allocator_detail
