#pragma once

// Comparisons that ignore the case of ASCII letters (wide EqualsNoCase: of the locale's letters).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// strcasecmp / wcscasecmp: compared up to each text's first NUL.
bool EqualsNoCase(const std::string& a, const std::string& b);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix);

// Position of the first occurrence of `part` ignoring ASCII case, or npos. An empty part is
// found at 0.
size_t FindNoCase(std::string_view text, std::string_view part, size_t from = 0);

// Cuts at every occurrence of `separator` found without regard to case and appends the pieces
// to `out`; empty pieces are kept and the piece after the last separator is always added (no
// separator: one piece; a separator at the end: an empty last piece). An empty separator gives
// the whole text as one piece.
void SplitNoCase(std::string_view text, std::string_view separator, std::vector<std::string>& out);

// At the first occurrence of `separator` (ignoring case) stores the parts before and after it
// and returns true; returns false and changes nothing when it does not occur.
bool SplitOnceNoCase(std::string_view text, std::string_view separator, std::string& before,
                     std::string& after);

namespace util {
// Negative, 0 or positive like strcasecmp (ASCII letters) / wcscasecmp (the locale's letters);
// compared up to each text's first NUL.
int CompareNoCase(const std::string& a, const std::string& b);
int CompareNoCase(const std::wstring& a, const std::wstring& b);

// Orders keys of maps and sets by CompareNoCase, so names that differ only in case are one key;
// a pair orders by its first text, then by its second.
struct SNoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
    bool operator()(const std::wstring& a, const std::wstring& b) const;
    bool operator()(const std::pair<std::wstring, std::wstring>& a,
                    const std::pair<std::wstring, std::wstring>& b) const;
};
}  // namespace util
