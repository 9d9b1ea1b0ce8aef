#include "disk/core/device_unaligned_read_task.h"

namespace disklib {

CDeviceUnalignedReadTask::CDeviceUnalignedReadTask(uint64_t offset, uint64_t length, void* destination,
                                                   const io::disk::IAsyncIoTask::ptr_t& callerTask,
                                                   const filesys::CAlignedBounceBuffer& pattern)
    : m_offset(offset),
      m_length(length),
      m_destination(destination),
      m_bounce(pattern.GetAlignment(), pattern.GetAlignAddress()),
      m_callerTask(callerTask) {
    m_bounce.Prepare(offset, length, m_range);
}

void CDeviceUnalignedReadTask::Complete() {
    m_range.CopyOut(m_offset, m_destination, m_length);
    m_callerTask->Complete();
}

void CDeviceUnalignedReadTask::Failed(const std::exception& e) {
    m_callerTask->Failed(e);
}

}  // namespace disklib
