#include "cmdargs/secret_keys.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/text/no_case.h"

namespace pqx {
namespace {

// The installed list, guarded by its mutex.
struct secret_keys_t {
    std::mutex mutex;
    std::vector<std::string> keys;
};

secret_keys_t& Installed() {
    static secret_keys_t installed;
    return installed;
}

}  // namespace

void SetSecretArgKeys(std::vector<std::string> keys) {
    secret_keys_t& installed = Installed();
    const std::lock_guard lock(installed.mutex);
    installed.keys = std::move(keys);
}

std::vector<std::string> SecretArgKeys() {
    secret_keys_t& installed = Installed();
    const std::lock_guard lock(installed.mutex);
    return installed.keys;
}

bool IsSecretArgKey(const std::string& key) {
    secret_keys_t& installed = Installed();
    const std::lock_guard lock(installed.mutex);
    return std::any_of(installed.keys.begin(), installed.keys.end(),
                       [&](const std::string& secret) { return EqualsNoCase(secret, key); });
}

}  // namespace pqx
