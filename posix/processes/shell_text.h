#pragma once

#include <string>
#include <vector>

namespace posix {

// A copy for logging in which the argument after each "--password" is "***", and
// "--password=<value>" becomes "--password=***".
std::vector<std::string> MaskArguments(const std::vector<std::string>& arguments);

// The text unchanged when every character is in the 72-character safe set (letters, digits and
// "%+,-./:=@_"), else between apostrophes with each apostrophe inside written as '"'"'.
std::string QuoteShellArgument(const std::string& text);

// The quoted command, then one blank and the quoted form of every argument.
std::string BuildShellCommandLine(const std::string& command, const std::vector<std::string>& arguments);

}  // namespace posix
