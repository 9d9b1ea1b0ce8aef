#pragma once

// Byte helpers of the codec's tests (header only; not part of the library).

#include <initializer_list>
#include <vector>

#include "nfs/xdr_writer.h"

namespace nfstest {

// Bytes from small numbers: Bytes({0, 0, 0, 5, 'h'}).
inline std::vector<char> Bytes(std::initializer_list<int> values) {
    std::vector<char> bytes;
    for (int v : values)
        bytes.push_back(static_cast<char>(v));
    return bytes;
}

// The writer's bytes after the place of the record mark.
inline std::vector<char> Payload(const nfs::CXDRWriter& writer) {
    return std::vector<char>(writer.GetBuffer() + 4, writer.GetBuffer() + writer.GetSize());
}

}  // namespace nfstest
