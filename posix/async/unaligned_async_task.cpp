/*
 * Translates the outcome of the aligned read into the caller's terms: Complete locates the request
 * inside the range, has PlanCopy clip the count, copies and then tells the inner task, while
 * Failed copies nothing.
 */
#include "posix/async/unaligned_async_task.h"

namespace io::async {

CUnalignedAsyncTask::CUnalignedAsyncTask(uint64_t offset, uint64_t size, void* userBuffer,
                                         const boost::shared_ptr<io_async_task_t>& inner,
                                         const filesys::CAlignedBounceBuffer& aligner)
    : m_offset(offset),
      m_size(size),
      m_userBuffer(userBuffer),
      m_bounce(aligner.GetAlignment(), aligner.GetAlignAddress()),
      m_inner(inner) {
    m_bounce.Prepare(offset, size, m_range);
}

CUnalignedAsyncTask::copy_plan_t CUnalignedAsyncTask::PlanCopy(uint64_t head, uint64_t size,
                                                               uint64_t bytesRead) {
    // Tested before the subtraction below, which is unsigned and would wrap to a huge count.
    if (bytesRead < head) return {0, head};
    if (bytesRead - head < size) return {bytesRead - head, head + size};
    return {size, head + size};
}

void CUnalignedAsyncTask::Complete(uint64_t bytesRead) {
    const uint64_t head = m_offset - m_range.start;
    // A read never delivers more than the aligned range; a count beyond it is not trusted.
    const copy_plan_t plan = PlanCopy(head, m_size, std::min(bytesRead, m_range.length));
    if (plan.length > 0) m_range.CopyOut(m_offset, m_userBuffer, plan.length);
    // Told after the copy, since the inner task may use the buffer at once, and told even when
    // zero bytes arrived.
    m_inner->Complete(plan.length);
}

void CUnalignedAsyncTask::Failed(const std::exception& e) {
    m_inner->Failed(e);
}

}  // namespace io::async
