#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace synch {

// Tells the processor that the caller spins (a pause on x86, a yield hint on ARM), where it has one.
inline void PauseInSpin() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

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
        PauseInSpin();
        if (look % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
    }
}

// The watch of a caller that waits again and again for the same kind of event: it watches only
// while the waits before ended within the limit. Where the event takes longer (a read at queue depth
// 1, a slow device), every look is lost time, and on a virtual machine a thread that spins with
// pauses also gives its processor away to the hypervisor; there the caller sleeps at once. Any
// thread may watch and report waits.
class brief_watch_t {
public:
    explicit brief_watch_t(std::chrono::microseconds limit) : m_limit(limit) {}

    // Whether a watch would look at all now.
    bool IsWorthIt() const {
        return m_limit.count() > 0 &&
               m_lastWaitNs.load(std::memory_order_relaxed) <=
                   std::chrono::duration_cast<std::chrono::nanoseconds>(m_limit).count();
    }
    // Watches ready() for up to the limit when that is worth it; false without a look otherwise.
    template <class Ready>
    bool Watch(Ready&& ready) const {
        return IsWorthIt() && WatchBriefly(ready, m_limit);
    }
    // How long the last whole wait took, the watch included.
    void Waited(std::chrono::steady_clock::duration took) {
        m_lastWaitNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(),
                           std::memory_order_relaxed);
    }

private:
    const std::chrono::microseconds m_limit;
    std::atomic<int64_t> m_lastWaitNs{0};
};

}  // namespace synch
