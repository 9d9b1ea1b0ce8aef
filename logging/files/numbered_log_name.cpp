/*
 * Splits the path at its last dot to place the number; the int overload hands its number on as
 * text.
 */
#include "logging/files/numbered_log_name.h"

#include "core/text/no_case.h"

namespace logging {

std::string MakeNumberedLogName(const std::string& path, const std::string& number) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return path + "." + number + ".log";
    const std::string extension = path.substr(dot);
    if (EqualsNoCase(extension, ".log")) return path.substr(0, dot) + "." + number + extension;
    // The final dot is cut and written again before the number, so "a/b." does not become
    // "a/b..1".
    if (dot + 1 == path.size()) return path.substr(0, dot) + "." + number;
    return path + "." + number + ".log";
}

std::string MakeNumberedLogName(const std::string& path, int number) {
    return number == 0 ? path : MakeNumberedLogName(path, std::to_string(number));
}

}  // namespace logging
