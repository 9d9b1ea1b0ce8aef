/*
 * Keeps one process-wide set of function pointers, filled on first use with the system's
 * functions; SetPerfSeams replaces the whole set without a lock.
 */
#include "perf/perf_seams.h"

#include <pthread.h>
#include <unistd.h>

#include <type_traits>

namespace perf {

namespace {

int64_t SystemMonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t SystemResolutionNs() {
    timespec resolution{};
    if (::clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return 0;
    return resolution.tv_nsec;
}

uint32_t SystemThreadTag() {
    static_assert(sizeof(pthread_t) == 8 && std::is_integral_v<pthread_t>,
                  "the tag folds a 64-bit thread value");
    const uint64_t t = static_cast<uint64_t>(::pthread_self());
    // Folds the upper half into the lower: 0x0000000100000003 gives 1 ^ 3 = 2. Two threads can
    // therefore share a tag.
    return static_cast<uint32_t>((t >> 32) ^ t);
}

int64_t SystemProcessId() {
    return ::getpid();
}

std::time_t SystemWallClock() {
    return ::time(nullptr);
}

SPerfSeams& Seams() {
    static SPerfSeams seams = GetDefaultPerfSeams();
    return seams;
}

}  // namespace

SPerfSeams GetDefaultPerfSeams() noexcept {
    return {&SystemMonotonicNs, &SystemResolutionNs, &SystemThreadTag, &SystemProcessId, &SystemWallClock};
}

const SPerfSeams& GetPerfSeams() noexcept {
    return Seams();
}

SPerfSeams SetPerfSeams(const SPerfSeams& seams) noexcept {
    // Has to be a copy: a reference would show the new seams after the next line.
    const SPerfSeams previous = Seams();
    Seams() = seams;
    return previous;
}

}  // namespace perf
