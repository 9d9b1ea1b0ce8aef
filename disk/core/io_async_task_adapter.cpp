/*
 * Turns a byte count into success or failure for the wrapped task.
 */
#include "disk/core/io_async_task_adapter.h"

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace io::disk {

void CIoAsyncTaskAdapter::Complete(uint64_t bytesTransferred) {
    // With 4096 expected, 512 fails, while 4096 or more succeeds.
    if (bytesTransferred < m_expected) {
        m_task->Failed(exc::runtime_exc_t(FormatMessage(
            "Retrieved less bytes from the storage [%1] than required [%2].", bytesTransferred, m_expected)));
        // Without this return the task would be told twice.
        return;
    }
    m_task->Complete();
}

void CIoAsyncTaskAdapter::Failed(const std::exception& e) {
    m_task->Failed(e);
}

}  // namespace io::disk
