#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace format_detail {

// The placeholder engine shared by FormatMessage, FormatPlaceholders and FormatMessageW.
// Appends `format` to `out` with each "%N" (N from 1) replaced by args[N-1] and, when
// `sequential` is set, each "{}" by the next argument. A placeholder without an argument stays
// as written; the first such one is described in `error` (when given). `used` (when given) gets
// one flag per argument.
template <class CharT>
void ExpandPlaceholders(std::basic_string_view<CharT> format,
                        std::span<const std::basic_string_view<CharT>> args, bool sequential,
                        std::basic_string<CharT>& out, std::vector<bool>* used, std::string* error);

extern template void ExpandPlaceholders<char>(std::string_view, std::span<const std::string_view>, bool,
                                              std::string&, std::vector<bool>*, std::string*);
extern template void ExpandPlaceholders<wchar_t>(std::wstring_view, std::span<const std::wstring_view>, bool,
                                                 std::wstring&, std::vector<bool>*, std::string*);

}  // namespace format_detail
