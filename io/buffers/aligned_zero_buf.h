#pragma once

#include <cstddef>

namespace io {

// One zero-filled block for writing zeroes with direct I/O: aligned to 4096 bytes, sized in multiples
// of 4096, and grown (replaced by a larger block) only when a caller asks for more than it holds.
// Nothing is ever written through it, so the block stays zero. One file object owns it and uses it
// from one thread at a time.
class aligned_zero_buf_t {
public:
    static constexpr size_t kAlignment = 4096;

    aligned_zero_buf_t() = default;
    ~aligned_zero_buf_t();
    aligned_zero_buf_t(const aligned_zero_buf_t&) = delete;
    aligned_zero_buf_t& operator=(const aligned_zero_buf_t&) = delete;

    // At least n zero bytes at an address aligned to kAlignment. A failed allocation throws
    // posix::errno_exc_t and leaves the object empty.
    const void* Get(size_t n);

    size_t GetSize() const { return m_size; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace io
