#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "core/guid/guid.h"
#include "disk/vhdx/base/vhdx_partition.h"

namespace disklib::vhdx::detail {
class CVhdxScheme;
}

namespace disklib::vhdx::utils {

// Lays a new fixed or dynamic file out in a partition that reads as zeros (the create path's memory
// partition, copied into the file only once this succeeds) and returns the length the file must have.
// Payload blocks get space but no writes.
uint64_t FormatNewVhdx(const base::partition_ptr_t& partition,
                       const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                       const guid::guid_t& mountInvariant);

}  // namespace disklib::vhdx::utils
