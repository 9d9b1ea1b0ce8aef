/*
 * Builds the message once, in the base class, from the command name.
 */
#include "disk/vddk/vddk_op_timeout.h"

namespace disklib::vddk::fail {

vddk_op_timeout_t::vddk_op_timeout_t(const std::string& commandName)
    : exc_base_t("VDDK operation timed out: " + commandName) {}

}  // namespace disklib::vddk::fail
