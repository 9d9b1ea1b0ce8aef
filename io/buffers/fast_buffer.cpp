#include "io/buffers/fast_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/exc/runtime_exc.h"

namespace buffers {

namespace {
constexpr size_t kNoRoom = std::numeric_limits<size_t>::max();

// GetAllocSize, or kNoRoom when the headroom overflows (no allocator could provide that much).
size_t AllocSizeOrNoRoom(size_t n) {
    return n > kNoRoom - n / 4 ? kNoRoom : n + n / 4;
}

// A new block for size bytes with headroom; capacity receives its size.
void* AllocateFor(size_t size, size_t& capacity) {
    capacity = AllocSizeOrNoRoom(size);
    void* block = capacity == kNoRoom ? nullptr : std::malloc(capacity);
    if (block == nullptr && capacity != 0)
        throw exc::runtime_exc_t("Unable to allocate memory buffer. Requested size: [%1].", size);
    return block;
}
}  // namespace

size_t CFastBuffer::GetAllocSize(size_t n) {
    return AllocSizeOrNoRoom(n);
}

CFastBuffer::CFastBuffer(size_t size) {
    size_t capacity = 0;
    m_data = AllocateFor(size, capacity);
    m_capacity = capacity;
    m_size = size;
}

CFastBuffer::CFastBuffer(const void* src, size_t size) : CFastBuffer(size) {
    if (size != 0) std::memcpy(m_data, src, size);
}

CFastBuffer::~CFastBuffer() {
    std::free(m_data);
}

void CFastBuffer::Resize(size_t newSize) {
    if (m_data == nullptr) {
        size_t capacity = 0;
        m_data = AllocateFor(newSize, capacity);
        m_capacity = capacity;
        m_size = newSize;
        return;
    }
    if (m_capacity >= newSize) {
        m_size = newSize;
        return;
    }
    const size_t capacity = AllocSizeOrNoRoom(newSize);
    void* block = capacity == kNoRoom ? nullptr : std::realloc(m_data, capacity);
    if (block == nullptr) throw exc::runtime_exc_t("Failed to resize buffer. New size: [%1].", capacity);
    m_data = block;
    m_capacity = capacity;
    m_size = newSize;
}

void CFastBuffer::Zero() {
    if (m_capacity != 0) std::memset(m_data, 0, m_capacity);
}

}  // namespace buffers
