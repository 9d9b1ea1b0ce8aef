#pragma once

// Seeded mutation of disk images for the fuzz loops of the image and partition-table readers
// (header only, not part of the library). Nothing here knows a format: a loop names the fields
// and areas of its format, edits them through a mutator, seals the checksums that guard them
// again in most mutants, and hands the bytes to the reader.
//
// Each mutant draws from its own generator, made from the run's seed and the mutant's number, so
// one mutant can be repeated alone. Environment of a run:
//   ZU_FUZZ_SEED     the seed (fixed unless set, as for the XML loops);
//   ZU_FUZZ_SECONDS  run for that long instead of the loop's own count of mutants;
//   ZU_FUZZ_MUTANT   run only the mutant of that number;
//   ZU_FUZZ_KEEP     a folder: each mutant's files are written there (as <loop>-current-<part>.bin,
//                    with <loop>-current.txt naming the mutant) before the reader sees them, so a
//                    crash or a hang leaves its input behind.
// A mutant that runs far too long (a hang) aborts the process naming the seed and the mutant; a
// sanitizer report or a crash names them too.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "xml/testing/xml_mutator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define ZU_IMAGE_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ZU_IMAGE_FUZZ_SANITIZED 1
#endif
#endif
#ifdef ZU_IMAGE_FUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace imagefuzz {

// The text that names the running mutant, for the hang and crash reports. One fuzz loop runs at a
// time in a test binary; the buffer is written before the mutant starts and read only when the
// process is about to die.
inline char g_currentMutant[256] = "";

inline void PrintCurrentMutant() {
    const size_t length = ::strnlen(g_currentMutant, sizeof g_currentMutant);
    if (length == 0) return;
    static const char kPrefix[] = "\nimage fuzz: the process dies in ";
    (void)!::write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
    (void)!::write(STDERR_FILENO, g_currentMutant, length);
    (void)!::write(STDERR_FILENO, "\n", 1);
}

