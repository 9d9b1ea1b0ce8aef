#pragma once

#include <string>
#include <vector>

// Argument keys whose values are secrets whatever type they are declared with (a password sent as
// a plain string, a private key in a certificate text). Whatever shows argument values to people
// (logs, debug texts) hides the values of these keys. The layer that defines the commands knows
// which keys they are and installs its list; until then no key is secret by name (values of the
// password types are hidden by their type anyway).
namespace pqx {

// Replaces the list; any thread (a mutex guards it), normally once before the first command.
void SetSecretArgKeys(std::vector<std::string> keys);
// A copy of the installed list.
std::vector<std::string> SecretArgKeys();

// True for a key of the list, letters compared without regard to case: a key that differs only in
// case may still be read by someone as the secret.
bool IsSecretArgKey(const std::string& key);

}  // namespace pqx
