#pragma once

#include <boost/shared_ptr.hpp>

#include "fs/hostfs/hostfs_operations.h"
#include "fs/path/fs_operations_params.h"

namespace fslib::hostfs {

// A new host operations object that logs its file operations when the record's logOperations is set.
boost::shared_ptr<hostfs_operations_t> MakeHostFsOperations(const SFsOperationsParams& params);

}  // namespace fslib::hostfs
