#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace posix {

// Where signal and crash reports go: the path of the process log file, published for signal
// handlers. The log set-up writes it; handlers on any thread read it without locks.
//
// Every path ever published stays in memory for the rest of the process, so a handler that read
// the pointer can use it while the log set-up publishes another one. Paths change only when the
// log is set up again, so the few texts kept cost nothing worth saving.
class SSignalLogSettings {
public:
    static constexpr std::size_t kMaxPathSize = 4096;  // the terminating zero included

    constexpr SSignalLogSettings() = default;

    // The path, or null while none was set.
    const char* GetPath() const noexcept { return m_current.load(std::memory_order_acquire); }
    bool GetFollowLinks() const noexcept { return m_followLinks.load(std::memory_order_acquire); }
    void SetFollowLinks(bool follow) noexcept { m_followLinks.store(follow, std::memory_order_release); }

    // Copies at most 4095 characters. Not for signal handlers: callers serialise their changes.
    void SetPath(const std::string& path) noexcept;

private:
    std::atomic<const char*> m_current{nullptr};
    std::atomic<bool> m_followLinks{true};
    std::mutex m_setPathMutex;  // serialises the writers of the path and the kept texts
};

// Publishes the path of the log file that signal handlers write to.
void SetSignalLogPath(const std::string& path) noexcept;
// The one process-wide record.
SSignalLogSettings& GetSignalLogSettings() noexcept;

}  // namespace posix
