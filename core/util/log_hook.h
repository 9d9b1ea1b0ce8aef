#pragma once

#include <string>

namespace util {

// The process log sits above core, yet a few core services (the internal-error exception) must
// write an error line to it. The log installs this hook at start-up; until it does, such lines go
// to standard error so that nothing is lost.
using error_log_hook_t = void (*)(const std::string& text) noexcept;

// Installs a hook (nullptr restores the standard-error fallback) and returns the previous one.
// Any thread may call it; the hook itself must be callable from any thread.
error_log_hook_t SetErrorLogHook(error_log_hook_t hook) noexcept;

// Writes one error text through the installed hook, or to standard error. Never throws.
void WriteErrorLog(const std::string& text) noexcept;

// The same for warning lines of core services (an unreadable zone in a date-time text): the log
// installs its own hook; until it does, they go to standard error as well.
using warning_log_hook_t = void (*)(const std::string& text) noexcept;
warning_log_hook_t SetWarningLogHook(warning_log_hook_t hook) noexcept;
void WriteWarningLog(const std::string& text) noexcept;

}  // namespace util
