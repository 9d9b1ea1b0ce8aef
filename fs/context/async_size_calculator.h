#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/guid/guid.h"
#include "fs/hostfs/async_size_processor.h"
#include "threads/synch/stack_lock.h"
#include "threads/synch/worker_thread.h"

namespace fslib {

// The background directory-size calculations of the process, by id: Start hands a path and its
// filters to a processor that works on its own threads; GetResult polls with a wait, logs the finished
// calculation and forgets it. A monitoring thread, started by the first Start, wakes every interval and
// stops and forgets the calculations that nobody has polled within the processor's inactivity limit.
//
// Any thread. m_mutex guards the map, the monitor pointer and the stop flag; it is held for Start,
// the lookups of GetResult and Remove and the monitor's look for inactive calculations, never while
// a poll waits; processors are stopped and let go after it.
class CAsyncSizeCalculator {
public:
    // What tests change: the monitor's interval, the processors' seams (their clock), and a call made
    // after each sweep of the monitor.
    struct SSeams {
        float intervalSeconds = 10.0f;
        SAsyncSizeSeams processor;
        std::function<void()> afterSweep;
    };

    CAsyncSizeCalculator() : CAsyncSizeCalculator(SSeams{}) {}
    explicit CAsyncSizeCalculator(SSeams seams);
    // Stops the monitor, joins it and stops every calculation.
    ~CAsyncSizeCalculator();
    CAsyncSizeCalculator(const CAsyncSizeCalculator&) = delete;
    CAsyncSizeCalculator& operator=(const CAsyncSizeCalculator&) = delete;

    guid::guid_t Start(const directory_enum_source_ptr_t& source,
                       const std::vector<SAsyncSizeFilterInput>& filters);
    // True when the calculation has finished (it is then logged and forgotten); the results so far are
    // copied in either case. "CAsyncSizeCalculator: No operation with handle <id> found" for an unknown id.
    bool GetResult(const guid::guid_t& id, std::vector<SAsyncSizeResult>& results, uint32_t waitSeconds);
    // Stops and forgets the calculation; an unknown id is ignored.
    void Remove(const guid::guid_t& id);
    // The monitor's sweep: stops and forgets every inactive calculation.
    void StopInactive();

    size_t GetCount();

private:
    void MonitorProc();
    // Under m_mutex: takes the inactive processors out of the map.
    std::vector<std::shared_ptr<CAsyncSizeProcessor>> TakeInactiveLocked();
    // Without it: stops the processors and lets them go (their ends wait for their workers).
    static void StopAll(std::vector<std::shared_ptr<CAsyncSizeProcessor>>& processors);

    synch::stack_mutex_t m_mutex{"size calculations"};
    boost::condition_variable_any m_wake;
    bool m_stop = false;
    SAsyncSizeThreadBudget m_budget;
    std::map<guid::guid_t, std::shared_ptr<CAsyncSizeProcessor>> m_operations;
    boost::shared_ptr<synch::thread_t> m_monitor;
    SSeams m_seams;
};

}  // namespace fslib
