#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "posix/async/async_io.h"

namespace io::async {

// Whether the running kernel is the one whose native asynchronous I/O is known to misbehave (with a
// warning then). Asked afresh each time; a failing check is logged and taken as not disabled.
bool IsAsyncIoDisabledByDefault() noexcept;
// The negation, with the same warning and the same failure value (available).
bool IsAsyncIoAvailableByDefault() noexcept;
// Whether this process may use asynchronous I/O: the option DataMoverLegacyIOMode when it is set
// (legacy mode on: no), else the kernel check, made once per process on the first call.
bool IsAsyncIoEnabled();
// Whether asynchronous reads may be used for files under the path: enabled, and the path on a local
// disk file system or on one listed in AsyncReadAdditionalFileSystems. Failures are logged; false.
bool IsFileAsyncIoSupported(const std::string& path) noexcept;
// The native engine with the given queue depth; refused on the known-bad kernel.
std::unique_ptr<IAsyncEngine> CreateAsyncEngine(uint32_t queueDepth);

}  // namespace io::async
