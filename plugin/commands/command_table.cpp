#include <cstring>

#include "cmdargs/secret_keys.h"
#include "plugin/commands/command_handlers.h"

namespace mongo {
namespace {

struct command_entry_t {
    const char* method;
    command_handler_t handler;
};

// Matched in this order.
constexpr command_entry_t kCommandTable[] = {
    {"GetOplogQueueLastTs", &ExecGetOplogQueueLastTs},
    {"TryReloadConfig", &ExecTryReloadConfig},
    {"InitMongoLog", &ExecInitMongoLog},
    {"AddConnection", &ExecAddConnection},
    {"RemoveConnection", &ExecRemoveConnection},
    {"CreateOplogQueue", &ExecCreateOplogQueue},
    {"StopOplogQueue", &ExecStopOplogQueue},
    {"DestroyOplogQueue", &ExecDestroyOplogQueue},
};

}  // namespace

void InstallCommandSecretKeys() {
    // The connection password, the password of the client key and the client certificate text,
    // which carries the private key ("AddConnection").
    static const bool installed = [] {
        pqx::SetSecretArgKeys({"password", "x509ClientCertPass", "x509ClientCertStr"});
        return true;
    }();
    (void)installed;
}

command_handler_t FindCommandHandler(const char* method) noexcept {
    for (const command_entry_t& entry : kCommandTable)
        if (std::strcmp(entry.method, method) == 0) return entry.handler;
    return nullptr;
}

}  // namespace mongo
