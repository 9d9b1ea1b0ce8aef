#pragma once

#include "fs/ops/fs_types.h"
#include "fs/path/fs_operations_params.h"

namespace fslib {

// Makes the operations objects of one path scheme.
class IFsOperationsFactory {
public:
    virtual ~IFsOperationsFactory() = default;

    virtual fs_operations_ptr_t Create(const SFsOperationsParams& params) = 0;
};

}  // namespace fslib
