#pragma once

// Test helpers for code that runs on other threads (header only; not part of the library).

#include <atomic>
#include <chrono>
#include <thread>

namespace threads_testing {

// Spins until `condition()` holds or a generous deadline passes; the deadline only keeps a broken
// build from hanging. Returns whether the condition held.
template <class Condition>
bool Await(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

inline bool AwaitFlag(const std::atomic<bool>& flag) {
    return Await([&flag] { return flag.load(); });
}

}  // namespace threads_testing
