#include "core/text/file_mask.h"

#include <algorithm>
#include <array>
#include <locale>

#include "core/text/encoding.h"
#include "core/text/strings.h"
#include "core/text/wildcard_match.h"

namespace util {

SFileMask::SFileMask(std::wstring_view text) : lower(text), upper(text) {
    // Non-ASCII letters are left to the locale: its ctype facet is the one authority on them here.
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(std::locale());
    ctype.tolower(lower.data(), lower.data() + lower.size());
    ctype.toupper(upper.data(), upper.data() + upper.size());
}

bool SFileMask::Matches(std::wstring_view name) const {
    return WildcardMatch(lower, upper, name);
}

bool MatchesStringFilter(const std::vector<SFileMask>& masks, std::wstring_view text, string_filter_t form) {
    if (masks.empty()) return form == string_filter_t::include;
    return std::any_of(masks.begin(), masks.end(), [&](const SFileMask& mask) { return mask.Matches(text); });
}

bool MatchesStringFilter(const std::vector<SFileMask>& masks, std::string_view utf8Text,
                         string_filter_t form) {
    if (masks.empty()) return form == string_filter_t::include;
    // Short ASCII texts, most names, are widened on the stack: their UTF-8 bytes are their
    // characters. Everything else goes through the converter, whose allocation costs as much as
    // the matching.
    constexpr size_t kStackChars = 256;
    if (utf8Text.size() <= kStackChars && std::all_of(utf8Text.begin(), utf8Text.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
        })) {
        std::array<wchar_t, kStackChars> wide;
        std::copy(utf8Text.begin(), utf8Text.end(), wide.begin());
        return MatchesStringFilter(masks, std::wstring_view(wide.data(), utf8Text.size()), form);
    }
    return MatchesStringFilter(masks, Utf8ToUtf16(utf8Text), form);
}

CFileMaskSet::CFileMaskSet(const std::vector<std::wstring>& masks) {
    Set(masks);
}

CFileMaskSet::CFileMaskSet(const std::wstring& text) {
    SetFromWideText(text);
}

CFileMaskSet::CFileMaskSet(const std::string& utf8Text) {
    SetFromText(utf8Text);
}

bool CFileMaskSet::Set(const std::vector<std::wstring>& masks) {
    m_fileMasks.clear();
    m_directoryMasks.clear();
    for (const std::wstring& text : masks) {
        m_fileMasks.emplace_back(text);
        // Every prefix that ends with a separator is a directory the mask reaches into.
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == L'/' || text[i] == L'\\') AddDirectoryMask(text.substr(0, i + 1));
        // With two directory masks or more (not one), everything below the last one, which may
        // come from an earlier text of the list.
        if (m_directoryMasks.size() >= 2) AddDirectoryMask(m_directoryMasks.back().lower + L"*");
    }
    return HasMasks();
}

void CFileMaskSet::AddDirectoryMask(const std::wstring& text) {
    SFileMask mask(text);
    const bool present = std::any_of(m_directoryMasks.begin(), m_directoryMasks.end(),
                                     [&](const SFileMask& other) { return other.lower == mask.lower; });
    if (!present) m_directoryMasks.push_back(std::move(mask));
}

bool CFileMaskSet::SetFromWideText(const std::wstring& text) {
    return Set(ParseMaskText(text));
}

bool CFileMaskSet::SetFromText(const std::string& utf8Text) {
    return SetFromWideText(Utf8ToWide(utf8Text));
}

bool CFileMaskSet::MatchFile(std::wstring_view name) const {
    return MatchesStringFilter(m_fileMasks, name, string_filter_t::include);
}

bool CFileMaskSet::MatchFile(std::string_view utf8Name) const {
    return MatchesStringFilter(m_fileMasks, utf8Name, string_filter_t::include);
}

bool CFileMaskSet::MatchesAnyMask(std::wstring_view name) const {
    return MatchesStringFilter(m_fileMasks, name, string_filter_t::exclude);
}

bool CFileMaskSet::MatchesAnyMask(std::string_view utf8Name) const {
    return MatchesStringFilter(m_fileMasks, utf8Name, string_filter_t::exclude);
}

bool CFileMaskSet::MatchDirectory(std::wstring_view path) const {
    return MatchesStringFilter(m_directoryMasks, path, string_filter_t::include);
}

bool CFileMaskSet::MatchDirectory(std::string_view utf8Path) const {
    return MatchesStringFilter(m_directoryMasks, utf8Path, string_filter_t::include);
}

std::vector<std::wstring> CFileMaskSet::ParseMaskText(std::wstring_view text) {
    const std::wstring trimmed = Trim(ToLower(text), L" ");
    if (trimmed.empty() || trimmed == L"*" || trimmed == L"*.*") return {};
    // "; " becomes ";" until none is left: every blank that follows a ";", directly or after other
    // blanks, goes. Blanks before a ";" stay.
    std::wstring joined;
    joined.reserve(trimmed.size());
    bool afterSeparator = false;
    for (const wchar_t c : trimmed) {
        if (c == L' ' && afterSeparator) continue;
        afterSeparator = c == L';';
        joined += c;
    }
    std::vector<std::wstring> masks;
    SplitString(joined, L";", masks);
    return masks;
}

}  // namespace util
