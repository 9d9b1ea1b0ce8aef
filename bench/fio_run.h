#pragma once

// fio as the outside tool of the I/O benchmarks: one job run through its terse output, any other
// command's output, and the median and best of repeated figures.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What one fio job reports of itself (its runtime excludes its own start-up).
struct fio_figures_t {
    double mbPerSecond = 0;  // read or write bandwidth, 10^6 bytes per second
    double iops = 0;
    double cpuSeconds = 0;  // user + system time over the job's runtime
};

// One fio job on path: libaio, O_DIRECT, rw ("read", "randread", "write", ...), block bytes per
// request, depth requests in flight, bytes in all; random offsets without a map, drawn from seed (a
// benchmark gives each run a seed of its own and its own side the same seed, so that both sides read
// new offsets in every run). Throws std::runtime_error when fio fails or its output is not understood.
fio_figures_t RunFio(const std::string& path, const std::string& rw, uint64_t block, uint32_t depth,
                     uint64_t bytes, uint64_t seed);

// The seed of run `run` of a benchmark's row: both sides of the run draw their offsets from it.
inline uint64_t RunSeed(int run) {
    return 20261219u + static_cast<uint64_t>(run) * 7919u;
}

// CPU time (user + system) of the children this process has waited for, in seconds.
double ChildrenCpuSeconds();

// Runs command through the shell and returns its standard output; std::runtime_error when it cannot
// be started or ends in a failure.
std::string CaptureOutput(const std::string& command);

// The median of the values (the mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> values);
// The largest of the values; 0 for none.
double Best(const std::vector<double>& values);

}  // namespace bench
