#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace disklib::vddk::api::impl {

// The message callbacks a binding hands to the library at initialisation. The library calls them
// on any of its threads, also while another thread is inside a library call; they share only the
// log and a per-thread fragment, and nothing they meet ever propagates into the library (a failure
// is logged and the message is lost). Each writes "[vddk]" lines to the "vdl" section.
void VddkLogFunc(const char* format, va_list args);
void VddkWarnFunc(const char* format, va_list args);
void VddkPanicFunc(const char* format, va_list args);
// Passed for all three when the library must stay silent: drops every message.
void VddkSilentLogFunc(const char* format, va_list args);

// The library's printf-style message, cut to 4094 characters.
std::string FormatVddkMessage(const char* format, va_list args);
// The lines to write for a message of the calling thread: none, the message, or a held-back
// fragment of the same thread followed by the message. A short hexadecimal fragment ("0x" and at
// most four more characters) is held back until the thread's next message. Passes the text through
// the host's conversion first (which may throw).
std::vector<std::string> SplitVddkMessage(const std::string& text);
// Whether the log callback drops the message at the current VDDK log level.
bool IsVddkMessageFiltered(const std::string& text);

}  // namespace disklib::vddk::api::impl
