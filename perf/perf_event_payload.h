#pragma once

// The byte form of event arguments, shared by the emitting functions and the manager.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "perf/perf_log_format.h"
#include "perf/perf_manager.h"

namespace perf {

class CPerfEventArg;

namespace payload {

inline unsigned char* Put(unsigned char* out, int32_t value) noexcept {
    *out = enPerfArgInt32;
    std::memcpy(out + 1, &value, 4);
    return out + 5;
}

inline unsigned char* Put(unsigned char* out, uint64_t value) noexcept {
    *out = enPerfArgUInt64;
    std::memcpy(out + 1, &value, 8);
    return out + 9;
}

template <class T>
constexpr size_t FixedSize() noexcept {
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, uint64_t>);
    return std::is_same_v<T, int32_t> ? 5 : 9;
}

}  // namespace payload

// Builds the payload of integer arguments in a local array and writes it through the manager;
// the caller has tested the identifier.
template <class... Args>
void WriteFixedEvent(CPerfManager& manager, int id, Args... args) {
    if constexpr (sizeof...(Args) == 0) {
        manager.Write(id, 0, nullptr);
    } else {
        constexpr size_t size = (payload::FixedSize<Args>() + ...);
        unsigned char bytes[size];
        unsigned char* out = bytes;
        ((out = payload::Put(out, args)), ...);
        manager.Write(id, size, bytes);
    }
}

// Serialises the arguments in order and writes the record through the manager; the identifier is
// not tested here.
void SerializeEventArgs(CPerfManager& manager, int id, const std::vector<const CPerfEventArg*>& args);

}  // namespace perf
