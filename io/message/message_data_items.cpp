/*
 * Gives the message items their text and handles the stream forms of Boolean, Guid, String and
 * WString. Those items have a form for the frame and one for a device, which differ in how they
 * guard a length: the frame form compares it with the bytes left, and the device form lets the
 * buffer grow as bytes arrive. Strings start with a signed 32-bit count, in bytes for String and
 * in UTF-16 units for WString. String reads fill a local value first and replace the item's value
 * only when everything has arrived.
 */
#include "io/message/message_data_items.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "io/devices/arriving_bytes.h"

namespace io::message {

namespace item_detail {

// The cast makes it plain that a number is meant: -5 prints as "-5", not as a character.
std::string ValueText(signed char value) {
    return std::to_string(static_cast<int>(value));
}
std::string ValueText(unsigned char value) {
    return std::to_string(static_cast<unsigned>(value));
}
std::string ValueText(int16_t value) {
    return std::to_string(value);
}
std::string ValueText(uint16_t value) {
    return std::to_string(value);
}
std::string ValueText(int32_t value) {
    return std::to_string(value);
}
std::string ValueText(uint32_t value) {
    return std::to_string(value);
}
std::string ValueText(int64_t value) {
    return std::to_string(value);
}
std::string ValueText(uint64_t value) {
    return std::to_string(value);
}

std::string ValueText(float value) {
    // The longest finite float has 39 digits before the point; with sign, point, 6 decimals and
    // terminator it takes 48 characters.
    char text[64];
    std::snprintf(text, sizeof(text), "%.6f", static_cast<double>(value));
    return text;
}

std::string ValueText(double value) {
    // Fixed notation writes large values out in full: up to 309 digits, plus sign, point, 14
    // decimals and terminator, or 326 characters.
    char text[400];
    std::snprintf(text, sizeof(text), "%.14f", value);
    return text;
}

std::string ValueText(bool value) {
    return value ? "true" : "false";
}

}  // namespace item_detail

namespace {

// A length prefix of the string items: signed, and a negative one is refused with the item's text.
int32_t ReadLength(CSerializationStream& stream, const char* negativeText) {
    int32_t length = 0;
    stream.Read(&length, sizeof(length));
    // Must come before callers convert the length to size_t, where -1 would become a huge count.
    if (length < 0) throw exc::runtime_exc_t(negativeText);
    return length;
}

int32_t ReadLength(io::binary_stream_tt& stream, const char* negativeText) {
    int32_t length = 0;
    stream.ReadExactly(&length, sizeof(length));
    if (length < 0) throw exc::runtime_exc_t(negativeText);
    return length;
}

// n bytes that a frame holds or not: nothing is allocated for bytes beyond its end.
template <class Container>
void ReadFrameBytes(CSerializationStream& stream, Container& out, size_t n) {
    // Checked before the resize, so a false length costs no memory.
    if (n > static_cast<size_t>(stream.GetRemaining()))
        throw exc::runtime_exc_t("CSerializationStream::Read(): Failed to read from buffer, not enough data");
    // n counts bytes and the container counts elements: 12 bytes make 6 char16_t units or 12
    // characters.
    out.resize(n / sizeof(typename Container::value_type));
    stream.Read(out.data(), static_cast<int32_t>(n));
}

// n bytes from a device, the container growing as they arrive.
template <class Container>
void ReadDeviceBytes(io::binary_stream_tt& stream, Container& out, size_t n) {
    io::ReadArrivingBytes(stream, n, [&out](size_t size) {
        // The same conversion from bytes to elements, repeated at each step of growth; the pointer
        // is fetched after the resize because the data may have moved.
        out.resize(size / sizeof(typename Container::value_type));
        return reinterpret_cast<char*>(out.data());
    });
}

constexpr const char* kStringNegative = "String::Read(): Failed to read string with negative length";
constexpr const char* kWStringNegative = "WString::Read(): Failed to read string with negative length";

// Splits a code point above 0xFFFF into a surrogate pair. For U+1F600 the offset is 0xF600: its
// upper bits 0x3D give 0xD83D, and its low ten bits 0x200 give 0xDE00.
std::vector<char16_t> ToUtf16(const std::wstring& text) {
    std::vector<char16_t> units;
    units.reserve(text.size());
    for (const wchar_t wc : text) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            // Lone surrogates pass through unchanged; a value above 0x10FFFF keeps only its low 16
            // bits.
            units.push_back(static_cast<char16_t>(c & 0xFFFF));
        }
    }
    return units;
}

// Joins surrogate pairs again: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
std::wstring FromUtf16(const std::vector<char16_t>& units) {
    std::wstring text;
    text.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // counts as a lone one.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            text.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            // Steps over the low surrogate, which is already part of the character just added.
            ++i;
        } else {
            text.push_back(static_cast<wchar_t>(u));  // a lone surrogate stays as it came
        }
    }
    return text;
}

}  // namespace

void Boolean::Write(CSerializationStream& stream) const {
    const uint8_t byte = m_value ? 1 : 0;
    stream.Write(&byte, 1);
}

