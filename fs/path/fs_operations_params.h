#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "posix/async/network_throttling_ctx.h"

namespace fslib {

using throttling_ctx_ptr_t = boost::shared_ptr<io::CNetworkTrottlingCtx>;

// What a factory receives when it makes an operations object. Copied by value into every
// creation; a plain value without a lock. Most fields are only carried for the back-ends that
// read them (the appliance back-ends read option1, mode, auxiliaryText and option2).
struct SFsOperationsParams {
    bool option1 = true;
    // The DD Boost back-end takes its connections from a pool when set.
    bool useConnectionPool = false;
    // The in-memory back-end logs its file operations when set.
    bool logMemFsOperations = true;
    int32_t mode = 0;
    // Set by creation to the path being created.
    std::string path;
    std::string auxiliaryText;
    // Set by creation to the same path as `path`.
    std::string pathCopy;
    bool option2 = false;
    // The host and queue back-ends log their file operations when set.
    bool logOperations = true;
    // Shared by every object made with these parameters; may be empty.
    throttling_ctx_ptr_t throttlingCtx;

    SFsOperationsParams() = default;
    // The defaults above. The context is moved in: the caller's pointer is empty afterwards.
    explicit SFsOperationsParams(throttling_ctx_ptr_t&& throttlingCtx);

    // For a connection-pooling back-end: option1, logMemFsOperations and logOperations cleared,
    // useConnectionPool set, mode 8 when the flag is set and 0 otherwise.
    static SFsOperationsParams WithConnectionPool(throttling_ctx_ptr_t&& throttlingCtx, bool flag);
    // The defaults with mode 3 when the flag is set and 1 otherwise.
    static SFsOperationsParams WithMode(throttling_ctx_ptr_t&& throttlingCtx, bool flag);

    // Clears logOperations.
    SFsOperationsParams& DisableLogOperations();
};

}  // namespace fslib