#ifndef ZU_IMAGE_FUZZ_SANITIZED
inline void OnFatalSignal(int signal) {
    PrintCurrentMutant();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
#endif

// Makes a crash name the running mutant: through the sanitizers' death callback when they are
// built in (their own signal handlers must stay), through the fatal signals otherwise. GCC links
// UndefinedBehaviorSanitizer as a runtime of its own beside AddressSanitizer's, with its own copy
// of the callback, so that one is set as well.
inline void InstallCrashReport() {
#ifdef ZU_IMAGE_FUZZ_SANITIZED
    __sanitizer_set_death_callback(&PrintCurrentMutant);
    if (void* ubsan = ::dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        using set_callback_t = void (*)(void (*)());
        if (auto set = reinterpret_cast<set_callback_t>(::dlsym(ubsan, "__sanitizer_set_death_callback")))
            set(&PrintCurrentMutant);
        ::dlclose(ubsan);
    }
#else
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        std::signal(signal, &OnFatalSignal);
#endif
}

inline const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The time bound of one mutant: far above what any mutant needs, even in the sanitizer build; past
// it the mutant is taken for a hang.
inline constexpr std::chrono::seconds kMutantTimeLimit{60};

// Aborts the process when one mutant runs past the limit. A thread of its own waits for each
// mutant's end; the test thread only marks begin and end.
class mutant_watchdog_t {
public:
    explicit mutant_watchdog_t(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { Watch(); }) {}
    ~mutant_watchdog_t() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    mutant_watchdog_t(const mutant_watchdog_t&) = delete;
    mutant_watchdog_t& operator=(const mutant_watchdog_t&) = delete;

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
                std::fprintf(stderr, "\nimage fuzz: %s has run for more than %lld s: taken for a hang.\n",
                             g_currentMutant, static_cast<long long>(m_limit.count()));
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

// Random edits of an image's bytes. Offsets that fall outside the bytes are skipped, so a loop may
// name fields of structures whose place was itself mutated.
class mutator_t {
public:
    mutator_t(uint64_t seed, uint64_t mutant) : m_random(Mix(seed, mutant)) {}

    uint64_t Below(uint64_t bound) {
        return bound == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, bound - 1)(m_random);
    }
    bool OneIn(uint64_t n) { return Below(n) == 0; }
    template <class T>
    const T& Pick(const std::vector<T>& values) {
        return values[Below(values.size())];
    }

    // A value near a boundary of some integer width, or near one of the format's own values
    // (sizes, offsets, counts of the image at hand), or a random one.
    uint64_t Interesting(const std::vector<uint64_t>& own = {}) {
        static const std::vector<uint64_t> kBoundaries = {0,
                                                          1,
                                                          2,
                                                          0x7F,
                                                          0x80,
                                                          0xFF,
                                                          0x100,
                                                          0x1FF,
                                                          0x200,
                                                          0x7FFF,
                                                          0x8000,
                                                          0xFFFF,
                                                          0x10000,
                                                          0x7FFFFFFF,
                                                          0x80000000,
                                                          0xFFFFFFFE,
                                                          0xFFFFFFFF,
                                                          0x100000000,
                                                          0x7FFFFFFFFFFFFFFF,
                                                          0x8000000000000000,
                                                          0xFFFFFFFFFFFFFE00,
                                                          0xFFFFFFFFFFFFFFFF};
        switch (Below(4)) {
            case 0:
                return Pick(kBoundaries);
            case 1:
                return m_random();
            default:
                if (own.empty()) return Pick(kBoundaries);
                return Pick(own) + Pick(std::vector<uint64_t>{0, 0, 1, ~uint64_t{0}, 512, ~uint64_t{511}});
        }
    }

    // Stores value in width bytes (1 to 8) at offset, little- or big-endian.
    static void Store(std::string& bytes, uint64_t offset, unsigned width, uint64_t value, bool bigEndian) {
        if (offset > bytes.size() || width > bytes.size() - offset) return;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
            bytes[offset + i] = static_cast<char>(value >> shift);
        }
    }
    static uint64_t Load(const std::string& bytes, uint64_t offset, unsigned width, bool bigEndian) {
        if (offset > bytes.size() || width > bytes.size() - offset) return 0;
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
            value |= uint64_t{static_cast<uint8_t>(bytes[offset + i])} << shift;
        }
        return value;
    }

    // One field set to an interesting value.
    void SetField(std::string& bytes, uint64_t offset, unsigned width, bool bigEndian,
                  const std::vector<uint64_t>& own = {}) {
        Store(bytes, offset, width, Interesting(own), bigEndian);
    }

    // One to four plain edits inside [begin, end): a byte, a bit, a run zeroed or set to 0xFF, a
    // run of random bytes, a run copied from elsewhere in the area.
    void Scribble(std::string& bytes, uint64_t begin, uint64_t end) {
        end = std::min<uint64_t>(end, bytes.size());
        if (begin >= end) return;
        const uint64_t size = end - begin;
        for (int edits = 1 + static_cast<int>(Below(4)); edits > 0; --edits) {
            const uint64_t at = begin + Below(size);
            const uint64_t run = std::min<uint64_t>(end - at, 1 + Below(32));
            switch (Below(6)) {
                case 0:
                    bytes[at] = static_cast<char>(Below(256));
                    break;
                case 1:
                    bytes[at] = static_cast<char>(bytes[at] ^ (1u << Below(8)));
                    break;
                case 2:
                    std::memset(bytes.data() + at, 0, run);
                    break;
                case 3:
                    std::memset(bytes.data() + at, 0xFF, run);
                    break;
                case 4:
                    for (uint64_t i = 0; i < run; ++i)
                        bytes[at + i] = static_cast<char>(Below(256));
                    break;
                default: {
                    const uint64_t from = begin + Below(size);
                    const uint64_t copied = std::min(run, end - from);
                    std::memmove(bytes.data() + at, bytes.data() + from, copied);
                    break;
                }
            }
        }
    }

    std::mt19937_64& Random() { return m_random; }

