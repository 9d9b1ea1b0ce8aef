/*
 * Keeps a map of running size calculations and lets callers start, poll and drop them by id. Start
 * puts a processor into the map under the mutex; GetResult copies the shared pointer out, waits
 * without the mutex and hands a finished id to Remove. A monitor thread loops between a timed wait
 * and a sweep that takes inactive entries out under the mutex and stops them after releasing it.
 * Stopping or joining under the mutex would hold up other callers, so the methods move pointers
 * out first.
 */
#include "fs/context/async_size_calculator.h"

#include <boost/chrono.hpp>
#include <boost/make_shared.hpp>
#include <cmath>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/size_text.h"
#include "fs/log/fs_log_section.h"

namespace fslib {

CAsyncSizeCalculator::CAsyncSizeCalculator(SSeams seams) : m_seams(std::move(seams)) {
    CAsyncSizeProcessor::ReadSettings(m_budget);
}

// The order matters: the flag is set and the lock released, then the monitor is joined, then the
// processors are stopped. Joining under the lock would deadlock, because the monitor must retake
// m_mutex to leave its wait.
CAsyncSizeCalculator::~CAsyncSizeCalculator() {
    try {
        std::unique_lock<synch::stack_mutex_t> lock(m_mutex);
        if (m_monitor && m_monitor->IsRunning()) {
            // Set under the lock, so the monitor either sees it in its loop test or is already
            // waiting and gets the notification.
            m_stop = true;
            m_wake.notify_all();
        }
    } catch (const std::exception& e) {
        fs_section.Error(FormatMessage("CAsyncSizeCalculator::~CAsyncSizeCalculator() failed: %1", e.what()));
    }
    // The last owner of the thread joins it.
    m_monitor.reset();
    // No lock is needed for the map here, as the joined monitor can no longer touch it.
    for (const auto& [id, processor] : m_operations) {
        try {
            processor->Stop();
        } catch (const std::exception& e) {
            fs_section.Error("CAsyncSizeCalculator: failed to stop enumeration process", e);
        }
    }
    m_operations.clear();
}

guid::guid_t CAsyncSizeCalculator::Start(const directory_enum_source_ptr_t& source,
                                         const std::vector<SAsyncSizeFilterInput>& filters) {
    // An ended monitor's thread object goes after the lock: its end joins the thread.
    boost::shared_ptr<synch::thread_t> ended;
    std::unique_lock<synch::stack_mutex_t> lock(m_mutex);
    // True on the first call and also after a monitor has ended through an exception.
    if (!m_monitor || !m_monitor->IsRunning()) {
        m_stop = false;
        ended = std::move(m_monitor);
        // The new thread blocks on m_mutex in MonitorProc until this call lets the lock go.
        m_monitor = boost::make_shared<synch::thread_t>(
            [this] {
                try {
                    MonitorProc();
                } catch (const std::exception& e) {
                    fs_section.Error("Thread finished with errors", e);
                }
            },
            "CAsyncSizeCalculator pending operations monitoring thread");
    }
    const guid::guid_t id = guid::guid_t::Create();
    auto processor = std::make_shared<CAsyncSizeProcessor>(m_budget, source, filters, m_seams.processor);
    m_operations.emplace(id, processor);
    fs_section.Info(
        FormatMessage("CAsyncSizeCalculator: enumeration of '%1' started with id %2 and %3 filters",
                      source->GetPath(), id.ToString(), filters.size()));
    return id;
}

bool CAsyncSizeCalculator::GetResult(const guid::guid_t& id, std::vector<SAsyncSizeResult>& results,
                                     uint32_t waitSeconds) {
    // This copy keeps the processor alive through the wait, even if another thread removes the id
    // meanwhile.
    std::shared_ptr<CAsyncSizeProcessor> processor;
    {
        std::unique_lock<synch::stack_mutex_t> lock(m_mutex);
        const auto it = m_operations.find(id);
        if (it != m_operations.end()) processor = it->second;
    }
    if (!processor)
        throw exc::runtime_exc_t("CAsyncSizeCalculator: No operation with handle %1 found", id.ToString());
    const bool finished = processor->GetResults(results, waitSeconds);
    if (finished) {
        std::string text;
        for (const SAsyncSizeResult& result : results)
            text += FormatMessage("[files: %1, folders: %2, size: %3 (%4)] ", result.files, result.folders,
                                  FormatSize(result.bytes), result.id);
        fs_section.Info(
            FormatMessage("CAsyncSizeCalculator: enumeration %1 completed: %2", id.ToString(), text));
        // Looks the id up again, so it does nothing if another thread has removed it since the
        // wait.
        Remove(id);
    }
    return finished;
}

void CAsyncSizeCalculator::Remove(const guid::guid_t& id) {
    std::shared_ptr<CAsyncSizeProcessor> removed;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        const auto it = m_operations.find(id);
        if (it == m_operations.end()) return;
        removed = std::move(it->second);
        m_operations.erase(it);
    }
    // Stopped and let go without the lock: the processor's end waits for its workers.
    removed->Stop();
}

