#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "core/cnt/array.h"

// Byte values of argument sets as text.
namespace pqx {

// Base64 of every byte, zero bytes included; no line breaks.
std::string BytesToBase64Text(const std::string& bytes);
std::string BytesToBase64Text(const std::vector<char>& bytes);
// Decoded bytes up to the first zero byte: what a text value stored as Base64 reads back as.
std::string Base64TextToString(const std::string& base64);

// Bytes from pairs of hexadecimal digits; a blank where a pair would begin is skipped. The array
// is (length / 2) + 2 bytes long, zero-filled beyond the parsed pairs. A lone last digit is read
// as one hexadecimal digit.
boost::shared_ptr<cnt::array_t<char>> HexTextToBytes(const std::string& hex);

// The character data of each text, for interfaces that take C strings; valid while `texts` lives
// unchanged.
std::vector<const char*> StringsToCharPointers(const std::vector<std::string>& texts);

}  // namespace pqx
