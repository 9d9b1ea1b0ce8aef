#pragma once

namespace io::block {

// Whether blocks that cannot be decrypted or decompressed become zeros of the right size (with an
// error in the log) instead of failures: the process context's IgnoreRehydrationErrors switch. The
// context lives in the options layer above; it installs its reader here. Until then (and with
// nullptr) the switch reads off.
using ignore_rehydration_errors_source_t = bool (*)();
// Installs a source and returns the previous one. Any thread; the source must be thread-safe and
// must not throw.
ignore_rehydration_errors_source_t SetIgnoreRehydrationErrorsSource(
    ignore_rehydration_errors_source_t source) noexcept;
bool GetIgnoreRehydrationErrors() noexcept;

}  // namespace io::block
