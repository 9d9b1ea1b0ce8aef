#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks). Empty input gives
// an empty text.
std::string Base64Encode(const void* data, size_t length);

// Decodes standard Base64. CR and LF are skipped and the "=" padding may be left out. A
// character outside the alphabet, data after the padding, or a length that no encoder
// produces throws exc::runtime_exc_t "Failed to decode Base64 text: ..." (the text itself is
// not repeated: it may hold a secret).
std::vector<char> Base64Decode(std::string_view text);
