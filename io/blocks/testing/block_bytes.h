#pragma once

// Byte helpers of the block tests (header only; not part of the library).

#include <cstring>
#include <string>

#include "io/buffers/content_buf.h"

namespace blocktest {

// A content buffer holding the bytes.
inline io::block::content_buf_ptr Content(const std::string& bytes) {
    io::block::content_buf_ptr buffer = io::block::CContentBuf::Create(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
    return buffer;
}

// The bytes in use of a content buffer; "<none>" for no buffer.
inline std::string Text(const io::block::CContentBuf* buffer) {
    return buffer == nullptr ? "<none>"
                             : std::string(static_cast<const char*>(buffer->GetData()), buffer->GetSize());
}

// Two lower-case hexadecimal digits per byte, as Python's bytes.hex() writes them.
inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char ch : bytes) {
        text += kDigits[ch >> 4];
        text += kDigits[ch & 15];
    }
    return text;
}

}  // namespace blocktest
