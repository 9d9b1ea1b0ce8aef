#pragma once

// Seeded mutation loops for the fuzz tests of the disk image and partition-table readers (header
// only, not part of the library). A loop's body makes one mutant's bytes through the mutant's own
// image_mutator_t, hands them to the reader and says whether the reader took them; a clear
// failure, or a reader that answers, is the expected outcome, a crash, a hang or a sanitizer
// report is a finding.
//
// Each mutant draws from its own generator, made from the run's seed and the mutant's number, so
// one mutant can be repeated alone. Environment of a run, the same for every loop (scripts/fuzz-disk
// runs them all for longer with a fresh seed):
//   ZU_FUZZ_SEED     the seed (fixed unless set, the same as the XML loops', so that the normal
//                    test run repeats);
//   ZU_FUZZ_MUTANTS  how many mutants (the loop's own count unless set);
//   ZU_FUZZ_SECONDS  run for that long instead, as many mutants as fit;
//   ZU_FUZZ_MUTANT   run only the mutant of that number;
//   ZU_FUZZ_KEEP     a folder: each mutant's files are written there (as <loop>-current-<part>.bin,
//                    with <loop>-current.txt naming the mutant) before the reader sees them, so a
//                    crash or a hang leaves its input behind;
//   ZU_FUZZ_REPORT   at the end, how many mutants each refusal a loop records stopped (by the
//                    refusal's first line): where a run's mutants stop.
// Every loop prints how many mutants ran and how many the reader took, so a run shows how deep it
// reaches. A mutant that runs far too long (a hang) aborts the process naming the seed and the
// mutant; a sanitizer report, a crash or an exception out of the body names them too, and the test's
// failed checks inside a mutant carry its name.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disk/core/testing/image_mutator.h"
#include "xml/testing/xml_mutator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define ZU_DISK_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ZU_DISK_FUZZ_SANITIZED 1
#endif
#endif
#ifdef ZU_DISK_FUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace disktest {

inline const char* FuzzEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

inline uint64_t FuzzEnvNumber(const char* name, uint64_t fallback) {
    const char* text = FuzzEnv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

// The text that names the running mutant, for the hang and crash reports. One fuzz loop runs at a
// time in a test binary; the loop's thread writes the buffer before each mutant starts, the
// watchdog and the crash report read it only when the process is about to die.
inline char g_fuzzMutant[256] = "";

inline void PrintFuzzMutant() {
    const size_t length = ::strnlen(g_fuzzMutant, sizeof g_fuzzMutant);
    if (length == 0) return;
    static const char kPrefix[] = "\ndisk fuzz: the process dies in ";
    (void)!::write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
    (void)!::write(STDERR_FILENO, g_fuzzMutant, length);
    (void)!::write(STDERR_FILENO, "\n", 1);
}

#ifndef ZU_DISK_FUZZ_SANITIZED
inline void OnFuzzFatalSignal(int signal) {
    PrintFuzzMutant();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
#endif

// Makes a crash name the running mutant: through the sanitizers' death callback when they are
// built in (their own signal handlers must stay), through the fatal signals otherwise. GCC links
// UndefinedBehaviorSanitizer as a runtime of its own beside AddressSanitizer's, with its own copy
// of the callback, so that one is set as well.
inline void InstallFuzzCrashReport() {
#ifdef ZU_DISK_FUZZ_SANITIZED
    __sanitizer_set_death_callback(&PrintFuzzMutant);
    if (void* ubsan = ::dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        using set_callback_t = void (*)(void (*)());
        if (auto set = reinterpret_cast<set_callback_t>(::dlsym(ubsan, "__sanitizer_set_death_callback")))
            set(&PrintFuzzMutant);
        ::dlclose(ubsan);
    }
#else
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        std::signal(signal, &OnFuzzFatalSignal);
#endif
}

// The time bound of one mutant: far above what any mutant needs, even in the sanitizer build; past
// it the mutant is taken for a hang.
inline constexpr std::chrono::seconds kMutantTimeLimit{60};

// Aborts the process when one mutant runs past the limit: a hang is a finding like a crash, and the
// loop must not wait for ever on it. A thread of its own waits for each mutant's end; the loop's
// thread only marks begin and end.
class fuzz_watchdog_t {
public:
    explicit fuzz_watchdog_t(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { Watch(); }) {}
    ~fuzz_watchdog_t() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    fuzz_watchdog_t(const fuzz_watchdog_t&) = delete;
    fuzz_watchdog_t& operator=(const fuzz_watchdog_t&) = delete;

    void Begin() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_generation;
            m_active = true;
            m_deadline = std::chrono::steady_clock::now() + m_limit;
        }
        m_changed.notify_all();
    }
    void End() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_active = false;
        }
        m_changed.notify_all();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            if (!m_active) {
                m_changed.wait(lock);
                continue;
            }
            const uint64_t generation = m_generation;
            if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout && m_active &&
                generation == m_generation && !m_stop) {
                std::fprintf(stderr, "\ndisk fuzz: %s has run for more than %lld s: taken for a hang.\n",
                             g_fuzzMutant, static_cast<long long>(m_limit.count()));
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_changed;
    uint64_t m_generation = 0;
    bool m_active = false;
    bool m_stop = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::thread m_thread;  // last: starts once the fields exist
};

