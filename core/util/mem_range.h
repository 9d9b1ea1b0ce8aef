#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>

namespace util {

namespace mem_range_detail {

enum class kind_t { writable, readOnly };

// The failures, each with the text of its range kind (exc::runtime_exc_t unless said otherwise).
[[noreturn]] void ThrowNoData(kind_t kind);
[[noreturn]] void ThrowAdvance(kind_t kind, uint64_t size, uint64_t seek);
[[noreturn]] void ThrowSetSize(kind_t kind, uint64_t size, uint64_t seek);
// exc::CRuntimeExcWithStack.
[[noreturn]] void ThrowSubRange(kind_t kind, uint64_t size, uint64_t offset, uint64_t length);
[[noreturn]] void ThrowRead(uint64_t size, uint64_t width);
[[noreturn]] void ThrowWrite(uint64_t size, uint64_t width);

template <class T>
concept value_type = std::unsigned_integral<T> &&
    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

// What both range kinds share: a pointer to bytes somebody else owns and a count, with moves and
// cuts that are checked against the count. A failed operation leaves the range as it was.
template <class Byte, class Derived, kind_t Kind>
class mem_range_tt {
public:
    // The first byte; a range over nothing (a null pointer) fails, an empty range over a real
    // pointer gives the pointer.
    Byte* GetData() const {
        if (m_data == nullptr) ThrowNoData(Kind);
        return m_data;
    }
    uint64_t GetSize() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }

    // Moves the start on by n bytes; by exactly the size it leaves an empty range one past the end.
    Derived& Advance(uint64_t n) {
        if (m_size < n) ThrowAdvance(Kind, m_size, n);
        m_data = Offset(n);
        m_size -= n;
        return static_cast<Derived&>(*this);
    }
    // Shrinks the range to n bytes; it cannot grow.
    void SetSize(uint64_t n) {
        if (m_size < n) ThrowSetSize(Kind, m_size, n);
        m_size = n;
    }
    // The bytes from offset to the end.
    Derived GetSubRange(uint64_t offset) const {
        if (offset > m_size) ThrowAdvance(Kind, m_size, offset);
        return Derived(Offset(offset), m_size - offset);
    }
    // `length` bytes from offset; the bounds are compared without forming offset + length.
    Derived GetSubRange(uint64_t offset, uint64_t length) const {
        if (offset > m_size || length > m_size - offset) ThrowSubRange(Kind, m_size, offset, length);
        return Derived(Offset(offset), length);
    }

protected:
    mem_range_tt() = default;
    mem_range_tt(Byte* data, uint64_t size) : m_data(data), m_size(size) {}

    // A null pointer stays null: there is nothing to move over.
    Byte* Offset(uint64_t n) const { return m_data == nullptr ? nullptr : m_data + n; }

    Byte* m_data = nullptr;
    uint64_t m_size = 0;
};

}  // namespace mem_range_detail

// A read-only range over bytes that somebody else owns. A plain value: no lock.
class CConstMemRange : public mem_range_detail::mem_range_tt<const uint8_t, CConstMemRange,
                                                             mem_range_detail::kind_t::readOnly> {
public:
    CConstMemRange() = default;
    CConstMemRange(const void* data, uint64_t size) : mem_range_tt(static_cast<const uint8_t*>(data), size) {}

    // An unsigned integer of 1, 2, 4 or 8 bytes in the machine's byte order (little-endian on
    // x86-64), at any alignment; the range then starts after it.
    template <mem_range_detail::value_type T>
    T ReadValue() {
        if (m_size < sizeof(T)) mem_range_detail::ThrowRead(m_size, sizeof(T));
        T value;
        std::memcpy(&value, m_data, sizeof(T));
        Advance(sizeof(T));
        return value;
    }
};

// A writable range over bytes that somebody else owns; converts to a read-only range over the
// same bytes. A plain value: no lock.
class CMemRange
    : public mem_range_detail::mem_range_tt<uint8_t, CMemRange, mem_range_detail::kind_t::writable> {
public:
    CMemRange() = default;
    CMemRange(void* data, uint64_t size) : mem_range_tt(static_cast<uint8_t*>(data), size) {}

    operator CConstMemRange() const { return CConstMemRange(m_data, m_size); }  // NOLINT: widening

    // Stores an unsigned integer of 1, 2, 4 or 8 bytes in the machine's byte order at any
    // alignment; the range then starts after it.
    template <mem_range_detail::value_type T>
    void WriteValue(T value) {
        if (m_size < sizeof(T)) mem_range_detail::ThrowWrite(m_size, sizeof(T));
        std::memcpy(m_data, &value, sizeof(T));
        Advance(sizeof(T));
    }
};

}  // namespace util
