/*
 * Takes elapsed time, CPU time and peak memory, and carries one run's figures as a line of text.
 * ToLine and ParseResult are the two ends of that format, so a key changed in one must change in
 * the other. TimeInProcess gives a run's figures in the form that BestRunsByTurns compares.
 */
#include "bench/bench_measure.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace bench {

std::string run_result_t::ToLine() const {
    char line[512];
    std::snprintf(
        line, sizeof line,
        "RESULT bytes=%llu docs=%llu seconds=%.6f cpu=%.6f rss_kib=%llu wait=%.6f producer_wait=%.6f "
        "chunks=%llu",
        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(docs), seconds, cpuSeconds,
        static_cast<unsigned long long>(peakRssKiB), waitSeconds, producerWaitSeconds,
        static_cast<unsigned long long>(chunks));
    return line;
}

run_result_t ParseResult(const std::string& output) {
    // The last RESULT line counts, whatever was printed before it. With no newline after it, the
    // length given to substr is huge and is cut to what is left.
    const std::size_t at = output.rfind("RESULT ");
    if (at == std::string::npos) throw std::runtime_error("no RESULT line in: " + output);
    std::istringstream in(output.substr(at + 7, output.find('\n', at) - at - 7));
    std::map<std::string, std::string> values;
    for (std::string item; in >> item;) {
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos) values[item.substr(0, eq)] = item.substr(eq + 1);
    }
    auto get = [&](const char* key) -> const std::string& {
        auto it = values.find(key);
        if (it == values.end()) throw std::runtime_error(std::string("RESULT line without ") + key);
        return it->second;
    };
    run_result_t r;
    r.bytes = std::stoull(get("bytes"));
    r.docs = std::stoull(get("docs"));
    r.seconds = std::stod(get("seconds"));
    r.cpuSeconds = std::stod(get("cpu"));
    r.peakRssKiB = std::stoull(get("rss_kib"));
    r.waitSeconds = std::stod(get("wait"));
    r.producerWaitSeconds = std::stod(get("producer_wait"));
    r.chunks = std::stoull(get("chunks"));
    return r;
}

double ProcessCpuSeconds() {
    // RUSAGE_SELF covers all threads of the process but not its children.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

call_time_t TimeInProcess(const std::function<void()>& work) {
    const double cpuBefore = ProcessCpuNow();
    const auto began = std::chrono::steady_clock::now();
    work();
    // Braces evaluate left to right, so the clock is read before the CPU time and the cost of that
    // reading stays out of the elapsed seconds.
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
            ProcessCpuNow() - cpuBefore};
}

std::vector<call_time_t> BestRunsByTurns(int reps, const std::vector<std::function<call_time_t()>>& sides) {
    // Any real run beats 1e300, which stays in place when reps is 0.
    std::vector<call_time_t> best(sides.size(), call_time_t{1e300, 0});
    for (int rep = 0; rep < reps; ++rep)
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            // With three sides, rep 1 runs them in the order 1, 2, 0.
            const size_t i = (turn + static_cast<size_t>(rep)) % sides.size();
            const call_time_t run = sides[i]();
            if (run.seconds < best[i].seconds) best[i] = run;
        }
    return best;
}

uint64_t PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    // A line "VmHWM: 5120 kB" gives 5120, as stoull skips the blanks and stops at the unit; 0
    // means no such line.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

}  // namespace bench
