#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

// The time of one call of `work` in one round, in seconds: the call repeated until at least
// `minRound` has passed, so that short calls are not lost in the clock's grain.
template <class Work>
double SecondsPerCallOfRound(Work& work, std::chrono::duration<double> minRound) {
    using clock_t = std::chrono::steady_clock;
    const auto began = clock_t::now();
    long calls = 0;
    std::chrono::duration<double> elapsed{};
    do {
        work();
        ++calls;
        elapsed = clock_t::now() - began;
    } while (elapsed < minRound);
    return elapsed.count() / static_cast<double>(calls);
}

inline double MedianOfRounds(std::vector<double> perCall) {
    std::nth_element(perCall.begin(), perCall.begin() + static_cast<long>(perCall.size() / 2), perCall.end());
    return perCall[perCall.size() / 2];
}

// The median time of one call of `work`, in seconds, over `rounds` rounds: for a side measured alone.
template <class Work>
double MedianSecondsPerCall(Work&& work, int rounds = 5,
                            std::chrono::duration<double> minRound = std::chrono::milliseconds(50)) {
    std::vector<double> perCall;
    for (int round = 0; round < rounds; ++round)
        perCall.push_back(SecondsPerCallOfRound(work, minRound));
    return MedianOfRounds(std::move(perCall));
}

// The median time of one call of each of works, in seconds, in their order: the sides of one
// comparison, whose rounds take turns (round r begins with side r mod n), so that a drift of the
// machine (its clock, its other load, a warm cache) falls on every side alike.
template <class... Works>
std::array<double, sizeof...(Works)> MedianSecondsPerCallByTurns(int rounds,
                                                                 std::chrono::duration<double> minRound,
                                                                 Works&&... works) {
    constexpr size_t n = sizeof...(Works);
    const std::array<std::function<double()>, n> round = {
        std::function<double()>([&works, minRound] { return SecondsPerCallOfRound(works, minRound); })...};
    std::array<std::vector<double>, n> perCall;
    for (int r = 0; r < rounds; ++r)
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t i = (turn + static_cast<size_t>(r)) % n;
            perCall[i].push_back(round[i]());
        }
    std::array<double, n> medians{};
    for (size_t i = 0; i < n; ++i)
        medians[i] = MedianOfRounds(std::move(perCall[i]));
    return medians;
}

}  // namespace bench
