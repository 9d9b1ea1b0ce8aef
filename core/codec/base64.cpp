/*
 * Converts bytes to padded Base64 text and back. The encoder packs three bytes into a 24-bit group
 * and cuts it into four 6-bit indexes into the alphabet. The decoder looks characters up in a
 * table built at compile time from the same alphabet, rebuilds the groups, and after the loop
 * judges the ending by the characters and padding it has counted.
 */
#include "core/codec/base64.h"

#include <array>
#include <cstdint>

#include "core/exc/runtime_exc.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kSkip = -2;
constexpr int8_t kInvalid = -1;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table)
        entry = kInvalid;
    // Stops at 64, so the zero byte that ends the literal does not become a digit.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    table['\r'] = kSkip;
    table['\n'] = kSkip;
    return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        text += kAlphabet[group >> 18];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    if (const size_t rest = length - i; rest > 0) {
        // Missing bytes count as zero bits: the single byte 0x41 gives group 0x410000, indexes 16
        // and 16, and the text "QQ==".
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (rest == 2) group |= uint32_t(bytes[i + 1]) << 8;
        text += kAlphabet[group >> 18];
        text += kAlphabet[(group >> 12) & 63];
        text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::vector<char> Base64Decode(std::string_view text) {
    std::vector<char> bytes;
    // The extra 2 make room for the bytes of an unpadded last group.
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;    // characters in the current group
    int padding = 0;  // "=" characters seen
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int8_t value = kDecode[c];
        if (value == kSkip) continue;
        // Tested before kInvalid, because "=" is not in the alphabet and the table marks it
        // invalid.
        if (c == '=') {
            ++padding;
            continue;
        }
        if (value == kInvalid)
            throw exc::runtime_exc_t("Failed to decode Base64 text: invalid character at position [%1].", i);
        if (padding > 0)
            throw exc::runtime_exc_t(std::string("Failed to decode Base64 text: data after padding."));
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<char>(group >> 16));
            bytes.push_back(static_cast<char>(group >> 8));
            bytes.push_back(static_cast<char>(group));
            group = 0;
            count = 0;
        }
    }
    // A last group of one character, or padding that does not match the last group, is not
    // something an encoder writes.
    if (count == 1 || (padding > 0 && count + padding != 4) || padding > 2)
        throw exc::runtime_exc_t(std::string("Failed to decode Base64 text: incomplete data."));
    if (count == 2) {
        // Two characters carry 12 bits, of which the low 4 are dropped: "QQ" gives 0x410, and so
        // 0x41.
        bytes.push_back(static_cast<char>(group >> 4));
    } else if (count == 3) {
        // Three characters carry 18 bits, of which the low 2 are dropped: "QUI" gives 66824, and
        // so 0x41 and 0x42.
        bytes.push_back(static_cast<char>(group >> 10));
        bytes.push_back(static_cast<char>(group >> 2));
    }
    return bytes;
}
