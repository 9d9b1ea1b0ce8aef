#pragma once

#include <cstdint>
#include <exception>

#include "io/buffers/aligned_bounce_buffer.h"
#include "io/devices/disk_async_io_task.h"

namespace disklib {

// Finishes an asynchronous read that broke the alignment: the engine reads the widened range into
// the task's own bounce block, and on completion the task copies the asked bytes to the caller's
// buffer before telling the caller's task. Each task has its own block, so reads in flight never
// share memory. Told once, on the completing thread.
class CDeviceUnalignedReadTask : public io::disk::IAsyncIoTask {
public:
    // Takes the alignment and address flag of pattern (not its block) and prepares the range at once.
    CDeviceUnalignedReadTask(uint64_t offset, uint64_t length, void* destination,
                             const io::disk::IAsyncIoTask::ptr_t& callerTask,
                             const filesys::CAlignedBounceBuffer& pattern);

    // The widened read the engine must make.
    const filesys::SAlignedRange& GetRange() const { return m_range; }

    void Complete() override;
    void Failed(const std::exception& e) override;

private:
    uint64_t m_offset;
    uint64_t m_length;
    void* m_destination;
    filesys::SAlignedRange m_range;
    filesys::CAlignedBounceBuffer m_bounce;
    io::disk::IAsyncIoTask::ptr_t m_callerTask;
};

}  // namespace disklib
