#pragma once

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

// The CPU time of the whole process (every thread), in seconds.
inline double ProcessCpuNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The seconds since a time point of the steady clock.
inline double SecondsOf(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// What one call costs: its elapsed time and the CPU time of the process over it, in seconds.
struct call_time_t {
    double seconds = 0;
    double cpuSeconds = 0;
};

// The cost of one call of `work` in one round: the call repeated until at least `minRound` has
// passed, so that short calls are not lost in the clock's grain.
template <class Work>
call_time_t CallTimeOfRound(Work& work, std::chrono::duration<double> minRound) {
    using clock_t = std::chrono::steady_clock;
    const double cpuBefore = ProcessCpuNow();
    const auto began = clock_t::now();
    long calls = 0;
    std::chrono::duration<double> elapsed{};
    do {
        work();
        ++calls;
        elapsed = clock_t::now() - began;
    } while (elapsed < minRound);
    return {elapsed.count() / static_cast<double>(calls),
            (ProcessCpuNow() - cpuBefore) / static_cast<double>(calls)};
}

inline double MedianOfRounds(std::vector<double> perCall) {
    std::nth_element(perCall.begin(), perCall.begin() + static_cast<long>(perCall.size() / 2), perCall.end());
    return perCall[perCall.size() / 2];
}

// The median elapsed and the median CPU time of one call of each of works, in their order: the sides
// of one comparison, whose rounds take turns (round r begins with side r mod n), so that a drift of
// the machine (its clock, its other load, a warm cache) falls on every side alike.
template <class... Works>
std::array<call_time_t, sizeof...(Works)> MedianCallTimesByTurns(int rounds,
                                                                 std::chrono::duration<double> minRound,
                                                                 Works&&... works) {
    constexpr size_t n = sizeof...(Works);
    const std::array<std::function<call_time_t()>, n> round = {
        std::function<call_time_t()>([&works, minRound] { return CallTimeOfRound(works, minRound); })...};
    std::array<std::vector<double>, n> seconds, cpu;
    for (int r = 0; r < rounds; ++r)
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t i = (turn + static_cast<size_t>(r)) % n;
            const call_time_t t = round[i]();
            seconds[i].push_back(t.seconds);
            cpu[i].push_back(t.cpuSeconds);
        }
    std::array<call_time_t, n> medians{};
    for (size_t i = 0; i < n; ++i)
        medians[i] = {MedianOfRounds(std::move(seconds[i])), MedianOfRounds(std::move(cpu[i]))};
    return medians;
}

// The median elapsed and the median CPU time of one call of `work` over `rounds` rounds: for a side
// measured alone.
template <class Work>
call_time_t MedianCallTime(Work&& work, int rounds = 5,
                           std::chrono::duration<double> minRound = std::chrono::milliseconds(50)) {
    return MedianCallTimesByTurns(rounds, minRound, work)[0];
}

}  // namespace bench
