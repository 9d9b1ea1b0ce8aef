#pragma once

namespace logging {

// Points core's error hook (internal errors, errors with stack traces) and warning hook (date-time
// texts with an unreadable zone) at the process log, and back at standard error. The process log
// installs them while it exists.
void InstallCoreLogHook() noexcept;
void RemoveCoreLogHook() noexcept;

}  // namespace logging
