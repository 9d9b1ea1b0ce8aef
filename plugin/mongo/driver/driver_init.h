#pragma once

namespace mongo::driver {

// Initialises the C driver once per process, on first use; any thread. The driver is never
// cleaned up: the host may use it too, and a clean-up would pull it from under the host. The
// driver's own log lines go to the "mongo_lib" section from then on (trace lines dropped, the user
// information of URIs cut out).
void EnsureDriverInitialized();

}  // namespace mongo::driver
