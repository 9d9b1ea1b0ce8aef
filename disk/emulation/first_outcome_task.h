#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <exception>

#include "disk/core/read_aggregator.h"
#include "io/devices/disk_async_io_task.h"
#include "logging/log_section.h"

namespace disklib::emulation {

// Passes on the first outcome only: once a device has failed the caller's task itself, what an
// abandoned read aggregator reports later goes nowhere. Any thread.
class CFirstOutcomeTask : public io::disk::IAsyncIoTask {
public:
    explicit CFirstOutcomeTask(const io::disk::IAsyncIoTask::ptr_t& task) : m_task(task) {}
    void Complete() override {
        if (!m_told.exchange(true)) m_task->Complete();
    }
    void Failed(const std::exception& e) override {
        if (!m_told.exchange(true)) m_task->Failed(e);
    }

private:
    io::disk::IAsyncIoTask::ptr_t m_task;
    std::atomic<bool> m_told{false};
};

// A read that failed while its pieces were being issued: the caller's task is told the failure, and
// what was aggregated so far is closed. Pieces already queued still report to the aggregator; with
// the task told, it then ends quietly instead of reporting the abandoned read a second time.
inline void FailAbandonedRead(CFirstOutcomeTask& once,
                              const boost::shared_ptr<async::CReadAggregator>& aggregator,
                              const std::exception& e) {
    once.Failed(e);
    if (!aggregator) return;
    try {
        aggregator->Finalize();
    } catch (const std::exception& ignored) {
        logging::dsk_section.Error("Failed to close the abandoned read aggregation", ignored);
    }
}

}  // namespace disklib::emulation