void Boolean::Read(CSerializationStream& stream) {
    uint8_t byte = 0;
    stream.Read(&byte, 1);
    // Any nonzero byte reads as true but is written back as 1, so such a byte does not survive a
    // round trip.
    m_value = byte != 0;
}

void Boolean::Write(io::binary_stream_tt& stream) const {
    const uint8_t byte = m_value ? 1 : 0;
    stream.WriteExactly(&byte, 1);
}

void Boolean::Read(io::binary_stream_tt& stream) {
    uint8_t byte = 0;
    stream.ReadExactly(&byte, 1);
    m_value = byte != 0;
}

std::string Boolean::ToString() const {
    return "(Boolean) " + item_detail::ValueText(m_value);
}

std::string Time::ToString() const {
    // Sixteen hex digits and the terminator; the zero padding keeps the width fixed, as in
    // 0102030405060708.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(m_value));
    return std::string("(Time) ") + text;
}

void Guid::Write(CSerializationStream& stream) const {
    // The byte order is that of ToBytes, and Read must use its counterpart FromBytes. The Python
    // test expects the little-endian GUID layout.
    const guid::guid_t::bytes_t bytes = m_value.ToBytes();
    stream.Write(bytes.data(), 16);
}

void Guid::Read(CSerializationStream& stream) {
    guid::guid_t::bytes_t bytes{};
    stream.Read(bytes.data(), 16);
    m_value = guid::guid_t::FromBytes(bytes.data(), bytes.size());
}

void Guid::Write(io::binary_stream_tt& stream) const {
    const guid::guid_t::bytes_t bytes = m_value.ToBytes();
    stream.WriteExactly(bytes.data(), 16);
}

void Guid::Read(io::binary_stream_tt& stream) {
    guid::guid_t::bytes_t bytes{};
    stream.ReadExactly(bytes.data(), 16);
    m_value = guid::guid_t::FromBytes(bytes.data(), bytes.size());
}

std::string Guid::ToString() const {
    return "(Guid) " + m_value.ToString();
}

void String::Write(CSerializationStream& stream) const {
    const int32_t length = static_cast<int32_t>(m_value.size());
    stream.Write(&length, sizeof(length));
    stream.Write(m_value.data(), length);
}

void String::Read(CSerializationStream& stream) {
    const int32_t length = ReadLength(stream, kStringNegative);
    // A failed read throws before the move below, so the item keeps its old value.
    std::string value;
    ReadFrameBytes(stream, value, static_cast<size_t>(length));
    m_value = std::move(value);
}

void String::Write(io::binary_stream_tt& stream) const {
    const int32_t length = static_cast<int32_t>(m_value.size());
    stream.WriteExactly(&length, sizeof(length));
    // An empty string is just its length field; no zero-byte write reaches the device.
    if (length != 0) stream.WriteExactly(m_value.data(), m_value.size());
}

void String::Read(io::binary_stream_tt& stream) {
    const int32_t length = ReadLength(stream, kStringNegative);
    std::string value;
    ReadDeviceBytes(stream, value, static_cast<size_t>(length));
    m_value = std::move(value);
}

std::string String::ToString() const {
    return "(String) \"" + m_value + "\"";
}

uint32_t WString::GetSize() const {
    // Counts UTF-16 units, not wide characters, and must agree with Write, because the frame is
    // sized from it. Four plain letters and one emoji make 6 units, or 4 + 12 = 16 bytes.
    return 4 + 2 * static_cast<uint32_t>(ToUtf16(m_value).size());
}

void WString::Write(CSerializationStream& stream) const {
    const std::vector<char16_t> units = ToUtf16(m_value);
    const int32_t count = static_cast<int32_t>(units.size());
    stream.Write(&count, sizeof(count));
    stream.Write(units.data(), count * 2);
}

void WString::Read(CSerializationStream& stream) {
    const int32_t count = ReadLength(stream, kWStringNegative);
    std::vector<char16_t> units;
    // The count is widened before doubling, since 2147483647 units are 4294967294 bytes, too many
    // for int32_t.
    ReadFrameBytes(stream, units, static_cast<size_t>(count) * 2);
    m_value = FromUtf16(units);
}

void WString::Write(io::binary_stream_tt& stream) const {
    const std::vector<char16_t> units = ToUtf16(m_value);
    const int32_t count = static_cast<int32_t>(units.size());
    stream.WriteExactly(&count, sizeof(count));
    if (count != 0) stream.WriteExactly(units.data(), units.size() * 2);
}

void WString::Read(io::binary_stream_tt& stream) {
    const int32_t count = ReadLength(stream, kWStringNegative);
    std::vector<char16_t> units;
    // The buffer grows with the bytes received, so a large count from a device that stops early
    // does not reserve its full size.
    ReadDeviceBytes(stream, units, static_cast<size_t>(count) * 2);
    m_value = FromUtf16(units);
}

std::string WString::ToString() const {
    return "(WString) \"" + WideToUtf8NoThrow(m_value) + "\"";
}

}  // namespace io::message
