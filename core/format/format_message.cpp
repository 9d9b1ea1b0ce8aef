/*
 * Puts the rules for messages on top of ExpandPlaceholders, which does the replacing. FormatTexts,
 * used by FormatMessage, asks for the use flags and the error description and writes its notes
 * from them. FormatPlaceholders switches "{}" off and FormatMessageW leaves it on; both pass null
 * for flags and error, so a missing argument goes unreported.
 */
#include "core/format/format_message.h"

#include "core/format/placeholders.h"

namespace format_detail {

std::string CannotFormatText(const char* reason) {
    return std::string("[Cannot format argument. Exception: ") + (reason ? reason : "<null>") + "]";
}

namespace {

// A null `used` lists every text; otherwise just the texts whose flag is false are listed.
void AppendSkipped(std::string& out, std::span<const std::string> texts, const std::vector<bool>* used) {
    bool any = false;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (used && (*used)[i]) continue;
        if (!any) {
            // A closing period is not doubled: "Done." goes on as "Done. Skipped arguments: ",
            // while "Value 1" gets its period here.
            if (out.empty() || out.back() != '.') out += '.';
            out += " Skipped arguments: ";
            any = true;
        }
        out += '[';
        out += texts[i];
        out += "];";
    }
}

}  // namespace

std::string FormatTexts(std::string_view format, std::span<const std::string> texts) {
    // The views point into `texts`, which must stay unchanged until the expansion is done.
    std::vector<std::string_view> views(texts.begin(), texts.end());
    std::string out;
    std::vector<bool> used;
    std::string error;
    ExpandPlaceholders<char>(format, views, true, out, &used, &error);
    if (!error.empty()) {
        // The partly filled text is discarded in favor of the raw format. Passing null flags below
        // then lists the arguments that had already been placed as well.
        out.assign(format);
        out += ". Message format error: [";
        out += error;
        out += ']';
        AppendSkipped(out, texts, nullptr);
        return out;
    }
    AppendSkipped(out, texts, &used);
    return out;
}

}  // namespace format_detail

std::string FormatPlaceholders(std::string_view format, std::span<const std::string_view> args) {
    std::string out;
    format_detail::ExpandPlaceholders<char>(format, args, false, out, nullptr, nullptr);
    return out;
}

std::string FormatPlaceholders(std::string_view format, std::initializer_list<std::string_view> args) {
    return FormatPlaceholders(format, std::span<const std::string_view>(args.begin(), args.size()));
}

std::string FormatPlaceholders(std::string_view format, std::span<const std::string> args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    // Naming the span type selects the string_view overload, which does the work.
    return FormatPlaceholders(format, std::span<const std::string_view>(views));
}

std::wstring FormatMessageW(std::wstring_view format, std::initializer_list<std::wstring_view> args) {
    std::wstring out;
    format_detail::ExpandPlaceholders<wchar_t>(
        format, std::span<const std::wstring_view>(args.begin(), args.size()), true, out, nullptr, nullptr);
    return out;
}

std::wstring FormatMessageW(std::wstring_view format, std::span<const std::wstring> args) {
    const std::vector<std::wstring_view> views(args.begin(), args.end());
    std::wstring out;
    format_detail::ExpandPlaceholders<wchar_t>(format, views, true, out, nullptr, nullptr);
    return out;
}
