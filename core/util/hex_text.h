#pragma once

// Bytes and unsigned integers as bare lower-case hexadecimal text ("0123456789abcdef", two
// characters per byte, high half first; integers most significant byte first, zero-filled to the
// width of their type). The global ToHexString of number_text.h is the other form, with "0x".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace util {

std::string ToHex2(uint8_t value);
std::string ToHex4(uint16_t value);
std::string ToHex8(uint32_t value);
std::string ToHex16(uint64_t value);

// 2 * length characters, the bytes in memory order.
std::string ToHexString(const void* data, size_t length);
std::string ToHexString(const std::vector<uint8_t>& bytes);

// The first 2 / 4 / 8 characters (upper- or lower-case digits); further characters are ignored.
// A shorter text fails with exc::runtime_exc_t "Invalid string size. String: [<text>] (<length>),
// Expected size: <n>", a character read that is not a hexadecimal digit with "Invalid hexadecimal
// character at position <i>. String: [<text>]".
uint8_t FromHex2(std::string_view text);
uint16_t FromHex4(std::string_view text);
uint32_t FromHex8(std::string_view text);
// Exactly 16 characters, else the size failure with 16.
uint64_t FromHex16(std::string_view text);

// Fills `outSize` bytes from the text, two characters per byte, in steps of 8, 4 and 2 characters.
// A text shorter than 2 * outSize fails before writing anything ("Invalid string size. String:
// [<text>] (<length>), Out data size: <n>"). Each step reads and checks its characters, then its
// room in `out`: a longer text fails with "Cannot write beyond the end of a buffer. Buffer size:
// <room left>, seek: <step's bytes>" at the first step that no longer fits, an odd one on its last
// character with "Cannot read beyond the end of a read-only buffer. Buffer size: 1, seek: 2", and a
// character that is not a digit with the failure of FromHex2. Bytes of earlier steps stay written;
// nothing of the failing step is.
void FromHexString(std::string_view text, uint8_t* out, uint64_t outSize);

}  // namespace util
