#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/micro_timer.h"

namespace bench {

// What one side of a run reports: the volume it received and what it cost this process. Every
// side prints one line "RESULT key=value ..." that the driver reads back (ParseResult).
struct run_result_t {
    uint64_t bytes = 0;
    uint64_t docs = 0;
    double seconds = 0;               // from the first request to the last byte in the reader's buffer
    double cpuSeconds = 0;            // user + system time of the whole process over the run
    uint64_t peakRssKiB = 0;          // the process's peak resident set (VmHWM)
    double waitSeconds = 0;           // the reader: time spent waiting for data
    double producerWaitSeconds = -1;  // the plug-in's producer: time waiting for room; -1 when not known
    uint64_t chunks = 0;

    std::string ToLine() const;
};

// Reads the "RESULT" line out of a side's output; throws std::runtime_error when there is none.
run_result_t ParseResult(const std::string& output);

// Process CPU time (user + system) in seconds.
double ProcessCpuSeconds();
// The process's peak resident set in KiB (VmHWM of /proc/self/status).
uint64_t PeakRssKiB();

// The elapsed and CPU time of one run, from construction to Stop, written into the result.
class run_timer_t {
public:
    run_timer_t() : m_cpuBefore(ProcessCpuSeconds()), m_began(std::chrono::steady_clock::now()) {}
    void Stop(run_result_t& result) const {
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count();
        result.cpuSeconds = ProcessCpuSeconds() - m_cpuBefore;
    }

private:
    double m_cpuBefore;
    std::chrono::steady_clock::time_point m_began;
};

// A stopwatch that sums the intervals between Start and Stop.
class wait_clock_t {
public:
    void Start() { m_started = std::chrono::steady_clock::now(); }
    void Stop() { m_total += std::chrono::steady_clock::now() - m_started; }
    double Seconds() const { return std::chrono::duration<double>(m_total).count(); }

private:
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::duration m_total{};
};

// The elapsed and CPU time of one call of work in this process.
call_time_t TimeInProcess(const std::function<void()>& work);

// Runs every side `reps` times by turns, the first of them changing from turn to turn so that a drift
// of the machine falls on all alike, and returns each side's best run (least seconds, with its CPU
// time), in the order of sides. A side returns the figures of its own run (TimeInProcess, or an
// outside tool's own clock and its CPU time).
std::vector<call_time_t> BestRunsByTurns(int reps, const std::vector<std::function<call_time_t()>>& sides);

}  // namespace bench
