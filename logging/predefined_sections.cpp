/*
 * Defines the process-wide log sections, one object per tag. constinit makes them
 * constant-initialized, so they are ready before a static object in another file runs its
 * constructor, and no log is created at that point. The dbg section alone names a function that
 * makes its log.
 */
#include <boost/make_shared.hpp>

#include "logging/log.h"
#include "logging/log_section.h"
#include "logging/receiver/debug_string_log.h"

namespace logging {
namespace {

// "dbg" writes to a log of its own whose receiver discards every line.
boost::shared_ptr<log_t> MakeDebugLog() {
    return boost::make_shared<log_t>(boost::make_shared<receiver::COutputDebugStringLog>());
}

}  // namespace

constinit log_section_t default_section{bind_on_first_use, ""};
constinit log_section_t dmn_section{bind_on_first_use, "dmn"};
constinit log_section_t cli_section{bind_on_first_use, "cli"};
constinit log_section_t srv_section{bind_on_first_use, "srv"};
constinit log_section_t prt_section{bind_on_first_use, "prt"};
constinit log_section_t drv_section{bind_on_first_use, "drv"};
constinit log_section_t stg_section{bind_on_first_use, "stg"};
constinit log_section_t cpl_section{bind_on_first_use, "cpl"};
constinit log_section_t bkp_section{bind_on_first_use, "bkp"};
constinit log_section_t nfs_section{bind_on_first_use, "nfs"};
constinit log_section_t rpc_section{bind_on_first_use, "rpc"};
// Passed as a pointer, not called: a call here would allocate the log, which constant
// initialization does not allow.
constinit log_section_t dbg_section{bind_on_first_use, "dbg", &MakeDebugLog};
constinit log_section_t vhd_section{bind_on_first_use, "vhd"};
constinit log_section_t azure_section{bind_on_first_use, "azure"};
constinit log_section_t mnt_section{bind_on_first_use, "mnt"};
constinit log_section_t dt_section{bind_on_first_use, "dt "};
constinit log_section_t dsk_section{bind_on_first_use, "dsk"};

}  // namespace logging
