#pragma once

#include <cstdint>

namespace synch {

// Waits of minutes, hours or days (an idle apartment's patience, a watchdog's tick, the limit of a
// stop) ask here how long they really last. Production code gets the value it asked for; tests
// install a mapping that shortens such waits to milliseconds, and may record what was asked.
using long_wait_fn = int32_t (*)(int32_t requestedMs);

// The installed mapping applied to the request (the request itself when none is installed).
int32_t LongWaitMs(int32_t requestedMs) noexcept;

// Installs a mapping (nullptr restores the identity) and returns the one it replaces. Any thread
// may call either function; the mapping must be safe for every thread that waits meanwhile.
long_wait_fn SetLongWait(long_wait_fn mapping) noexcept;

}  // namespace synch
