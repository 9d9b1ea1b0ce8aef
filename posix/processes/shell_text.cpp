#include "posix/processes/shell_text.h"

#include <string_view>

namespace posix {
namespace {

constexpr std::string_view kPasswordOption = "--password";
constexpr std::string_view kMask = "***";
constexpr std::string_view kSafeCharacters =
    "%+,-./0123456789:=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

}  // namespace

std::vector<std::string> MaskArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> masked = arguments;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == kPasswordOption) {
            if (i + 1 < masked.size()) masked[i + 1] = kMask;
        } else if (argument.size() > kPasswordOption.size() && argument.starts_with(kPasswordOption) &&
                   argument[kPasswordOption.size()] == '=') {
            masked[i] = std::string(kPasswordOption) + "=" + std::string(kMask);
        }
    }
    return masked;
}

std::string QuoteShellArgument(const std::string& text) {
    if (text.find_first_not_of(kSafeCharacters) == std::string::npos) return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\"'\"'";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string BuildShellCommandLine(const std::string& command, const std::vector<std::string>& arguments) {
    std::string line = QuoteShellArgument(command);
    for (const std::string& argument : arguments)
        line += " " + QuoteShellArgument(argument);
    return line;
}

}  // namespace posix
