#pragma once

#include <cstddef>
#include <memory>

#include "core/cnt/array.h"

namespace crypto {

namespace sec_allocator_detail {
// Wipes a block that is about to go back to the heap, byte by byte, so the clearing cannot be
// optimised away.
void WipeForRelease(void* block, size_t bytes) noexcept;

// Test seam: called with every block right after it is wiped and before it goes back to the heap.
using release_observer_t = void (*)(const void* block, size_t bytes);
void SetReleaseObserver(release_observer_t observer) noexcept;
}  // namespace sec_allocator_detail

// Allocator for key material: memory comes from the ordinary heap, and every block it gives back
// (on destruction, and when a growing array moves to a larger block) is overwritten with zero bytes
// over its whole capacity first, so secrets do not survive in freed memory.
template <class T>
class sec_allocator_t {
public:
    using value_type = T;

    sec_allocator_t() noexcept = default;
    template <class U>
    sec_allocator_t(const sec_allocator_t<U>&) noexcept {}

    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        if (p == nullptr) return;
        sec_allocator_detail::WipeForRelease(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const sec_allocator_t<U>&) const noexcept {
        return true;
    }
};

}  // namespace crypto

namespace cnt {
// The byte array for key material and the secure memory devices.
using sec_byte_array_t = array_t<char, crypto::sec_allocator_t<char>>;
}  // namespace cnt
