#pragma once

#include <cstdint>
#include <string>

#include "core/time/file_time.h"

namespace perf {

// A cursor over the bytes of one event payload; every read checks what is left and throws
// exc::runtime_exc_t at the end instead of reading past it. Not shared.
class CPerfBufferReader {
public:
    CPerfBufferReader(const unsigned char* data, uint64_t size) noexcept : m_data(data), m_size(size) {}

    bool IsAtEnd() const noexcept { return m_position >= m_size; }
    uint64_t GetPosition() const noexcept { return m_position; }

    uint8_t ReadByte();
    int32_t ReadInt32();
    uint64_t ReadUInt64();
    util::CFileTime ReadFileTime();
    // The bytes up to the first NUL, or to the end of the buffer when there is none.
    std::string ReadString();

private:
    // Checks that size bytes remain; the texts name what was being read.
    void Require(uint64_t size, const char* what) const;
    // A little-endian value of T's size.
    template <class T>
    T ReadValue(const char* what);

    const unsigned char* m_data;
    uint64_t m_position = 0;
    uint64_t m_size;
};

}  // namespace perf
