#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace guid {

// A 16-byte GUID. The bytes are held in the order of the text form (byte 0 gives the first two
// hexadecimal digits). The default value is the null GUID. A plain value: copy freely.
class guid_t {
public:
    using bytes_t = std::array<uint8_t, 16>;

    guid_t() = default;
    // From the 16 bytes in text order.
    explicit guid_t(const bytes_t& textOrderBytes) : m_bytes(textOrderBytes) {}
    // From the fields of a Microsoft GUID structure (the first three are numbers).
    guid_t(uint32_t data1, uint16_t data2, uint16_t data3, const std::array<uint8_t, 8>& data4);

    // A new random GUID; a failure is rethrown with "Failed to create GUID.".
    static guid_t Create();
    // Fills this value with a new random GUID.
    void Generate();

    // Text with or without braces, any letter case. A bad text throws exc::runtime_exc_t
    // "Failed to convert [<text>] to UUID." (with the stack, then "Failed to convert AString to
    // GUID." as a trace part).
    static guid_t Parse(std::string_view text);

    // From the 16 bytes in Microsoft order (see ToMsByteOrder). A size other than 16 throws
    // exc::CRuntimeExcWithStack "Failed to parse GUID value: invalid size of the specified
    // data (<size>).".
    static guid_t FromBytes(const void* data, size_t size);

    bool IsNull() const;
    const bytes_t& GetBytes() const { return m_bytes; }

    // Lower-case "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (38 characters).
    std::string ToString() const;
    // The same without the braces (36 characters).
    std::string ToUnbracedString() const;

    // Microsoft (GUID structure) byte order: the first 4-byte field and the two 2-byte fields
    // byte-reversed, the last 8 bytes in text order.
    bytes_t ToMsByteOrder() const;
    bytes_t ToBytes() const { return ToMsByteOrder(); }
    // Writes the Microsoft-order bytes; a size other than 16 throws exc::runtime_exc_t
    // "Failed to compose GUID value: invalid size of the specified data (<size>).".
    void ToBytes(void* buffer, size_t size) const;

    bool operator==(const guid_t& other) const { return m_bytes == other.m_bytes; }
    // The order of uuid_compare (the bytes in text order).
    std::strong_ordering operator<=>(const guid_t& other) const { return m_bytes <=> other.m_bytes; }

private:
    bytes_t m_bytes{};
};

// The braced text, for messages.
std::string FormatArgument(const guid_t& value);
// guid_t::Parse, for the FromString family.
void FromString(const std::string& text, guid_t& value);

}  // namespace guid