private:
    // splitmix64 over the pair, so neighbouring mutants draw unrelated streams.
    static uint64_t Mix(uint64_t seed, uint64_t mutant) {
        uint64_t z = seed ^ (mutant + 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::mt19937_64 m_random;
};

// One mutant as a loop body sees it.
struct mutant_t {
    const char* loop;
    uint64_t seed;
    uint64_t number;
    mutator_t& mutate;

    // Writes the bytes to the ZU_FUZZ_KEEP folder, when one is set, over the previous mutant's; a
    // loop calls it for every file of the mutant before the reader runs.
    void Keep(const std::string& bytes, const std::string& part = "image") const {
        const char* folder = Env("ZU_FUZZ_KEEP");
        if (folder == nullptr) return;
        const std::string stem = std::string(folder) + "/" + loop + "-current";
        std::ofstream(stem + "-" + part + ".bin", std::ios::binary | std::ios::trunc) << bytes;
        std::ofstream(stem + ".txt", std::ios::trunc) << g_currentMutant << "\n";
    }
};

// Runs body(mutant) for `count` mutants (or as ZU_FUZZ_SECONDS and ZU_FUZZ_MUTANT say), each under
// the time bound; returns how many ran.
template <class Body>
uint64_t RunMutants(const char* loop, uint64_t count, Body body) {
    const uint64_t seed = xmlpp::xmltest::FuzzSeed();
    InstallCrashReport();
    mutant_watchdog_t watchdog(kMutantTimeLimit);
    uint64_t first = 0;
    uint64_t last = count;
    if (const char* only = Env("ZU_FUZZ_MUTANT")) {
        first = std::strtoull(only, nullptr, 10);
        last = first + 1;
    }
    const bool timed = Env("ZU_FUZZ_SECONDS") != nullptr && Env("ZU_FUZZ_MUTANT") == nullptr;
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(xmlpp::xmltest::FuzzSeconds());
    uint64_t ran = 0;
    for (uint64_t number = first; timed ? std::chrono::steady_clock::now() < end : number < last; ++number) {
        std::snprintf(g_currentMutant, sizeof g_currentMutant,
                      "%s mutant %llu (repeat it with ZU_FUZZ_SEED=%llu ZU_FUZZ_MUTANT=%llu)", loop,
                      static_cast<unsigned long long>(number), static_cast<unsigned long long>(seed),
                      static_cast<unsigned long long>(number));
        mutator_t mutator(seed, number);
        mutant_t mutant{loop, seed, number, mutator};
        SCOPED_TRACE(std::string(g_currentMutant));
        watchdog.Begin();
        body(mutant);
        watchdog.End();
        ++ran;
    }
    g_currentMutant[0] = '\0';
    return ran;
}

// The loop of a format whose seeds are single images: each mutant picks a seed, makes its bytes
// with Mutation(mutator, seed).Apply(), keeps them, and hands them to read(bytes, seed), which says
// whether the reader took them. How many were taken is printed, so a run shows how deep it reaches;
// returns how many ran.
template <class Mutation, class Seed, class Read>
uint64_t RunImageMutants(const char* loop, uint64_t count, const std::vector<Seed>& seeds, Read read) {
    uint64_t taken = 0;
    const uint64_t ran = RunMutants(loop, count, [&](const mutant_t& mutant) {
        const Seed& seed = mutant.mutate.Pick(seeds);
        std::string bytes = Mutation(mutant.mutate, seed).Apply();
        mutant.Keep(bytes);
        if (read(std::move(bytes), seed)) ++taken;
    });
    std::cout << loop << " mutants: " << ran << ", taken by the reader: " << taken << "\n";
    return ran;
}

}  // namespace imagefuzz
