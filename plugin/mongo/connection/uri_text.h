#pragma once

#include <string>

namespace mongo {

// Percent-escapes one component of a connection URI: ASCII letters, digits and "-._~" stay,
// every other byte (0x80 and above included) becomes "%" and two upper-case hexadecimal digits.
// A failure adds "Failed to encode URI [<text>].".
std::string EscapeUriComponent(const std::string& text);

// The same for a credential (user name, password, key password): a failure names the component,
// never the text.
std::string EscapeUriSecret(const std::string& text, const std::string& component);

// Appends one query option: "?" before the first, "&" before the
// others, then the name as it is and, when the value is not empty, "=" and the escaped value.
// `hasOption` tells whether an option was appended already and is set by the call. A secret value
// is escaped as a credential named by the option.
void AddUriOption(std::string& uri, bool& hasOption, const std::string& name, const std::string& value,
                  bool secret = false);

}  // namespace mongo
