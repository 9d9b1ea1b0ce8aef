/*
 * Stores digest bytes either in a fixed inline array or in a heap block, chosen by length. The
 * constructors that take a length, and the copy constructor, go through Assign, while moves take
 * over the heap pointer and leave the source empty. A non-null m_heap is what tells GetData where
 * the bytes are, so the pointer and m_size must change together.
 */
#include "core/digest/digest.h"

#include <algorithm>
#include <cstring>

#include "core/util/hex_text.h"

namespace digest {

digest_t::digest_t(size_t length, uint8_t type) {
    Assign(nullptr, length, type);
}

digest_t::digest_t(const void* data, size_t length, uint8_t type) {
    Assign(static_cast<const uint8_t*>(data), length, type);
}

digest_t::digest_t(const digest_t& other) {
    Assign(other.GetData(), other.m_size, other.m_type);
}

// Inline bytes have to be copied even in a move. The source's size is set to 0 so that its GetData
// returns null instead of pointing at leftover bytes.
digest_t::digest_t(digest_t&& other) noexcept
    : m_inline(other.m_inline), m_heap(std::move(other.m_heap)), m_size(other.m_size), m_type(other.m_type) {
    other.m_size = 0;
    other.m_type = kDigestEmpty;
}

digest_t& digest_t::operator=(const digest_t& other) {
    if (this != &other) {
        // The copy may fail to allocate; making it first leaves the target unchanged in that case.
        digest_t copy(other);
        *this = std::move(copy);
    }
    return *this;
}

digest_t& digest_t::operator=(digest_t&& other) noexcept {
    if (this != &other) {
        m_inline = other.m_inline;
        m_heap = std::move(other.m_heap);
        m_size = other.m_size;
        m_type = other.m_type;
        other.m_size = 0;
        other.m_type = kDigestEmpty;
    }
    return *this;
}

// Null data means zero bytes. Copying an empty value also arrives here with null, and length 0
// then writes nothing.
void digest_t::Assign(const uint8_t* data, size_t length, uint8_t type) {
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* target = m_inline.data();
    // 16 bytes still fit inline; 17 need the heap.
    if (length > kInlineSize) {
        heap = std::make_unique<uint8_t[]>(length);
        target = heap.get();
    }
    if (data)
        std::memcpy(target, data, length);
    else
        std::memset(target, 0, length);
    // For a short value this stores null, which makes GetData use the inline array.
    m_heap = std::move(heap);
    m_size = length;
    m_type = type;
}

uint8_t* digest_t::GetData() {
    if (m_size == 0) return nullptr;
    return m_heap ? m_heap.get() : m_inline.data();
}

const uint8_t* digest_t::GetData() const {
    if (m_size == 0) return nullptr;
    return m_heap ? m_heap.get() : m_inline.data();
}

void digest_t::FreeStorage() {
    m_heap.reset();
    m_inline.fill(0);
    m_size = 0;
    m_type = kDigestEmpty;
}

std::string digest_t::ToHexString() const {
    return util::ToHexString(GetData(), m_size);
}

bool digest_t::operator==(const digest_t& other) const {
    // Types count too: equal bytes under different type codes are unequal. Sizes are compared
    // before the bytes, so memcmp stays within both values and never gets a null pointer.
    return m_type == other.m_type && m_size == other.m_size &&
           (m_size == 0 || std::memcmp(GetData(), other.GetData(), m_size) == 0);
}

}  // namespace digest
