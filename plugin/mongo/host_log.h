#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/format/format_message.h"
#include "plugin/include/zu_plugin_api.h"

namespace mongo {

// Levels of the host's log callback.
enum host_log_level_t : int32_t {
    kHostLogError = 0,
    kHostLogWarning = 1,
    kHostLogInfo = 2,
};

// The host's log callback: null until the first ZuInitPlugin, then the callback of the latest
// successful call (never cleared). Every message meant for the host goes through the callback
// stored at the moment of the message. Any thread reads it; ZuInitPlugin writes it, also while
// other threads call the plug-in.
extern constinit std::atomic<ZuLogMessageFn> g_hostLogSlot;

void SetHostLog(ZuLogMessageFn callback) noexcept;

// Hands the text to the host's callback; does nothing while there is none, so no export calls a
// null function when a host uses it before ZuInitPlugin.
void HostLog(int32_t level, const std::string& text) noexcept;

template <class... Args>
void HostLogFmt(int32_t level, std::string_view format, const Args&... args) noexcept {
    if (g_hostLogSlot.load(std::memory_order_acquire) == nullptr) return;
    try {
        HostLog(level, FormatMessage(format, args...));
    } catch (...) {
        // Out of memory while formatting: the host misses this one message.
    }
}

}  // namespace mongo
