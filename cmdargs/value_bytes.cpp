#include "cmdargs/value_bytes.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/codec/base64.h"
#include "core/text/parse.h"

namespace pqx {

std::string BytesToBase64Text(const std::string& bytes) {
    return Base64Encode(bytes.data(), bytes.size());
}

std::string BytesToBase64Text(const std::vector<char>& bytes) {
    return Base64Encode(bytes.data(), bytes.size());
}

std::string Base64TextToString(const std::string& base64) {
    const std::vector<char> bytes = Base64Decode(base64);
    return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\0'));
}

boost::shared_ptr<cnt::array_t<char>> HexTextToBytes(const std::string& hex) {
    auto bytes = boost::make_shared<cnt::array_t<char>>(hex.size() / 2 + 2);
    size_t index = 0;
    for (size_t pos = 0; pos < hex.size();) {
        if (hex[pos] == ' ') {
            ++pos;
            continue;
        }
        const long value = StringToInt(hex.substr(pos, 2), 16);
        (*bytes)[index++] = static_cast<char>(value & 0xFF);
        pos += 2;
    }
    return bytes;
}

std::vector<const char*> StringsToCharPointers(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const auto& text : texts)
        pointers.push_back(text.c_str());
    return pointers;
}

}  // namespace pqx
