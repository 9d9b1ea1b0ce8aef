#pragma once

#include <cstdint>
#include <string>

namespace io::message {

// Message classes with a reader in the message core; the classes of other components have
// names only (MessageClassToString).
inline constexpr uint32_t kGenericMessageClass = 0;
inline constexpr uint32_t kExceptionMessageClass = 1;

// The name of a message class as every message text and factory failure shows it; a class
// without a name gives "Unknown message class (<class>)". Fails only when memory runs out.
std::string MessageClassToString(uint32_t messageClass);

}  // namespace io::message
