/*
 * Converts GUIDs between text, the 16-byte layout of VHDX structures and the program's own guid_t.
 * The value is held in file order, so copying, comparing and the null test need no conversion. The
 * text constructor and ToString are the two places here that reorder bytes, both through
 * kTextOrder, which keeps them inverse to each other.
 */
#include "disk/vhdx/detail/vhdx_guid.h"

#include <cstring>

#include "core/exc/runtime_exc.h"

namespace disklib::vhdx::detail {
namespace {

// Byte positions, in file order, of the 16 digit pairs of the text form.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

uint8_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    throw exc::runtime_exc_t("vhdx_guid_t::ConvertToUint8(char): Incorrect hex-character");
}

}  // namespace

vhdx_guid_t::vhdx_guid_t(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    auto isBracket = [](char c) { return c == '(' || c == ')' || c == '{' || c == '}'; };
    while (begin < end && isBracket(text[begin]))
        ++begin;
    while (end > begin && isBracket(text[end - 1]))
        --end;
    std::string digits;
    for (size_t i = begin; i < end; ++i)
        if (text[i] != '-') digits += text[i];
    // The count is checked before any digit is decoded, so the loop below can index 32 characters.
    // Where the hyphens stood, or whether the brackets paired up, does not matter.
    if (digits.size() != 32)
        throw exc::runtime_exc_t("vhdx_guid_t(astr): Failed to convert string '" + text + "' into guid");
    // For text starting 00112233 the pair 00 lands in byte 3 and 33 in byte 0, which stores Data1
    // little-endian.
    for (int pair = 0; pair < 16; ++pair)
        m_bytes[kTextOrder[pair]] =
            static_cast<uint8_t>(HexDigitValue(digits[2 * pair]) << 4 | HexDigitValue(digits[2 * pair + 1]));
}

vhdx_guid_t::vhdx_guid_t(const guid::guid_t& value) : m_bytes(value.ToMsByteOrder()) {}

// The pointer must give at least 16 readable bytes; no alignment is needed, since they are copied.
vhdx_guid_t vhdx_guid_t::FromBytes(const void* data) {
    vhdx_guid_t value;
    std::memcpy(value.m_bytes.data(), data, value.m_bytes.size());
    return value;
}

void vhdx_guid_t::CopyTo(void* target) const {
    std::memcpy(target, m_bytes.data(), m_bytes.size());
}

vhdx_guid_t vhdx_guid_t::Create() {
    // Random (libuuid): two write GUIDs of one new file, or two disks' identities, never coincide
    // the way two readings of the same clock microsecond would.
    return vhdx_guid_t(guid::guid_t::Create());
}

bool vhdx_guid_t::IsNull() const {
    for (uint8_t b : m_bytes)
        if (b != 0) return false;
    return true;
}

std::string vhdx_guid_t::ToString() const {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "{";
    for (int pair = 0; pair < 16; ++pair) {
        // Hyphens precede pairs 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits.
        if (pair == 4 || pair == 6 || pair == 8 || pair == 10) text += '-';
        const uint8_t b = m_bytes[kTextOrder[pair]];
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text + "}";
}

guid::guid_t vhdx_guid_t::ToGuid() const {
    return guid::guid_t::FromBytes(m_bytes.data(), m_bytes.size());
}

std::string FormatArgument(const vhdx_guid_t& value) {
    return value.ToString();
}

}  // namespace disklib::vhdx::detail
