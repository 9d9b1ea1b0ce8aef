/*
 * Splits, joins, trims and replaces text in templates over the character type, to which the public
 * narrow and wide overloads forward. Lowercasing, searching and prefix handling are written out
 * directly. Most results are new strings, but SplitString appends to the caller's vector and
 * SplitAtFirst edits its arguments in place.
 */
#include "core/text/strings.h"

#include <cctype>
#include <cwctype>

namespace {

template <class CharT>
void SplitAny(std::basic_string_view<CharT> text, std::basic_string_view<CharT> separators,
              std::vector<std::basic_string<CharT>>& out, bool keepEmpty) {
    if (text.empty()) return;
    size_t start = 0;
    while (true) {
        // Each character of separators counts by itself, so ",;" splits at a comma or a semicolon.
        // With no separators nothing is found and the whole text is one piece.
        const size_t end = text.find_first_of(separators, start);
        if (end == std::basic_string_view<CharT>::npos) {
            // A separator that ends the text adds no piece.
            if (start < text.size()) out.emplace_back(text.substr(start));
            return;
        }
        // In "a//b" the second slash is found at start itself (both are 2), which makes an empty
        // piece that only keepEmpty lets through.
        if (keepEmpty || end > start) out.emplace_back(text.substr(start, end - start));
        // After a final separator start equals the text size; the next search then finds nothing
        // and the loop ends.
        start = end + 1;
    }
}

template <class CharT>
std::basic_string<CharT> Join(const std::vector<std::basic_string<CharT>>& items,
                              std::basic_string_view<CharT> separator) {
    std::basic_string<CharT> result;
    for (size_t i = 0; i < items.size(); ++i) {
        // Empty items still get their separator, so "a", "" and "b" joined with ", " give "a, ,
        // b".
        if (i > 0) result.append(separator);
        result.append(items[i]);
    }
    return result;
}

template <class CharT>
std::basic_string<CharT> TrimImpl(std::basic_string_view<CharT> text, std::basic_string_view<CharT> set,
                                  bool left, bool right) {
    size_t first = 0;
    size_t last = text.size();
    if (left) {
        first = text.find_first_not_of(set);
        // Nothing is left when every character belongs to the set. Going on would pass npos to
        // substr, which throws.
        if (first == std::basic_string_view<CharT>::npos) return {};
    }
    if (right) {
        const size_t pos = text.find_last_not_of(set);
        if (pos == std::basic_string_view<CharT>::npos) return {};
        // One past the last kept character: for "line\r\n" pos is 3 and last is 4.
        last = pos + 1;
    }
    return std::basic_string<CharT>(text.substr(first, last - first));
}

template <class CharT>
std::basic_string<CharT> Replace(std::basic_string_view<CharT> text, std::basic_string_view<CharT> what,
                                 std::basic_string_view<CharT> with) {
    // An empty pattern would match at start without moving it, and the loop below would never end.
    if (what.empty()) return std::basic_string<CharT>(text);
    std::basic_string<CharT> result;
    result.reserve(text.size());
    size_t start = 0;
    // The search runs over the source text and resumes behind each match. Replacing "aa" by "b" in
    // "aaa" matches at 0, resumes at 2 and finds no more, so the tail "a" is added for "ba".
    for (size_t found; (found = text.find(what, start)) != std::basic_string_view<CharT>::npos;
         start = found + what.size()) {
        result.append(text.substr(start, found - start));
        result.append(with);
    }
    result.append(text.substr(start));
    return result;
}

}  // namespace

void SplitString(std::string_view text, std::string_view separators, std::vector<std::string>& out,
                 bool keepEmpty) {
    SplitAny(text, separators, out, keepEmpty);
}

void SplitString(std::wstring_view text, std::wstring_view separators, std::vector<std::wstring>& out,
                 bool keepEmpty) {
    SplitAny(text, separators, out, keepEmpty);
}

std::string JoinStrings(const std::vector<std::string>& items, std::string_view separator) {
    return Join(items, separator);
}

std::wstring JoinStrings(const std::vector<std::wstring>& items, std::wstring_view separator) {
    return Join(items, separator);
}

std::string Trim(std::string_view text, std::string_view set) {
    return TrimImpl(text, set, true, true);
}
std::wstring Trim(std::wstring_view text, std::wstring_view set) {
    return TrimImpl(text, set, true, true);
}
std::string TrimLeft(std::string_view text, std::string_view set) {
    return TrimImpl(text, set, true, false);
}
std::wstring TrimLeft(std::wstring_view text, std::wstring_view set) {
    return TrimImpl(text, set, true, false);
}
std::string TrimRight(std::string_view text, std::string_view set) {
    return TrimImpl(text, set, false, true);
}
std::wstring TrimRight(std::wstring_view text, std::wstring_view set) {
    return TrimImpl(text, set, false, true);
}

std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with) {
    return Replace(text, what, with);
}

std::wstring ReplaceAll(std::wstring_view text, std::wstring_view what, std::wstring_view with) {
    return Replace(text, what, with);
}

std::string ToLower(std::string_view text) {
    std::string result(text);
    // The cast to unsigned char is required because tolower is undefined for negative values,
    // which bytes from 0x80 up become where char is signed.
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::wstring ToLower(std::wstring_view text) {
    std::wstring result(text);
    for (wchar_t& c : result)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return result;
}

// An empty part is found at position 0, so the answer is true even for an empty text.
bool ContainsString(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool ContainsString(std::wstring_view text, std::wstring_view part) {
    return text.find(part) != std::wstring_view::npos;
}

namespace util {

bool SplitAtFirst(std::string& text, std::string_view separator, std::string& head) {
    const size_t found = text.find(separator);
    if (found == std::string::npos) return false;
    // The head has to be copied before the erase removes it from text. An empty separator matches
    // at 0, which empties head, leaves text as it was and still returns true.
    head.assign(text, 0, found);
    text.erase(0, found + separator.size());
    return true;
}

// At most one prefix is taken off: "aab" without "a" is "ab".
std::string StripPrefix(std::string_view text, std::string_view prefix) {
    return std::string(text.starts_with(prefix) ? text.substr(prefix.size()) : text);
}

}  // namespace util
