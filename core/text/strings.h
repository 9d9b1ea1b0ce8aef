#pragma once

// Splitting, joining, trimming and replacing, for narrow and wide texts.

#include <string>
#include <string_view>
#include <vector>

// Appends (does not clear) the pieces of `text` between any of the `separators` characters.
// An empty text gives no piece. Without keepEmpty empty pieces are dropped (a run of separators
// counts as one); with it, empty pieces between separators and before a leading separator are
// kept, and a separator that ends the text adds no piece ("/a/b" -> "", "a", "b";
// "a/b/" -> "a", "b"; "/" -> "").
void SplitString(std::string_view text, std::string_view separators, std::vector<std::string>& out,
                 bool keepEmpty = false);
void SplitString(std::wstring_view text, std::wstring_view separators, std::vector<std::wstring>& out,
                 bool keepEmpty = false);

// The items with the separator between neighbours; an empty list gives an empty text.
std::string JoinStrings(const std::vector<std::string>& items, std::string_view separator);
std::wstring JoinStrings(const std::vector<std::wstring>& items, std::wstring_view separator);

// Without the characters of `set` at both ends / at the start / at the end.
std::string Trim(std::string_view text, std::string_view set = " \t\r\n");
std::wstring Trim(std::wstring_view text, std::wstring_view set = L" \t\r\n");
std::string TrimLeft(std::string_view text, std::string_view set = " \t\r\n");
std::wstring TrimLeft(std::wstring_view text, std::wstring_view set = L" \t\r\n");
std::string TrimRight(std::string_view text, std::string_view set = " \t\r\n");
std::wstring TrimRight(std::wstring_view text, std::wstring_view set = L" \t\r\n");

// Every non-overlapping occurrence of `what`, left to right, replaced by `with` (the replacement
// is not scanned again). An empty `what` leaves the text unchanged.
std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with);
std::wstring ReplaceAll(std::wstring_view text, std::wstring_view what, std::wstring_view with);

// tolower per byte / towlower per character.
std::string ToLower(std::string_view text);
std::wstring ToLower(std::wstring_view text);

// True when `part` occurs in `text` (case-sensitive).
bool ContainsString(std::string_view text, std::string_view part);
bool ContainsString(std::wstring_view text, std::wstring_view part);

namespace util {

// When `separator` occurs in `text`: `head` gets the part before its first occurrence, `text`
// keeps the part after it, and the result is true. Otherwise nothing changes and it is false.
bool SplitAtFirst(std::string& text, std::string_view separator, std::string& head);

// The text without `prefix` when it begins with it, else the text unchanged.
std::string StripPrefix(std::string_view text, std::string_view prefix);

}  // namespace util