size_t CAsyncSizeCalculator::GetCount() {
    std::unique_lock<synch::stack_mutex_t> lock(m_mutex);
    return m_operations.size();
}

void CAsyncSizeCalculator::StopInactive() {
    std::vector<std::shared_ptr<CAsyncSizeProcessor>> inactive;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        inactive = TakeInactiveLocked();
    }
    StopAll(inactive);
}

std::vector<std::shared_ptr<CAsyncSizeProcessor>> CAsyncSizeCalculator::TakeInactiveLocked() {
    std::vector<std::shared_ptr<CAsyncSizeProcessor>> inactive;
    for (auto it = m_operations.begin(); it != m_operations.end();) {
        if (!it->second->IsInactive()) {
            ++it;
            continue;
        }
        fs_section.Warning(FormatMessage(
            "CAsyncSizeCalculator: stopping enumeration %1 due to inactivity timeout", it->first.ToString()));
        // Leaves a null pointer in the entry, which no other thread can see because the erase
        // follows under the same lock.
        inactive.push_back(std::move(it->second));
        it = m_operations.erase(it);
    }
    return inactive;
}

void CAsyncSizeCalculator::StopAll(std::vector<std::shared_ptr<CAsyncSizeProcessor>>& processors) {
    for (const std::shared_ptr<CAsyncSizeProcessor>& processor : processors) {
        // Caught per processor, so one failing Stop does not keep the rest running.
        try {
            processor->Stop();
        } catch (const std::exception& e) {
            fs_section.Error("CAsyncSizeCalculator: failed to stop enumeration process", e);
        }
    }
    processors.clear();
}

void CAsyncSizeCalculator::MonitorProc() {
    std::unique_lock<synch::stack_mutex_t> lock(m_mutex);
    while (!m_stop) {
        // Rounded up to whole nanoseconds, so a tiny positive interval never becomes zero: 0.001f
        // is slightly above 0.001 and gives 1000001.
        const auto interval = boost::chrono::nanoseconds(
            static_cast<int64_t>(std::ceil(static_cast<double>(m_seams.intervalSeconds) * 1e9)));
        const auto deadline = boost::chrono::steady_clock::now() + interval;
        // Gives the lock up while waiting. There is no predicate: a spurious wake-up just sweeps
        // early, and a stop request sweeps once more before the loop ends.
        m_wake.wait_until(lock, deadline);
        std::vector<std::shared_ptr<CAsyncSizeProcessor>> inactive = TakeInactiveLocked();
        // The processors stop and go, and the seam runs, without the lock.
        lock.unlock();
        StopAll(inactive);
        if (m_seams.afterSweep) m_seams.afterSweep();
        // Retaken before the loop test, which reads m_stop.
        lock.lock();
    }
}

}  // namespace fslib
