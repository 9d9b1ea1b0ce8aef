/*
 * Builds the parameter record in its preset forms: each factory starts from the constructor's
 * defaults, moves the context in and overwrites only the fields its preset changes.
 */
#include "fs/path/fs_operations_params.h"

#include <utility>

namespace fslib {

SFsOperationsParams::SFsOperationsParams(throttling_ctx_ptr_t&& ctx) : throttlingCtx(std::move(ctx)) {}

SFsOperationsParams SFsOperationsParams::WithConnectionPool(throttling_ctx_ptr_t&& ctx, bool flag) {
    // A named rvalue reference is itself an lvalue, so without this second move the call would not
    // compile.
    SFsOperationsParams params(std::move(ctx));
    params.option1 = false;
    params.useConnectionPool = true;
    params.logMemFsOperations = false;
    params.mode = flag ? 8 : 0;
    params.logOperations = false;
    return params;
}

SFsOperationsParams SFsOperationsParams::WithMode(throttling_ctx_ptr_t&& ctx, bool flag) {
    SFsOperationsParams params(std::move(ctx));
    params.mode = flag ? 3 : 1;
    return params;
}

SFsOperationsParams& SFsOperationsParams::DisableLogOperations() {
    logOperations = false;
    return *this;
}

}  // namespace fslib
