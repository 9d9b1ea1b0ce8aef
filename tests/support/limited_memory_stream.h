#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace testsupport {

// A byte stream over memory with the Write/Read shape of the binary streams, that hands out at
// most `limit` bytes per call (short transfers) or fails outright when `broken`.
struct LimitedMemoryStream {
    std::vector<unsigned char> bytes;
    size_t position = 0;
    size_t limit = 8;
    bool broken = false;

    size_t Write(const void* data, size_t size) {
        if (broken) throw std::runtime_error("device gone");
        size = std::min(size, limit);
        const auto* begin = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), begin, begin + size);
        return size;
    }
    size_t Read(void* data, size_t size) {
        if (broken) throw std::runtime_error("device gone");
        size = std::min({size, limit, bytes.size() - position});
        if (size > 0) std::memcpy(data, bytes.data() + position, size);  // an empty vector has no data()
        position += size;
        return size;
    }
};

}  // namespace testsupport
