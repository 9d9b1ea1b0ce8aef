#pragma once

#include <string>
#include <vector>

// Argument keys whose values are secrets whatever type they are declared with (a password sent as
// a plain string, a private key in a certificate text). Whatever shows argument values to people
// (logs, debug texts) hides the values of these keys. The one list of them in the system.
namespace pqx {

const std::vector<std::string>& SecretArgKeys();

// True for a key of the list, letters compared without regard to case: a key that differs only in
// case may still be read by someone as the secret.
bool IsSecretArgKey(const std::string& key);

}  // namespace pqx
