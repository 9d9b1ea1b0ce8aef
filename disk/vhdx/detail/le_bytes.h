#pragma once

#include <cstdint>

namespace disklib::vhdx::detail {

// Little-endian integers inside the byte images of VHDX structures, whatever the alignment.
template <class T>
T GetLe(const uint8_t* at) {
    T value = 0;
    for (unsigned i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(at[i]) << (8 * i));
    return value;
}

template <class T>
void PutLe(uint8_t* at, T value) {
    for (unsigned i = 0; i < sizeof(T); ++i)
        at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

}  // namespace disklib::vhdx::detail
