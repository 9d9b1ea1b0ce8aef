#include "core/text/no_case.h"

#include <strings.h>
#include <wchar.h>

namespace {

template <class CharT>
CharT AsciiLower(CharT c) {
    return (c >= CharT('A') && c <= CharT('Z')) ? static_cast<CharT>(c - CharT('A') + CharT('a')) : c;
}

template <class CharT>
bool EqualAscii(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
    return wcscasecmp(a.c_str(), b.c_str()) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualAscii(text.substr(0, prefix.size()), prefix);
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && EqualAscii(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualAscii(text.substr(text.size() - suffix.size()), suffix);
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix) {
    return text.size() >= suffix.size() && EqualAscii(text.substr(text.size() - suffix.size()), suffix);
}

size_t FindNoCase(std::string_view text, std::string_view part, size_t from) {
    if (part.size() > text.size()) return std::string_view::npos;
    for (size_t i = from; i + part.size() <= text.size(); ++i)
        if (EqualAscii(text.substr(i, part.size()), part)) return i;
    return std::string_view::npos;
}

void SplitNoCase(std::string_view text, std::string_view separator, std::vector<std::string>& out) {
    if (separator.empty()) {
        out.emplace_back(text);
        return;
    }
    size_t start = 0;
    for (size_t found; (found = FindNoCase(text, separator, start)) != std::string_view::npos;
         start = found + separator.size())
        out.emplace_back(text.substr(start, found - start));
    out.emplace_back(text.substr(start));
}

bool SplitOnceNoCase(std::string_view text, std::string_view separator, std::string& before,
                     std::string& after) {
    const size_t found = FindNoCase(text, separator);
    if (found == std::string_view::npos) return false;
    before.assign(text.substr(0, found));
    after.assign(text.substr(found + separator.size()));
    return true;
}

namespace util {

int CompareNoCase(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str());
}

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
    return wcscasecmp(a.c_str(), b.c_str());
}

bool SNoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return CompareNoCase(a, b) < 0;
}

bool SNoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareNoCase(a, b) < 0;
}

bool SNoCaseLess::operator()(const std::pair<std::wstring, std::wstring>& a,
                             const std::pair<std::wstring, std::wstring>& b) const {
    if (const int first = CompareNoCase(a.first, b.first); first != 0) return first < 0;
    return CompareNoCase(a.second, b.second) < 0;
}

}  // namespace util
