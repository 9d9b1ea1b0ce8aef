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

// The length of the valid UTF-8 sequence at the start of the bytes, or 0 when there is none. The
// second byte's range rules out overlong forms, surrogates and values above U+10FFFF.
size_t ValidSequenceLength(const unsigned char* p, size_t available) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (available < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return length;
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

size_t CountTextCharacters(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++count) {
        const size_t length = ValidSequenceLength(bytes + at, text.size() - at);
        // A byte outside any valid sequence stands for itself; the scan goes on after it, so a
        // truncated sequence's continuation bytes count one each as well.
        at += length == 0 ? 1 : length;
    }
    return count;
}
