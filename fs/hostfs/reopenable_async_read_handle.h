#pragma once

#include <string>

#include "fs/ops/file_async_read_handle.h"

namespace fslib::hostfs {

// An asynchronous read handle that can let its file go and open it again in place, keeping its
// bindings (the retrying handle reopens through this after a share dropped). Reopen must not run
// alongside any other call of the handle.
class IReopenableAsyncReadHandle : public IFileAsyncReadHandle {
public:
    // Ends the reads of the current file (waiting for them), then opens newPath, with an exclusive
    // lock when lock is set.
    virtual void Reopen(const std::string& newPath, bool lock) = 0;
};

}  // namespace fslib::hostfs
