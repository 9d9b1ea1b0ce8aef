#pragma once

// Conversions between narrow and wide texts. Wide texts hold one Unicode code point per
// 32-bit wchar_t; narrow texts are UTF-8 unless the name says "MultiByte" (the process
// locale's multibyte encoding).

#include <string>
#include <string_view>

// Throws exc::runtime_exc_t for a character that is not a Unicode scalar value (a surrogate or a
// value above 0x10FFFF).
std::string WideToUtf8(std::wstring_view text);
// The same, but an empty text instead of a failure.
std::string WideToUtf8NoThrow(std::wstring_view text) noexcept;

// Throws exc::runtime_exc_t "Multibyte UTF8 string cannot be converted to unicode string.
// Source string: [<text>]." for invalid, overlong, surrogate or truncated sequences.
std::wstring Utf8ToWide(std::string_view text);
// Never throws: invalid input gives "UTF8 -> UTF16 failed. Raw: " followed by each input byte
// as two lower-case hexadecimal digits.
std::wstring Utf8ToUtf16(std::string_view text) noexcept;

// Through the process locale (wcsrtombs). Fails with "Unicode string cannot be converted to
// multibyte string. Failed to get buffer size. " when a character has no multibyte form.
std::string WideToMultiByte(const std::wstring& text);
// The same, but "UNICODE->ANSI failed" instead of a failure.
std::string WideToMultiByteNoThrow(const std::wstring& text) noexcept;
// Through the process locale (mbsrtowcs). Fails with "Multibyte string cannot be converted to
// unicode string. Source string: [<text>]." for text that is not valid in the locale.
std::wstring MultiByteToWide(const std::string& text);

// The number of characters in UTF-8 text: each valid sequence counts once, and each byte that
// does not belong to one (a stray continuation byte, a truncated sequence, an overlong form, a
// surrogate or a value above U+10FFFF) counts as one character of its own.
size_t CountTextCharacters(std::string_view text) noexcept;
