#pragma once

// A caller's task that waits inside its failure, for the tests of the records that collect the
// pieces of one read (header only; not part of the library).

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "io/devices/disk_async_io_task.h"
#include "threads/testing/await.h"

namespace disktest {

// Told of a failure, it waits until the test says that another piece of the same read has reported,
// as a task that reads again and waits for room that a processor holds would. Any thread.
struct waiting_parent_task_t : io::disk::IAsyncIoTask {
    std::atomic<bool> entered{false};
    std::atomic<bool> otherReported{false};
    // Whether it saw that report before the generous limit of the wait ran out.
    std::atomic<bool> sawTheReport{false};

    void Complete() override {}
    void Failed(const std::exception&) override {
        entered = true;
        sawTheReport = threads_testing::AwaitFlag(otherReported);
    }
};

// Runs `fail` (the first piece fails) on a thread of its own and, once the parent waits inside that
// failure, `report` (another piece reports) on another; returns when both have returned.
inline void FailThenReportWhileTheParentWaits(waiting_parent_task_t& parent,
                                              const std::function<void()>& fail,
                                              const std::function<void()>& report) {
    std::thread failing(fail);
    threads_testing::AwaitFlag(parent.entered);
    std::thread reporting([&] {
        report();
        parent.otherReported = true;
    });
    failing.join();
    reporting.join();
}

}  // namespace disktest
