#pragma once

#include <string>

#include "fs/ops/fs_types.h"
#include "fs/path/fs_operations_params.h"

namespace fslib {

// The operations object for a path: a path changed by the process context's registered prefixes
// gets a relative-path wrapper around the object for the mapped path; otherwise the factory of the
// path's scheme (letter case ignored) makes it. Without a factory: the socket back-end for
// "socketfs://", the queue back-end for "QueueFS://", a clear failure for a scheme whose back-end is
// not part of this process, and the host back-end for everything else.
fs_operations_ptr_t CreateFsOperations(const std::string& path, const SFsOperationsParams& params);
fs_operations_ptr_t CreateFsOperations(const std::string& path, throttling_ctx_ptr_t throttlingCtx);

// Copies one file between any two paths through a 256 KiB buffer, both ends sharing one throttling
// context. "Target file exists." when the target exists and overwrite is not set, before anything is
// made. A source that ends before its reported size, or a target that takes fewer bytes than it was
// given, fails the copy and removes the target it made.
void CopyFile(const std::string& source, const std::string& target, bool overwrite);

}  // namespace fslib
