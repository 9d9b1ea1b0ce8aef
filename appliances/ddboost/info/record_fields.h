#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// Reading the fixed-layout records the client library fills, by byte offset.
namespace ddboost {

// The value at the offset, in the machine's byte order.
template <class T>
T ReadRecordField(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
    return value;
}

// A text in a fixed field: up to its first zero byte or the field's end, whichever comes first,
// so a text that fills its field is read without running past it.
inline std::string ReadRecordText(const void* record, size_t offset, size_t size) {
    const char* field = static_cast<const char*>(record) + offset;
    return std::string(field, strnlen(field, size));
}

}  // namespace ddboost
