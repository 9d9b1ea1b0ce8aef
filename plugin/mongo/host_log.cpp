#include "plugin/mongo/host_log.h"

namespace mongo {

constinit std::atomic<ZuLogMessageFn> g_hostLogSlot{nullptr};

void SetHostLog(ZuLogMessageFn callback) noexcept {
    g_hostLogSlot.store(callback, std::memory_order_release);
}

void HostLog(int32_t level, const std::string& text) noexcept {
    if (const ZuLogMessageFn callback = g_hostLogSlot.load(std::memory_order_acquire))
        callback(level, text.c_str());
}

}  // namespace mongo
