#pragma once

#include <string>

namespace disklib::vddk {

// The host's conversion of one message of the library before it is logged: the VDDK operations
// provider registered with the disk library context. Throws exc::runtime_exc_t "DiskLib VDDK
// operations not available" while none is registered. Any thread.
std::string ConvertVddkMessage(const std::string& text);

}  // namespace disklib::vddk
