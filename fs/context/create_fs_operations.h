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
// made. Where the source's stream reads a host file (through the host, mapped-prefix, mount-mapped,
// file-level-restore or multi-path back-ends), what it opened decides: a source that is no regular
// file is refused, and so is a host target that is that very file, before the target is touched; a
// host file the copy makes gets no permission bit the source lacks. Any failure once the target was
// made or emptied (a source that ends before its reported size or fails, a write that fails or falls
// short, the flush, the close) takes the target back: a host file while its path still names it,
// else left empty, and emptied under the other names it has; the failure names what was left, and,
// over an older file, says that its data is lost.
void CopyFile(const std::string& source, const std::string& target, bool overwrite);

}  // namespace fslib
