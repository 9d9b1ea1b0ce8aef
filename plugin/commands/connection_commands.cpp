// The commands that add and remove MongoDB connections.

#include "plugin/commands/command_handlers.h"
#include "plugin/instance/mongo_plugin_instance.h"
#include "plugin/mongo/connection/connection_params.h"

namespace mongo {

pqx::args_ptr_t ExecAddConnection(const pqx::args_ptr_t& input, CMongoPluginInstance& instance) {
    guid::guid_t connectionId;
    {
        // The parameters share the certificate files' directory with the connection, which keeps
        // it for as long as it lives: the driver reads the files again at every reconnect. The
        // handler's own hold ends with this block, so a failed connection leaves no directory.
        temp_dir_slot_t instanceDir;
        connectionId = instance.CreateConnection(ReadConnectionParams(*input, "localhost", instanceDir));
    }
    pqx::args_ptr_t output = pqx::CPQXCommandArgs::Create();
    output->SetGuid("connectionId", connectionId);
    return output;
}

pqx::args_ptr_t ExecRemoveConnection(const pqx::args_ptr_t& input, CMongoPluginInstance& instance) {
    instance.RemoveConnection(input->GetGuid("connectionId"));
    return pqx::CPQXCommandArgs::Create();
}

}  // namespace mongo
