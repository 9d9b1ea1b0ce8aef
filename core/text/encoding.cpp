#include "core/text/encoding.h"

#include <utf8.h>
#include <wchar.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/exc/runtime_exc.h"
#include "core/util/errno_keeper.h"

namespace {

bool IsScalarValue(uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Position of the first wide character that is not a Unicode scalar value, or npos.
size_t FindInvalidWide(std::wstring_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (!IsScalarValue(static_cast<uint32_t>(text[i]))) return i;
    return std::wstring_view::npos;
}

std::string EncodeUtf8(std::wstring_view text) {
    std::string result;
    result.reserve(text.size());
    auto out = std::back_inserter(result);
    for (wchar_t c : text)
        out = utf8::unchecked::append(static_cast<uint32_t>(c), out);
    return result;
}

std::wstring DecodeUtf8(std::string_view text) {
    std::wstring result;
    result.reserve(text.size());
    utf8::unchecked::utf8to32(text.begin(), text.end(), std::back_inserter(result));
    return result;
}

bool IsValidUtf8(std::string_view text) {
    return utf8::find_invalid(text.begin(), text.end()) == text.end();
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
    const size_t bad = FindInvalidWide(text);
    if (bad != std::wstring_view::npos)
        throw exc::runtime_exc_t(
            "Unicode string cannot be converted to UTF8 string. Invalid code point [%1] at position [%2].",
            static_cast<int64_t>(text[bad]), bad);
    return EncodeUtf8(text);
}

std::string WideToUtf8NoThrow(std::wstring_view text) noexcept {
    try {
        if (FindInvalidWide(text) != std::wstring_view::npos) return std::string();
        return EncodeUtf8(text);
    } catch (...) {
        return std::string();
    }
}

std::wstring Utf8ToWide(std::string_view text) {
    if (!IsValidUtf8(text))
        throw exc::runtime_exc_t(
            "Multibyte UTF8 string cannot be converted to unicode string. Source string: [%1].", text);
    return DecodeUtf8(text);
}

std::wstring Utf8ToUtf16(std::string_view text) noexcept {
    try {
        if (IsValidUtf8(text)) return DecodeUtf8(text);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::wstring result = L"UTF8 -> UTF16 failed. Raw: ";
        for (unsigned char byte : text) {
            result += static_cast<wchar_t>(kDigits[byte >> 4]);
            result += static_cast<wchar_t>(kDigits[byte & 0xF]);
        }
        return result;
    } catch (...) {
        return std::wstring();
    }
}

std::string WideToMultiByte(const std::wstring& text) {
    util::errno_keeper_t keepErrno;
    if (text.empty()) return std::string();
    // The restartable forms keep their shift state local, so concurrent calls do not interfere.
    std::mbstate_t state{};
    const wchar_t* source = text.c_str();
    const size_t size = wcsrtombs(nullptr, &source, 0, &state);
    if (size == static_cast<size_t>(-1))
        throw exc::runtime_exc_t(std::string(
            "Unicode string cannot be converted to multibyte string. Failed to get buffer size. "));
    std::string result(size, '\0');
    state = std::mbstate_t{};
    source = text.c_str();
    if (wcsrtombs(result.data(), &source, size, &state) != size)
        throw exc::runtime_exc_t(std::string("Unicode string cannot be converted to multibyte string."));
    return result;
}

std::string WideToMultiByteNoThrow(const std::wstring& text) noexcept {
    try {
        return WideToMultiByte(text);
    } catch (...) {
        return "UNICODE->ANSI failed";
    }
}

std::wstring MultiByteToWide(const std::string& text) {
    util::errno_keeper_t keepErrno;
    if (text.empty()) return std::wstring();
    std::mbstate_t state{};
    const char* source = text.c_str();
    const size_t size = mbsrtowcs(nullptr, &source, 0, &state);
    if (size == static_cast<size_t>(-1))
        throw exc::runtime_exc_t(
            "Multibyte string cannot be converted to unicode string. Failed to get buffer size. Source "
            "string: [%1].",
            text);
    std::wstring result(size, L'\0');
    state = std::mbstate_t{};
    source = text.c_str();
    if (mbsrtowcs(result.data(), &source, size, &state) != size)
        throw exc::runtime_exc_t(
            "Multibyte string cannot be converted to unicode string. Source string: [%1].", text);
    return result;
}
