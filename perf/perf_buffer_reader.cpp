/*
 * Decodes the values of an event payload at a position that moves forward. The typed reads call
 * Require before they touch the bytes, and the position advances after that check, so a read that
 * throws leaves the cursor where it was.
 */
#include "perf/perf_buffer_reader.h"

#include <cstring>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace perf {

void CPerfBufferReader::Require(uint64_t size, const char* what) const {
    if (m_position >= m_size)
        throw exc::runtime_exc_t(FormatMessage(
            "Failed to read %1 from buffer : end of buffer read stream, buffer size '%2'.", what, m_size));
    // Comparing the remainder avoids the wrap-around that adding size to the position could cause;
    // the test above keeps the subtraction from going below zero. At position 8 of 10, an int
    // needs 4 bytes but 2 remain, so this throws.
    if (m_size - m_position < size)
        throw exc::runtime_exc_t(
            FormatMessage("Failed to read %1 from buffer : end of buffer read stream, buffer size '%2', "
                          "stream pointer '%3'.",
                          what, m_size, m_position));
}

uint8_t CPerfBufferReader::ReadByte() {
    Require(1, "byte");
    return m_data[m_position++];
}

template <class T>
T CPerfBufferReader::ReadValue(const char* what) {
    Require(sizeof(T), what);
    T value{};
    // Copied bytewise because the value may be unaligned, for example right after a one-byte tag.
    std::memcpy(&value, m_data + m_position, sizeof(T));
    m_position += sizeof(T);
    return value;
}

int32_t CPerfBufferReader::ReadInt32() {
    return ReadValue<int32_t>("int");
}

uint64_t CPerfBufferReader::ReadUInt64() {
    return ReadValue<uint64_t>("fsize");
}

util::CFileTime CPerfBufferReader::ReadFileTime() {
    return util::CFileTime(ReadValue<uint64_t>("filetime"));
}

std::string CPerfBufferReader::ReadString() {
    Require(1, "string");
    const auto* begin = reinterpret_cast<const char*>(m_data + m_position);
    const size_t left = static_cast<size_t>(m_size - m_position);
    const void* nul = std::memchr(begin, 0, left);
    const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : left;
    // The NUL is consumed but not returned: "ab" with its NUL advances 3, while "ab" ending the
    // buffer advances 2.
    m_position += nul != nullptr ? length + 1 : length;
    return std::string(begin, length);
}

}  // namespace perf
