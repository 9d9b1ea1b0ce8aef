#pragma once

// fio and dd as the outside tools of the I/O benchmarks: one fio job run through its terse output
// (sequential, or a replay of the very offsets our side reads), one dd copy timed by dd's own clock,
// any other command's output, and the median and best of repeated figures.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/micro_timer.h"

namespace bench {

// What one fio job reports of itself (its runtime excludes its own start-up).
struct fio_figures_t {
    double mbPerSecond = 0;  // read or write bandwidth, 10^6 bytes per second
    double iops = 0;
    double cpuSeconds = 0;  // user + system time over the job's runtime
    uint64_t bytes = 0;     // what the job counted in its bandwidth
};

// One sequential fio job on path: libaio, O_DIRECT, rw "read" or "write" from the start of the file,
// block bytes per request, depth requests in flight, bytes in all. Throws std::runtime_error when fio
// fails or its output is not understood.
fio_figures_t RunFio(const std::string& path, const std::string& rw, uint64_t block, uint32_t depth,
                     uint64_t bytes);

// fio reads block bytes at each of offsets, in that order, with depth reads in flight (libaio,
// O_DIRECT): the offsets go to fio as an I/O log that it replays as fast as it can, so that fio reads
// exactly what our side of the run reads. The log is written next to path and removed afterwards.
// When the log runs out, fio ends its job with the last depth - 1 reads still in flight and counts
// neither their bytes nor their time: bytes tells what it counted. Throws std::runtime_error when
// path cannot be named in a log (white space), the log cannot be written, or fio fails.
fio_figures_t ReplayReads(const std::string& path, const std::vector<uint64_t>& offsets, uint64_t block,
                          uint32_t depth);

// The seed of run `run` of a benchmark's row: a new one for every run.
inline uint64_t RunSeed(int run) {
    return 20261219u + static_cast<uint64_t>(run) * 7919u;
}

// count block-aligned offsets of reads of block bytes, drawn from seed over a file of fileSize bytes:
// the reads of both sides of one run.
std::vector<uint64_t> RandomOffsets(uint64_t seed, uint64_t count, uint64_t fileSize, uint64_t block);

// Runs dd with operands (e.g. "if=<file> of=/dev/null bs=1M") and returns the seconds dd reports for
// its copy: from its first read to its last write, so that neither its start nor the shell's counts,
// as our sides' figures hold no process start either. Throws std::runtime_error when dd fails or
// reports no time.
double DdSeconds(const std::string& operands);

// dd as DdSeconds runs it, with the CPU time of its processes (dd's and its shell's, their starts
// included).
call_time_t DdRun(const std::string& operands);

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
