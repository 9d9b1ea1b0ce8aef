#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <set>

#include "core/exc/exc_base.h"
#include "disk/core/held_read_failure.h"
#include "io/devices/disk_async_io_task.h"
#include "io/devices/io_async_task.h"
#include "threads/synch/stack_lock.h"

namespace disklib::vhdx::base {

// The request object of one asynchronous read of a VHDX disk, which the engine splits into several
// file reads completing in any order on the file object's completion thread.
//
// Every piece that ends later is registered by AddSubTask, which hands out a key of its own: keys
// never collide, even when two pieces read the same file offset (a differencing read hands the
// child's request on to the parent's file), so the request cannot complete while a piece still
// fills the buffer.
class IVhdxDiskAsyncIoTask {
public:
    virtual ~IVhdxDiskAsyncIoTask() = default;
    // The piece registered under key has its data.
    virtual void CompleteSubTask(uint64_t key) = 0;
    virtual void Failed(const std::exception& e) = 0;
    virtual uint64_t GetOffset() const = 0;
    virtual uint64_t GetLength() const = 0;
    virtual void* GetBuffer() const = 0;
    // Registers a piece of `length` bytes at `offset` (of the partition that starts the read) that
    // will end later, and returns its key.
    virtual uint64_t AddSubTask(uint64_t offset, uint32_t length) = 0;
    // Every piece has been started or satisfied.
    virtual void AllSubTasksAdded() = 0;
};

using async_request_ptr_t = boost::shared_ptr<IVhdxDiskAsyncIoTask>;

// Collects the pieces of one read and tells the disk library's request exactly once: Complete when
// AllSubTasksAdded has been called and every registered piece has completed, or Failed with the
// first failure. Every operation runs under the request's own mutex, but the parent is told without
// it (claimed under it, once): a parent told of the first failure may wait for the pieces still in
// flight, whose reports take the mutex. Shared by the disk object and the adaptors.
class CVhdxDiskAsyncIoTask : public IVhdxDiskAsyncIoTask {
public:
    CVhdxDiskAsyncIoTask(uint64_t offset, uint64_t length, void* buffer,
                         boost::shared_ptr<io::disk::IAsyncIoTask> parent);
    // An open request fails its parent with "... finalized unexpectedly".
    ~CVhdxDiskAsyncIoTask() override;

    void CompleteSubTask(uint64_t key) override;
    void Failed(const std::exception& e) override;
    uint64_t GetOffset() const override { return m_offset; }
    uint64_t GetLength() const override { return m_length; }
    void* GetBuffer() const override { return m_buffer; }
    uint64_t AddSubTask(uint64_t offset, uint32_t length) override;
    void AllSubTasksAdded() override;

    // For a dispatch that threw before AllSubTasksAdded and hands its failure to the caller of the
    // read: the request finishes without telling the parent, so the read has one outcome only. False
    // when a piece's failure reached the parent already: that is the outcome, and nothing is thrown.
    // A piece's failure during the dispatch is held until it ends (AllSubTasksAdded tells it, without
    // the disk's lock), so only a failure on another thread can have reached the parent.
    bool Abandon();

private:
    // Under the mutex: true once, for the caller that is to tell the parent of success.
    bool ClaimIfDone();

    boost::shared_ptr<io::disk::IAsyncIoTask> m_parent;
    mutable synch::stack_mutex_t m_mutex{"VHDX read request"};
    const uint64_t m_offset;
    const uint64_t m_length;
    void* const m_buffer;
    std::set<uint64_t> m_pending;
    uint64_t m_nextKey = 0;
    bool m_finished = false;
    bool m_told = false;  // the parent was claimed for a telling
    bool m_allAdded = false;
    disklib::async::held_read_failure_t m_held;  // a piece's failure during the dispatch
};

// Forwards every operation to an inner request; the base of the log partitions' requests, which
// replace CompleteSubTask to post-process a piece's data. No lock of its own: the inner request's
// serialises.
class CVhdxDiskCompositeAsyncIoTask : public IVhdxDiskAsyncIoTask {
public:
    explicit CVhdxDiskCompositeAsyncIoTask(async_request_ptr_t inner);

    void CompleteSubTask(uint64_t key) override { m_inner->CompleteSubTask(key); }
    void Failed(const std::exception& e) override { m_inner->Failed(e); }
    uint64_t GetOffset() const override { return m_inner->GetOffset(); }
    uint64_t GetLength() const override { return m_inner->GetLength(); }
    void* GetBuffer() const override { return m_inner->GetBuffer(); }
    uint64_t AddSubTask(uint64_t offset, uint32_t length) override {
        return m_inner->AddSubTask(offset, length);
    }
    void AllSubTasksAdded() override { m_inner->AllSubTasksAdded(); }

protected:
    const async_request_ptr_t& Inner() const { return m_inner; }

private:
    async_request_ptr_t m_inner;
};

// The completion of one file read, reporting to the request under the piece's key. It receives
// exactly one report from the file object; one never given fails the request when the adaptor goes.
class CVhdxDiskAsyncIoTaskAdaptor : public io::io_async_task_t {
public:
    CVhdxDiskAsyncIoTaskAdaptor(async_request_ptr_t request, uint64_t key, uint64_t offset, uint64_t length,
                                void* buffer);
    ~CVhdxDiskAsyncIoTaskAdaptor() override;

    void Complete(uint64_t bytesTransferred) override;
    void Failed(const std::exception& e) override;
    // The read could not be started and its failure goes to the caller: the adaptor reports nothing.
    void Disarm() { m_done = true; }

    uint64_t GetOffset() const { return m_offset; }
    uint64_t GetLength() const { return m_length; }
    void* GetBuffer() const { return m_buffer; }

private:
    async_request_ptr_t m_request;
    const uint64_t m_key;
    const uint64_t m_offset;
    const uint64_t m_length;
    void* const m_buffer;
    bool m_done = false;
};

}  // namespace disklib::vhdx::base
