// Byte-offset access to the records that callers pass the stand-in. The stand-in knows each
// record only as the calling code's byte offsets, so a layout slip on the caller's side shows as a
// wrong value here instead of being hidden by a shared declaration.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace ddpsi {

inline uint8_t* At(uint64_t address, size_t offset) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)) + offset;
}

template <class T>
T Load(uint64_t address, size_t offset) {
    T value;
    std::memcpy(&value, At(address, offset), sizeof(T));
    return value;
}

template <class T>
void Store(uint64_t address, size_t offset, T value) {
    std::memcpy(At(address, offset), &value, sizeof(T));
}

// A zero-terminated text at an address (empty for a null address).
inline std::string TextAt(uint64_t address) {
    return address ? std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)))
                   : std::string();
}

// A text in a fixed field: up to its first zero byte or the field's end.
inline std::string FieldText(uint64_t address, size_t offset, size_t size) {
    const char* field = reinterpret_cast<const char*>(At(address, offset));
    return std::string(field, strnlen(field, size));
}

// Copies a text into a fixed field, cut to the field, zero-filling the rest.
inline void StoreField(uint64_t address, size_t offset, size_t size, const std::string& text) {
    std::memset(At(address, offset), 0, size);
    std::memcpy(At(address, offset), text.data(), text.size() < size ? text.size() : size);
}

// The library's path record: two addresses, the unit's text at 0 and the path's at 8.
struct ddp_path_view_t {
    std::string unit;
    std::string path;
};
inline ddp_path_view_t PathAt(uint64_t address) {
    return {TextAt(Load<uint64_t>(address, 0)), TextAt(Load<uint64_t>(address, 8))};
}

}  // namespace ddpsi
