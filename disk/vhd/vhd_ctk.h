#pragma once

#include <boost/shared_ptr.hpp>

#include "disk/ctk/ctp_changes_table.h"
#include "disk/ctk/params/hv_params.h"

namespace disklib::vhd::detail {

// The change-tracking file references of a VHD file's parameters, each generation id parsed.
ctk::detail::ctp_file_refs_t MakeCtpFileRefs(const ctk::spec::CVhdFileCtkParams& params);

}  // namespace disklib::vhd::detail
