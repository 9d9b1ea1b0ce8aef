#pragma once

#include <string>

// The two escapings of argument values in their XML form. Both use the tilde as the escape
// character and leave no double quote, apostrophe, carriage return or line feed in the text, so a
// value survives any XML attribute quoting and the line-feed separated array form. The newer one
// (announced as "Serialization.Escape95U4") also escapes the tab and every other byte below 0x20;
// its unescape reads what the older one ("Serialization.Escape95U3A") wrote.
namespace pqx {

std::string SerialValueEscape95U3A(const std::string& text);
std::string UnserialValueEscape95U3A(const std::string& text);
std::string SerialValueEscape95U4(const std::string& text);
std::string UnserialValueEscape95U4(const std::string& text);

// Wide forms: through UTF-8 and back.
std::wstring SerialValueEscape95U3A(const std::wstring& text);
std::wstring UnserialValueEscape95U3A(const std::wstring& text);
std::wstring SerialValueEscape95U4(const std::wstring& text);
std::wstring UnserialValueEscape95U4(const std::wstring& text);

}  // namespace pqx
