#pragma once

#include <atomic>
#include <exception>

#include "io/devices/disk_async_io_task.h"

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

}  // namespace disklib::emulation
