#pragma once

namespace logging {

// Points core's error hook (internal errors, errors with stack traces) at the process log, and
// back at standard error. The process log installs it while it exists.
void InstallCoreLogHook() noexcept;
void RemoveCoreLogHook() noexcept;

}  // namespace logging
