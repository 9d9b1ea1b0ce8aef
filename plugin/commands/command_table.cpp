#include <cstring>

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

command_handler_t FindCommandHandler(const char* method) noexcept {
    for (const command_entry_t& entry : kCommandTable)
        if (std::strcmp(entry.method, method) == 0) return entry.handler;
    return nullptr;
}

}  // namespace mongo
