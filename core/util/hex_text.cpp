#include "core/util/hex_text.h"

#include <array>
#include <cstring>

#include "core/exc/runtime_exc.h"
#include "core/util/mem_range.h"

namespace util {
namespace {

// The two characters of every byte value, one lookup per byte.
constexpr std::array<char, 512> kHexPairs = [] {
    std::array<char, 512> pairs{};
    constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < 256; ++i) {
        pairs[2 * i] = digits[i >> 4];
        pairs[2 * i + 1] = digits[i & 15];
    }
    return pairs;
}();

// The value of every character: 0 to 15 for a digit (either case), kNotHex for anything else.
constexpr uint8_t kNotHex = 0x80;
constexpr std::array<uint8_t, 256> kHexValues = [] {
    std::array<uint8_t, 256> values{};
    values.fill(kNotHex);
    for (int c = '0'; c <= '9'; ++c)
        values[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) {
        values[c] = static_cast<uint8_t>(c - 'a' + 10);
        values[c - 'a' + 'A'] = static_cast<uint8_t>(c - 'a' + 10);
    }
    return values;
}();

// The bytes of `value` from the most significant one, as text.
template <class T>
std::string BigEndianHex(T value) {
    std::string text(2 * sizeof(T), '\0');
    for (size_t i = 0; i < sizeof(T); ++i) {
        const auto byte = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
        std::memcpy(&text[2 * i], &kHexPairs[2 * byte], 2);
    }
    return text;
}

[[noreturn]] void ThrowNotHex(std::string_view text, size_t from, size_t count) {
    size_t position = from;
    while (position < from + count && kHexValues[static_cast<uint8_t>(text[position])] != kNotHex)
        ++position;
    throw exc::runtime_exc_t("Invalid hexadecimal character at position {}. String: [{}]", position, text);
}

// The value of `count` characters of the text from `from`, the first the most significant; each
// one checked.
uint64_t HexValue(std::string_view text, size_t from, size_t count) {
    uint64_t value = 0;
    uint8_t invalid = 0;
    for (size_t i = from; i < from + count; ++i) {
        const uint8_t digit = kHexValues[static_cast<uint8_t>(text[i])];
        invalid |= digit;
        value = (value << 4) | (digit & 15);
    }
    if (invalid & kNotHex) ThrowNotHex(text, from, count);
    return value;
}

template <class T>
T FromHexPrefix(std::string_view text) {
    constexpr size_t digits = 2 * sizeof(T);
    if (text.size() < digits)
        throw exc::runtime_exc_t("Invalid string size. String: [{}] ({}), Expected size: {}", text,
                                 text.size(), digits);
    return static_cast<T>(HexValue(text, 0, digits));
}

// The bytes of 2 * sizeof(Out) characters at `from`, packed so that storing the result in the
// machine's (little-endian) order puts them in text order.
template <class Out>
Out HexBytes(std::string_view text, size_t from) {
    const uint64_t value = HexValue(text, from, 2 * sizeof(Out));
    Out bytes = 0;
    for (size_t i = 0; i < sizeof(Out); ++i)
        bytes |= static_cast<Out>(static_cast<Out>((value >> (8 * (sizeof(Out) - 1 - i))) & 0xFF) << (8 * i));
    return bytes;
}

// One step of FromHexString: its characters are read through the text's range (the read check),
// then its bytes written through the output's (the write check).
template <class Out, class Chars>
void HexStep(std::string_view text, CConstMemRange& source, CMemRange& target) {
    const size_t from = text.size() - source.GetSize();
    source.ReadValue<Chars>();
    target.WriteValue(HexBytes<Out>(text, from));
}

}  // namespace

std::string ToHex2(uint8_t value) {
    return BigEndianHex(value);
}

std::string ToHex4(uint16_t value) {
    return BigEndianHex(value);
}

std::string ToHex8(uint32_t value) {
    return BigEndianHex(value);
}

std::string ToHex16(uint64_t value) {
    return BigEndianHex(value);
}

std::string ToHexString(const void* data, size_t length) {
    std::string text(2 * length, '\0');
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        std::memcpy(&text[2 * i], &kHexPairs[2 * bytes[i]], 2);
    return text;
}

std::string ToHexString(const std::vector<uint8_t>& bytes) {
    return ToHexString(bytes.data(), bytes.size());
}

uint8_t FromHex2(std::string_view text) {
    return FromHexPrefix<uint8_t>(text);
}

uint16_t FromHex4(std::string_view text) {
    return FromHexPrefix<uint16_t>(text);
}

uint32_t FromHex8(std::string_view text) {
    return FromHexPrefix<uint32_t>(text);
}

uint64_t FromHex16(std::string_view text) {
    if (text.size() != 16)
        throw exc::runtime_exc_t("Invalid string size. String: [{}] ({}), Expected size: {}", text,
                                 text.size(), 16);
    return HexValue(text, 0, 16);
}

void FromHexString(std::string_view text, uint8_t* out, uint64_t outSize) {
    if (text.size() / 2 < outSize)
        throw exc::runtime_exc_t("Invalid string size. String: [{}] ({}), Out data size: {}", text,
                                 text.size(), outSize);
    CConstMemRange source(text.data(), text.size());
    CMemRange target(out, outSize);
    while (!source.IsEmpty()) {
        if (source.GetSize() >= 8)
            HexStep<uint32_t, uint64_t>(text, source, target);
        else if (source.GetSize() >= 4)
            HexStep<uint16_t, uint32_t>(text, source, target);
        else
            HexStep<uint8_t, uint16_t>(text, source, target);
    }
}

}  // namespace util
