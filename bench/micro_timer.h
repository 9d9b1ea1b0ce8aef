#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

// The median time of one call of `work`, in seconds: `rounds` rounds, each repeating the call
// until at least `minRound` has passed, so that short calls are not lost in the clock's grain.
// In-process comparisons run their two sides through this one helper, interleaved by the caller.
template <class Work>
double MedianSecondsPerCall(Work&& work, int rounds = 5,
                            std::chrono::duration<double> minRound = std::chrono::milliseconds(50)) {
    using clock_t = std::chrono::steady_clock;
    std::vector<double> perCall;
    for (int round = 0; round < rounds; ++round) {
        const auto began = clock_t::now();
        long calls = 0;
        std::chrono::duration<double> elapsed{};
        do {
            work();
            ++calls;
            elapsed = clock_t::now() - began;
        } while (elapsed < minRound);
        perCall.push_back(elapsed.count() / static_cast<double>(calls));
    }
    std::nth_element(perCall.begin(), perCall.begin() + rounds / 2, perCall.end());
    return perCall[static_cast<size_t>(rounds / 2)];
}

}  // namespace bench
