#include "cmdargs/secret_keys.h"

#include <algorithm>

#include "core/text/no_case.h"

namespace pqx {

const std::vector<std::string>& SecretArgKeys() {
    // The connection password, the password of the client key and the client certificate text,
    // which carries the private key.
    static const std::vector<std::string> keys = {"password", "x509ClientCertPass", "x509ClientCertStr"};
    return keys;
}

bool IsSecretArgKey(const std::string& key) {
    const auto& keys = SecretArgKeys();
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& secret) { return EqualsNoCase(secret, key); });
}

}  // namespace pqx
