#pragma once

#include <chrono>
#include <cstdint>

namespace synch {

// Looks at ready() again and again, with a pause between looks, for up to limit: for a caller that
// would otherwise sleep until another thread or the kernel makes ready() true, where that comes
// sooner than a sleeping thread can be woken (a wake-up costs tens of microseconds on a virtual
// machine). The clock is read every 64 looks only. Returns whether ready() held; a limit of 0 or
// less asks once.
template <class Ready>
bool WatchBriefly(Ready&& ready, std::chrono::microseconds limit) {
    if (limit.count() <= 0) return ready();
    const auto until = std::chrono::steady_clock::now() + limit;
    for (uint32_t look = 1;; ++look) {
        if (ready()) return true;
        __builtin_ia32_pause();
        if (look % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
    }
}

}  // namespace synch
