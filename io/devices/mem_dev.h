#pragma once

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "io/buffers/data_buffer.h"
#include "io/devices/io_dev.h"

namespace io {

namespace mem_detail {
[[noreturn]] void ThrowSkipOutOfBuffer(size_t size, size_t position, size_t n);
[[noreturn]] void ThrowSeekOutOfBuffer(size_t size, size_t position, size_t offset);
[[noreturn]] void ThrowWriteOutOfRange(size_t position, size_t n);

// How a memory device reaches its buffer's size, bytes and growth: the arrays through size, data and
// resize (zero fill), a data buffer through GetSize, GetData and Resize.
template <class B>
struct buffer_access {
    static size_t Size(const B& b) { return b.size(); }
    static char* Data(B& b) { return b.empty() ? nullptr : reinterpret_cast<char*>(b.data()); }
    static void Grow(B& b, size_t n) { b.resize(n); }
};

template <class B>
requires std::is_base_of_v<buffers::IDataBuffer, B>
struct buffer_access<B> {
    static size_t Size(const B& b) { return b.GetSize(); }
    static char* Data(B& b) { return static_cast<char*>(b.GetData()); }
    static void Grow(B& b, size_t n) { b.Resize(n); }
};
}  // namespace mem_detail

// A device whose bytes live in a shared buffer in memory: writing overwrites from the position and
// grows the buffer as needed (never shrinking it), reading consumes from the position, and the
// position can be moved. The buffer may be shared and even shrunk by others; a position at or past
// its end then reads as the end of the data. One thread at a time.
template <class B>
class mem_dev_tt : public io_dev_t {
    using access = mem_detail::buffer_access<B>;

public:
    mem_dev_tt() : m_buffer(boost::make_shared<B>()) {}
    // Starts at position 0 also when the buffer already holds data.
    explicit mem_dev_tt(const boost::shared_ptr<B>& buffer) : m_buffer(buffer) {}

    size_t Read(void* dst, size_t n) override {
        const size_t count = std::min(n, GetRemaining());
        if (count == 0) return 0;
        std::memcpy(dst, access::Data(*m_buffer) + m_position, count);
        m_position += count;
        return count;
    }

    size_t Write(const void* src, size_t n) override {
        if (n == 0) return 0;
        if (n > SIZE_MAX - m_position) mem_detail::ThrowWriteOutOfRange(m_position, n);
        if (m_position + n > access::Size(*m_buffer)) access::Grow(*m_buffer, m_position + n);
        std::memmove(access::Data(*m_buffer) + m_position, src, n);  // fetched after the growth
        m_position += n;
        return n;
    }

    boost::shared_ptr<B> GetBuffer() const { return m_buffer; }
    size_t GetPosition() const { return m_position; }
    char* GetCurrentPtr() const {
        char* data = access::Data(*m_buffer);
        return data == nullptr ? nullptr : data + m_position;
    }
    size_t GetRemaining() const {
        const size_t size = access::Size(*m_buffer);
        return m_position < size ? size - m_position : 0;
    }

    // Moves forward by n; skipping to exactly the end is allowed.
    void Skip(size_t n) {
        if (n > GetRemaining()) mem_detail::ThrowSkipOutOfBuffer(access::Size(*m_buffer), m_position, n);
        m_position += n;
    }
    // Sets the position from the start; seeking to exactly the end is allowed.
    void Seek(size_t offset) {
        if (offset > access::Size(*m_buffer))
            mem_detail::ThrowSeekOutOfBuffer(access::Size(*m_buffer), m_position, offset);
        m_position = offset;
    }

private:
    boost::shared_ptr<B> m_buffer;
    size_t m_position = 0;
};

}  // namespace io
