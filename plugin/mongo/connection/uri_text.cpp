/*
 * Escapes parts of a connection URI and appends query options to it. AddUriOption writes the
 * separator and the name, then sends a non-empty value through one of the two public escaping
 * functions. Both share Escape and differ only in what a failure message quotes: the text, or just
 * the component's name.
 */
#include "plugin/mongo/connection/uri_text.h"

#include <exception>

#include "core/exc/rethrow.h"

namespace mongo {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string Escape(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size() * 3);
    for (const char ch : text) {
        // The cast keeps bytes from 0x80 up positive where char is signed, so the shift below
        // yields a valid index: 0xC3 gives 12 and 3, written "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            escaped.push_back(ch);
        } else {
            escaped.push_back('%');
            escaped.push_back(kHex[c >> 4]);
            escaped.push_back(kHex[c & 0x0F]);
        }
    }
    return escaped;
}

}  // namespace

std::string EscapeUriComponent(const std::string& text) {
    try {
        return Escape(text);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to encode URI [%1].", text, e);
    }
}

std::string EscapeUriSecret(const std::string& text, const std::string& component) {
    try {
        return Escape(text);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to encode URI component [%1].", component, e);
    }
}

// The name is not escaped, so callers must pass one that needs no escaping, and `hasOption` must
// match what `uri` already holds.
void AddUriOption(std::string& uri, bool& hasOption, const std::string& name, const std::string& value,
                  bool secret) {
    uri += hasOption ? '&' : '?';
    hasOption = true;
    uri += name;
    if (value.empty()) return;
    uri += '=';
    uri += secret ? EscapeUriSecret(value, name) : EscapeUriComponent(value);
}

}  // namespace mongo
