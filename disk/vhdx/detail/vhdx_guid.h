#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/guid/guid.h"

namespace disklib::vhdx::detail {

// A GUID as every VHDX structure stores it: Data1 little-endian in bytes 0-3, Data2 and Data3
// little-endian in bytes 4-5 and 6-7, Data4 as written in bytes 8-15. Copied into and out of file
// structures byte for byte. The default value is the null GUID. A plain value.
class vhdx_guid_t {
public:
    using bytes_t = std::array<uint8_t, 16>;

    vhdx_guid_t() = default;
    // Lenient text: "(", ")", "{" and "}" trimmed from both ends, every "-" removed, then exactly
    // 32 hexadecimal digits of either case.
    explicit vhdx_guid_t(const std::string& text);
    explicit vhdx_guid_t(const char* text) : vhdx_guid_t(std::string(text)) {}
    explicit vhdx_guid_t(const guid::guid_t& value);

    // From / to the 16 bytes in file order.
    static vhdx_guid_t FromBytes(const void* data);
    void CopyTo(void* target) const;
    const bytes_t& GetBytes() const { return m_bytes; }

    // A new random value.
    static vhdx_guid_t Create();

    bool IsNull() const;
    // Braced lower-case text, 38 characters.
    std::string ToString() const;
    guid::guid_t ToGuid() const;

    bool operator==(const vhdx_guid_t& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const vhdx_guid_t& other) const { return m_bytes != other.m_bytes; }
    bool operator==(const std::string& text) const { return *this == vhdx_guid_t(text); }
    bool operator!=(const std::string& text) const { return !(*this == text); }

private:
    bytes_t m_bytes{};
};

// For messages.
std::string FormatArgument(const vhdx_guid_t& value);

}  // namespace disklib::vhdx::detail

namespace disklib::vhdx {
using detail::vhdx_guid_t;
}  // namespace disklib::vhdx