// How the mutants of a run fared. The loop's thread alone touches it.
struct fuzz_tally_t {
    uint64_t ran = 0;
    uint64_t taken = 0;                        // the mutants the reader took
    uint64_t refused = 0;                      // the refusals the loop recorded
    std::map<std::string, uint64_t> refusals;  // by the first line of the failure

    void Print(const char* loop) const {
        std::cout << loop << " mutants: " << ran << ", taken by the reader: " << taken;
        if (refused != 0) std::cout << ", refusals recorded: " << refused;
        std::cout << "\n";
        if (FuzzEnv("ZU_FUZZ_REPORT") == nullptr) return;
        for (const auto& [text, count] : refusals)
            std::cout << std::setw(8) << count << " " << text << "\n";
    }
};

// One mutant as a loop body sees it.
struct mutant_t {
    const char* loop;
    uint64_t seed;
    uint64_t number;
    image_mutator_t& mutate;
    fuzz_tally_t& tally;

    // The loop, the mutant and how to repeat it.
    std::string Name() const { return g_fuzzMutant; }

    // Writes the bytes to the ZU_FUZZ_KEEP folder, when one is set, over the previous mutant's; a
    // loop calls it for every file of the mutant before the reader runs.
    void Keep(const std::string& bytes, const std::string& part = "image") const {
        const char* folder = FuzzEnv("ZU_FUZZ_KEEP");
        if (folder == nullptr) return;
        const std::string stem = std::string(folder) + "/" + loop + "-current";
        std::ofstream(stem + "-" + part + ".bin", std::ios::binary | std::ios::trunc) << bytes;
        std::ofstream(stem + ".txt", std::ios::trunc) << g_fuzzMutant << "\n";
    }

    // Counts the reader's refusal of the mutant for the run's report.
    void Refused(const std::exception& e) const {
        ++tally.refused;
        const std::string text = e.what();
        ++tally.refusals[text.substr(0, text.find('\n'))];
    }
};

// Runs body(mutant) for `count` mutants (or as the environment says), each under the time bound;
// the body returns whether the reader took the mutant. Prints and returns how the mutants fared.
template <class Body>
fuzz_tally_t RunMutants(const char* loop, uint64_t count, Body body) {
    const uint64_t seed = xmlpp::xmltest::FuzzSeed();
    InstallFuzzCrashReport();
    fuzz_watchdog_t watchdog(kMutantTimeLimit);
    const char* only = FuzzEnv("ZU_FUZZ_MUTANT");
    const uint64_t first = only != nullptr ? std::strtoull(only, nullptr, 10) : 0;
    const uint64_t last = only != nullptr ? first + 1 : FuzzEnvNumber("ZU_FUZZ_MUTANTS", count);
    const bool timed = FuzzEnv("ZU_FUZZ_SECONDS") != nullptr && only == nullptr;
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(xmlpp::xmltest::FuzzSeconds());
    fuzz_tally_t tally;
    for (uint64_t number = first; timed ? std::chrono::steady_clock::now() < end : number < last; ++number) {
        std::snprintf(g_fuzzMutant, sizeof g_fuzzMutant,
                      "%s mutant %llu (repeat it with ZU_FUZZ_SEED=%llu ZU_FUZZ_MUTANT=%llu)", loop,
                      static_cast<unsigned long long>(number), static_cast<unsigned long long>(seed),
                      static_cast<unsigned long long>(number));
        image_mutator_t mutator(seed, number);
        const mutant_t mutant{loop, seed, number, mutator, tally};
        SCOPED_TRACE(std::string(g_fuzzMutant));
        watchdog.Begin();
        try {
            if (body(mutant)) ++tally.taken;
        } catch (...) {
            // Whatever the test makes of it, the mutant is named.
            watchdog.End();
            std::fprintf(stderr, "\ndisk fuzz: an exception left %s\n", g_fuzzMutant);
            g_fuzzMutant[0] = '\0';
            throw;
        }
        watchdog.End();
        ++tally.ran;
    }
    g_fuzzMutant[0] = '\0';
    tally.Print(loop);
    return tally;
}

// The loop of a format whose seeds are single images: each mutant picks a seed, makes its bytes
// with Mutation(mutator, seed).Apply(), keeps them, and hands them to read(bytes, seed), which says
// whether the reader took them.
template <class Mutation, class Seed, class Read>
fuzz_tally_t RunImageMutants(const char* loop, uint64_t count, const std::vector<Seed>& seeds, Read read) {
    return RunMutants(loop, count, [&](const mutant_t& mutant) {
        const Seed& seed = mutant.mutate.Pick(seeds);
        std::string bytes = Mutation(mutant.mutate, seed).Apply();
        mutant.Keep(bytes);
        return read(std::move(bytes), seed);
    });
}

}  // namespace disktest
