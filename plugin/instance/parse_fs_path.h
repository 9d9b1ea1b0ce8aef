#pragma once

#include <string>

#include "fs/ops/fs_types.h"

namespace mongo {

class CFsHandle;

// Resolves a "mongoFS://" path to the operations object of the queue it names, through the plug-in
// instance of the fs handle: "mongoFS://" (any letter case; a path without it is taken as if it
// followed), the operations type, "/", the queue's GUID, "/" and the file name. `remainder`
// receives the file name, which is what the operations object is asked about.
//
// Failures: no "/" after the type ("Operations type is required in path."), an unknown type
// ("Unknown operations type string: [<type>]"), an fs handle bound to no instance, and the
// instance's failures to find the queue ("... Failed to get oplog backup queue from fs path.").
fslib::fs_operations_ptr_t ParseFsPath(const CFsHandle& fsHandle, const std::string& path,
                                       std::string& remainder);

}  // namespace mongo
