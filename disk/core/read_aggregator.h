#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "io/devices/disk_async_io_task.h"
#include "io/devices/io_async_task.h"
#include "threads/synch/stack_lock.h"

namespace disklib::async {

// What several sub-reads of one caller's read share: which sub-tasks have reported, the bytes they
// reported, and the caller's task (the parent), told exactly once: completed with the summed bytes
// once every sub-task reported after Finalize, or failed at the first failure; a context dropped
// before either fails the parent.
//
// Sub-tasks report on the threads beneath, in any order and while the issuer may still register
// more. The recursive lock guards every field; the parent is claimed under it and told without it,
// so a parent told of a failure may wait for the threads of the pieces still in flight, which report
// to this context. Failures on the report paths are logged on "dsk" and never reach the reporting
// thread.
class CReadAggregationCtx {
public:
    // The parent: one of the two task kinds, the other empty.
    struct SAsyncTaskWrapper {
        boost::shared_ptr<io::disk::IAsyncIoTask> diskTask;
        boost::shared_ptr<io::io_async_task_t> ioTask;

        // The I/O task with total, then the disk task; fails when neither is set.
        void Complete(uint64_t total) const;
        void Failed(const std::exception& failure) const;
    };

    explicit CReadAggregationCtx(SAsyncTaskWrapper parent);
    ~CReadAggregationCtx();
    CReadAggregationCtx(const CReadAggregationCtx&) = delete;
    CReadAggregationCtx& operator=(const CReadAggregationCtx&) = delete;

    // The index of a new sub-task.
    uint64_t Register();
    // An index that was never registered becomes the failure of the whole read.
    void OnSubTaskComplete(uint64_t index, uint64_t bytes);
    void OnSubTaskFailed(uint64_t index, const std::exception& failure);
    // No more sub-tasks will come. A failure of the parent's Complete goes to the caller.
    void Finalize();

private:
    bool AllReported() const;
    void MarkReported(uint64_t index);
    // Under the lock: true once, for the caller that is to tell the parent, when ready.
    bool Claim(bool ready);
    // The parent's telling failed: it counts as not told (a later failure, or the end, tells it).
    void Unclaim();
    // Without the lock; a failure of the parent is logged.
    void TellFailed(const std::exception& failure);

    mutable synch::stack_recursive_mutex_t m_lock{"read aggregator"};
    bool m_allQueued = false;
    std::vector<uint8_t> m_states;  // per sub-task: 1 once it reported
    size_t m_unreported = 0;        // the zeros among m_states, so a report costs no walk
    bool m_signalled = false;
    SAsyncTaskWrapper m_parent;
    uint64_t m_total = 0;
};

// A sub-task of the disk kind: its completion adds no bytes.
class CReadSubTask : public io::disk::IAsyncIoTask {
public:
    CReadSubTask(const boost::shared_ptr<CReadAggregationCtx>& context, uint64_t index)
        : m_context(context), m_index(index) {}
    void Complete() override;
    void Failed(const std::exception& e) override;

private:
    boost::shared_ptr<CReadAggregationCtx> m_context;
    uint64_t m_index;
};

// A sub-task of the I/O kind: its completion adds the bytes it reports.
class CReadSubCallback : public io::io_async_task_t {
public:
    CReadSubCallback(const boost::shared_ptr<CReadAggregationCtx>& context, uint64_t index)
        : m_context(context), m_index(index) {}
    void Complete(uint64_t bytesTransferred) override;
    void Failed(const std::exception& e) override;

private:
    boost::shared_ptr<CReadAggregationCtx> m_context;
    uint64_t m_index;
};

// The issuer's handle: turns one caller's read task into sub-tasks. Make it over the caller's task,
// create a sub-task before starting each piece's read with it, call Finalize after the last piece
// (also when there was none), then drop it. Used by the issuer's thread only.
class CReadAggregator {
public:
    explicit CReadAggregator(const boost::shared_ptr<io::disk::IAsyncIoTask>& parent);
    explicit CReadAggregator(const boost::shared_ptr<io::io_async_task_t>& parent);

    boost::shared_ptr<io::disk::IAsyncIoTask> CreateSubTask();
    boost::shared_ptr<io::io_async_task_t> CreateSubCallback();
    void Finalize();

private:
    boost::shared_ptr<CReadAggregationCtx> m_context;
};

}  // namespace disklib::async
