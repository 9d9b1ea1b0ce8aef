#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/vhdx_async_io_task.h"
#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/log/vhdx_log_sequence.h"

namespace disklib::vhdx::log {

// A read-only view of a file whose log holds an active sequence that may not be applied: every read
// sees the file as the commit would leave it. Its fields never change and the sequence is immutable,
// so reads from several threads need no lock.
class CVhdxReplayPartition : public base::IVhdxPartition {
public:
    CVhdxReplayPartition(base::partition_ptr_t file, uint64_t lastFileOffset, log_sequence_ptr_t sequence);

    void Read(uint64_t offset, void* buffer, uint32_t length) override;
    // Both fail: "Log replay partition is read-only.".
    void Write(uint64_t offset, const void* data, uint32_t length) override;
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const base::async_request_ptr_t& request) override;
    void Flush() override;
    uint64_t GetSize() override { return m_size; }

private:
    void ReadNow(uint64_t offset, void* buffer, uint32_t length);

    uint64_t m_size;
    base::partition_ptr_t m_file;
    log_sequence_ptr_t m_sequence;
};

// One asynchronous read of the replay partition: lays the sequence over each piece before the
// caller's request hears of it.
class CVhdxReplayPartitionAsyncIoTask : public base::CVhdxDiskCompositeAsyncIoTask {
public:
    CVhdxReplayPartitionAsyncIoTask(uint64_t offset, void* buffer, uint32_t length,
                                    log_sequence_ptr_t sequence, base::async_request_ptr_t inner);

    void CompleteSubTask(uint64_t key) override;

private:
    uint64_t m_offset;
    void* m_buffer;
    uint32_t m_length;
    log_sequence_ptr_t m_sequence;
};

}  // namespace disklib::vhdx::log
