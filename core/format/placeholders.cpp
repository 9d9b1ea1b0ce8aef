/*
 * Walks the format once from left to right, copying plain characters and replacing placeholders as
 * it meets them. Inserted texts are not scanned again, so a "%1" inside an argument comes out as
 * it is. Flags and error description are filled along the way, and the scan goes on after a
 * missing argument.
 */
#include "core/format/placeholders.h"

namespace format_detail {

template <class CharT>
void ExpandPlaceholders(std::basic_string_view<CharT> format,
                        std::span<const std::basic_string_view<CharT>> args, bool sequential,
                        std::basic_string<CharT>& out, std::vector<bool>* used, std::string* error) {
    // Set before the scan, so the caller can index a flag for each argument even when the format
    // has no placeholder.
    if (used) used->assign(args.size(), false);
    const auto noteMissing = [&](const std::string& placeholder) {
        // The string must be empty on entry, since text already in it counts as an earlier error
        // and keeps the new one out.
        if (error && error->empty())
            *error = "No argument for placeholder " + placeholder + " (" + std::to_string(args.size()) +
                     " arguments given)";
    };
    // Moved on by "{}" alone: "{} %1 {}" with a and b gives "a a b".
    size_t nextSequential = 0;
    size_t i = 0;
    out.reserve(out.size() + format.size());
    while (i < format.size()) {
        const CharT c = format[i];
        if (c == CharT('%') && i + 1 < format.size() && format[i + 1] >= CharT('0') &&
            format[i + 1] <= CharT('9')) {
            size_t end = i + 1;
            size_t number = 0;
            // Digits are no longer added once the number is above the count, so it cannot
            // overflow: with one argument, "%999" stops at 9. `end` still passes all the digits,
            // so the whole placeholder is kept as written.
            for (; end < format.size() && format[end] >= CharT('0') && format[end] <= CharT('9'); ++end)
                if (number <= args.size())
                    number = number * 10 + static_cast<size_t>(format[end] - CharT('0'));
            if (number >= 1 && number <= args.size()) {
                out.append(args[number - 1]);
                if (used) (*used)[number - 1] = true;
            } else {
                const std::basic_string_view<CharT> written = format.substr(i, end - i);
                out.append(written);
                // "%0" stays in the text but is not reported as an error.
                if (number >= 1) {
                    std::string narrow;
                    // `written` holds just "%" and digits, so narrowing wide characters to char
                    // loses nothing.
                    for (CharT w : written)
                        narrow += static_cast<char>(w);
                    noteMissing(narrow);
                }
            }
            i = end;
        } else if (sequential && c == CharT('{') && i + 1 < format.size() && format[i + 1] == CharT('}')) {
            if (nextSequential < args.size()) {
                out.append(args[nextSequential]);
                if (used) (*used)[nextSequential] = true;
                ++nextSequential;
            } else {
                out += CharT('{');
                out += CharT('}');
                noteMissing("{}");
            }
            i += 2;
        } else {
            // A "%" without a digit and a brace not directly closed, as in "{0}", are copied here
            // character by character.
            out += c;
            ++i;
        }
    }
}

// The template body is visible in this file alone, so a further character type needs its own
// instantiation here.
template void ExpandPlaceholders<char>(std::string_view, std::span<const std::string_view>, bool,
                                       std::string&, std::vector<bool>*, std::string*);
template void ExpandPlaceholders<wchar_t>(std::wstring_view, std::span<const std::wstring_view>, bool,
                                          std::wstring&, std::vector<bool>*, std::string*);

}  // namespace format_detail
