#pragma once

#include <functional>
#include <string>

namespace disklib::vddk {

// The host's conversion of one message of the library before it is logged: the VDDK operations
// provider the host registers with the disk library. Throws exc::runtime_exc_t "DiskLib VDDK
// operations not available" while none is registered. Any thread.
std::string ConvertVddkMessage(const std::string& text);

// Registers the conversion (an empty function unregisters it); returns the one it replaces. Any
// thread; a conversion running on another thread keeps its own copy until it returns.
using vddk_message_converter_t = std::function<std::string(const std::string&)>;
vddk_message_converter_t SetVddkMessageConverter(vddk_message_converter_t converter);

}  // namespace disklib::vddk
