/*
 * Builds a hostfs_operations_t, passing on nothing from the parameters but the logging flag.
 */
#include "fs/hostfs/make_hostfs_operations.h"

#include <boost/make_shared.hpp>

namespace fslib::hostfs {

boost::shared_ptr<hostfs_operations_t> MakeHostFsOperations(const SFsOperationsParams& params) {
    return boost::make_shared<hostfs_operations_t>(params.logOperations);
}

}  // namespace fslib::hostfs
