#pragma once

#include <cstdint>
#include <string>

namespace io::message {

// The symbolic name of an item key of the shared key numbering, as failure texts show it; a key
// outside the numbering gives "Unknown[0x<8 lower-case hex digits>]". Any thread.
std::string KeyToString(uint32_t key);

}  // namespace io::message
