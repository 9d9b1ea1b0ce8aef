#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>

// Seeded mutation loops for the fuzz tests of the image readers. Each mutant draws from a
// generator of its own, seeded from the run's seed and the mutant's number, so that one finding
// can be run again alone. The environment steers a run:
//   ZU_FUZZ_SEED     the run's seed (a fixed one unless set, so the normal test run repeats);
//   ZU_FUZZ_MUTANTS  how many mutants (the test's own count unless set);
//   ZU_FUZZ_SECONDS  run by time instead, as many mutants as fit;
//   ZU_FUZZ_MUTANT   only this one mutant of the seed.
// A watchdog aborts the process, naming the seed and the mutant, when one mutant takes far longer
// than any should: a hang is a finding like a crash, and the loop must not wait for ever on it.
namespace disktest {

inline uint64_t FuzzEnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

inline uint64_t FuzzRunSeed(uint64_t fixed) {
    return FuzzEnvNumber("ZU_FUZZ_SEED", fixed);
}

// The generator of one mutant.
inline std::mt19937_64 FuzzMutantRandom(uint64_t seed, uint64_t mutant) {
    std::seed_seq sequence{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                           static_cast<uint32_t>(mutant), static_cast<uint32_t>(mutant >> 32)};
    return std::mt19937_64(sequence);
}

inline std::string FuzzMutantName(uint64_t seed, uint64_t mutant) {
    return "ZU_FUZZ_SEED=" + std::to_string(seed) + " ZU_FUZZ_MUTANT=" + std::to_string(mutant);
}

// Aborts the process when an armed mutant is still running at its deadline. Arm and Disarm come
// from the loop's thread; the watchdog's own thread only waits.
class fuzz_watchdog_t {
public:
    explicit fuzz_watchdog_t(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { Watch(); }) {}
    ~fuzz_watchdog_t() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    fuzz_watchdog_t(const fuzz_watchdog_t&) = delete;
    fuzz_watchdog_t& operator=(const fuzz_watchdog_t&) = delete;

    void Arm(std::string what) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_what = std::move(what);
            m_deadline = std::chrono::steady_clock::now() + m_limit;
            m_armed = true;
        }
        m_changed.notify_all();
    }
    void Disarm() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_armed = false;
        }
        m_changed.notify_all();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (!m_armed) {
                m_changed.wait(lock);
                continue;
            }
            const auto deadline = m_deadline;
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && m_armed &&
                m_deadline == deadline) {
                std::fprintf(stderr, "Fuzz mutant still running after %lld s, taken for a hang: %s\n",
                             static_cast<long long>(m_limit.count()), m_what.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_what;
    std::thread m_thread;  // last: starts once the fields above exist
};

// Runs body(mutant number, its generator) for each mutant of the run under the watchdog; returns
// the number of mutants run. A failure inside body is the test's own business (gtest's checks);
// the loop only names the mutant while it runs.
template <class Body>
uint64_t RunFuzzMutants(uint64_t fixedSeed, uint64_t defaultMutants, Body body,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
    const uint64_t seed = FuzzRunSeed(fixedSeed);
    fuzz_watchdog_t watchdog(limit);
    auto runOne = [&](uint64_t mutant) {
        const std::string name = FuzzMutantName(seed, mutant);
        std::mt19937_64 random = FuzzMutantRandom(seed, mutant);
        watchdog.Arm(name);
        try {
            body(mutant, random, name);
        } catch (...) {
            // Whatever the test makes of it, the mutant is named.
            std::fprintf(stderr, "Fuzz mutant failed with an exception: %s\n", name.c_str());
            watchdog.Disarm();
            throw;
        }
        watchdog.Disarm();
    };
    if (std::getenv("ZU_FUZZ_MUTANT") != nullptr) {
        runOne(FuzzEnvNumber("ZU_FUZZ_MUTANT", 0));
        return 1;
    }
    const uint64_t seconds = FuzzEnvNumber("ZU_FUZZ_SECONDS", 0);
    if (seconds != 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        uint64_t mutant = 0;
        while (std::chrono::steady_clock::now() < end)
            runOne(mutant++);
        return mutant;
    }
    const uint64_t count = FuzzEnvNumber("ZU_FUZZ_MUTANTS", defaultMutants);
    for (uint64_t mutant = 0; mutant < count; ++mutant)
        runOne(mutant);
    return count;
}

}  // namespace disktest
