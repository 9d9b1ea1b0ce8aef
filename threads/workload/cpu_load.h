#pragma once

#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace workload {

// Jiffy counts of the first "cpu" line of /proc/stat.
struct SCpuSample {
    uint64_t user = 0;
    uint64_t nice = 0;
    uint64_t system = 0;
    uint64_t idle = 0;
};

// The machine's CPU load from two samples of a stat file, at most one new sample every 2 seconds.
// Any thread may call it; the mutex guards the sample state and the report flag.
class CCpuLoadSampler {
public:
    using tick_source_t = std::function<uint32_t()>;

    // Tests give their own file and tick source; the process-wide sampler reads /proc/stat.
    CCpuLoadSampler(std::string statPath, tick_source_t ticks);

    static CCpuLoadSampler& Instance();

    // Reads the first line into `sample` (fields the scan does not fill keep their value); only the
    // first failure to open the file is logged. False when the file cannot be opened.
    bool ReadProcStat(SCpuSample& sample);
    // Percent of non-idle jiffies between the last sample and now; 0 on the first call, when the file
    // cannot be read, and when no jiffies passed.
    double GetCpuLoadPercent();

private:
    bool ReadLocked(SCpuSample& sample);

    const std::string m_statPath;
    const tick_source_t m_ticks;
    boost::mutex m_mutex;
    bool m_sampled = false;
    SCpuSample m_last;
    uint32_t m_lastTick = 0;
    double m_lastResult = 0.0;
    bool m_reportOpenFailure = true;
};

bool ReadProcStat(SCpuSample& sample);
double GetCpuLoadPercent();
// GetCpuLoadPercent truncated towards zero, within 0..100.
int GetCpuLoad();

}  // namespace workload
