#include "io/buffers/aligned_zero_buf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/exc/errno_exc.h"
#include "core/text/number_text.h"

namespace io {

aligned_zero_buf_t::~aligned_zero_buf_t() {
    std::free(m_data);
}

const void* aligned_zero_buf_t::Get(size_t n) {
    if (m_data != nullptr && m_size >= n) return m_data;
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    const size_t rounded = n % kAlignment == 0 ? n : (n / kAlignment + 1) * kAlignment;
    if (rounded < n) {  // n within one block of SIZE_MAX
        throw posix::errno_exc_t("Failed to allocate buffer with alignment '%1' of size '%2'",
                                 ToString(kAlignment), ToString(n), ENOMEM);
    }
    // aligned_alloc of 0 bytes may give a null pointer that is not a failure; one block is kept then.
    const size_t size = rounded == 0 ? kAlignment : rounded;
    void* data = std::aligned_alloc(kAlignment, size);
    if (data == nullptr) {
        throw posix::errno_exc_t("Failed to allocate buffer with alignment '%1' of size '%2'",
                                 ToString(kAlignment), ToString(size), errno);
    }
    std::memset(data, 0, size);
    m_data = data;
    m_size = size;
    return m_data;
}

}  // namespace io
