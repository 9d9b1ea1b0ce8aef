/*
 * Turns the cumulative jiffy counts of a stat file into a load percentage by comparing two
 * samples. GetCpuLoadPercent keeps the last sample, its tick and the last result, and returns that
 * result until the sample is old enough to be replaced. The free functions share one process-wide
 * sampler, so their callers also share its interval.
 */
#include "threads/workload/cpu_load.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "logging/log_section.h"
#include "threads/synch/timing.h"

namespace workload {

namespace {

// Compared with <=, so a new sample is taken from 2000 ms on.
constexpr uint32_t kResampleAfterMs = 1999;

}  // namespace

CCpuLoadSampler::CCpuLoadSampler(std::string statPath, tick_source_t ticks)
    : m_statPath(std::move(statPath)), m_ticks(std::move(ticks)) {}

CCpuLoadSampler& CCpuLoadSampler::Instance() {
    static CCpuLoadSampler instance("/proc/stat", &synch::GetTickCountMs);
    return instance;
}

bool CCpuLoadSampler::ReadProcStat(SCpuSample& sample) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return ReadLocked(sample);
}

// The caller holds the mutex, which is not recursive; that is why GetCpuLoadPercent calls this and
// not ReadProcStat.
bool CCpuLoadSampler::ReadLocked(SCpuSample& sample) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(m_statPath.c_str(), "re"), &std::fclose);
    if (!file) {
        if (m_reportOpenFailure) logging::default_section.Error("Unable to open /proc/stat");
        m_reportOpenFailure = false;
        return false;
    }
    // Preset from `sample` for lines with fewer numbers: "cpu 7" read over 1, 2, 3, 4 gives 7, 2,
    // 3, 4.
    unsigned long long user = sample.user, nice = sample.nice, system = sample.system, idle = sample.idle;
    [[maybe_unused]] const int matched =
        std::fscanf(file.get(), "cpu %llu %llu %llu %llu", &user, &nice, &system, &idle);
    sample = SCpuSample{user, nice, system, idle};
    return true;
}

double CCpuLoadSampler::GetCpuLoadPercent() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    const uint32_t now = m_ticks();
    if (!m_sampled) {
        // A failure leaves m_sampled false, so the next call tries again without waiting.
        if (!ReadLocked(m_last)) return 0.0;
        m_sampled = true;
        m_lastTick = now;
        return m_lastResult;
    }
    // Unsigned subtraction survives the wrap of the tick counter: from 4294967000 to 1704 is 2000
    // ms.
    if (static_cast<uint32_t>(now - m_lastTick) <= kResampleAfterMs) return m_lastResult;
    SCpuSample sample;
    if (!ReadLocked(sample)) return 0.0;
    // The differences below are unsigned, and a count that went back would wrap to a huge one. The
    // old sample stays as the base.
    if (sample.user < m_last.user || sample.nice < m_last.nice || sample.system < m_last.system ||
        sample.idle < m_last.idle)
        return m_lastResult;
    // From 100 0 100 800 to 150 10 140 900, busy is 100 and total 200, which gives 50 percent.
    const uint64_t busy =
        (sample.user + sample.nice + sample.system) - (m_last.user + m_last.nice + m_last.system);
    const uint64_t total = busy + (sample.idle - m_last.idle);
    // No jiffies passed: nothing ran and nothing idled, so the load of that interval is 0.
    const double result = total == 0 ? 0.0 : static_cast<double>(busy) / static_cast<double>(total) * 100.0;
    m_last = sample;
    m_lastTick = now;
    m_lastResult = result;
    return result;
}

bool ReadProcStat(SCpuSample& sample) {
    return CCpuLoadSampler::Instance().ReadProcStat(sample);
}

double GetCpuLoadPercent() {
    return CCpuLoadSampler::Instance().GetCpuLoadPercent();
}

int GetCpuLoad() {
    return static_cast<int>(std::clamp(GetCpuLoadPercent(), 0.0, 100.0));
}

}  // namespace workload
