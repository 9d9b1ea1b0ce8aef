// The plug-in's configured temporary folder as the default place of instance directories.
#include "plugin/mongo/connection/temp_instance_dir.h"
#include "plugin/mongo/plugin_config.h"

namespace mongo {

CTempInstanceDir::CTempInstanceDir() : CTempInstanceDir(GetDefaultTempDir()) {}

void RemoveStaleInstanceDirs() {
    RemoveStaleInstanceDirs(GetDefaultTempDir());
}

std::string CreateTempInstanceDir() {
    return CreateTempInstanceDir(GetDefaultTempDir());
}

}  // namespace mongo
