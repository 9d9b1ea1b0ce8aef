#pragma once

// Byte helpers for the tests of the binary record forms.

#include <boost/make_shared.hpp>
#include <cstdio>
#include <string>

#include "core/cnt/array.h"
#include "io/devices/mem_stream.h"

namespace ostest {

using byte_array_t = cnt::array_t<char>;
using mem_stream_t = io::mem_stream_tt<byte_array_t>;

inline std::string ToHex(const byte_array_t& bytes) {
    std::string hex;
    char two[3];
    for (char c : bytes) {
        std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    return hex;
}

inline boost::shared_ptr<byte_array_t> FromHex(const std::string& hex) {
    auto bytes = boost::make_shared<byte_array_t>();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes->push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The hexadecimal bytes that value.Serialize writes.
template <class T>
std::string SerializedHex(const T& value) {
    mem_stream_t stream;
    value.Serialize(stream);
    return ToHex(*stream.GetBuffer());
}

// A stream reading the given hexadecimal bytes.
inline mem_stream_t StreamOf(const std::string& hex) {
    return mem_stream_t(FromHex(hex));
}

}  // namespace ostest
