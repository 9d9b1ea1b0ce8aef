#pragma once

#include <boost/make_shared.hpp>

#include "fs/ops/fs_types.h"
#include "fs/path/fs_operations_params.h"

namespace fslib {

// Makes the operations objects of one path scheme.
class IFsOperationsFactory {
public:
    virtual ~IFsOperationsFactory() = default;

    virtual fs_operations_ptr_t Create(const SFsOperationsParams& params) = 0;
};

// A factory for a back-end made from the parameter record alone: every call makes a new object.
template <class Operations>
class CDefaultFsOperationsFactory : public IFsOperationsFactory {
public:
    fs_operations_ptr_t Create(const SFsOperationsParams& params) override {
        return boost::make_shared<Operations>(params);
    }
};

}  // namespace fslib
