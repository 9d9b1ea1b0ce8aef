#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>

#include "io/devices/disk_async_io_task.h"
#include "io/devices/io_async_task.h"

namespace io::disk {

// Lets the disk library's task (told nothing on success) take a completion of the asynchronous file
// layer (told the bytes moved): fewer bytes than the request must deliver are a failure of the task,
// never a success. Runs on the completing thread; no lock of its own.
class CIoAsyncTaskAdapter : public io::io_async_task_t {
public:
    CIoAsyncTaskAdapter(const IAsyncIoTask::ptr_t& task, uint64_t expected)
        : m_task(task), m_expected(expected) {}

    // "Retrieved less bytes from the storage [n] than required [expected]." to the task's Failed
    // when n falls short.
    void Complete(uint64_t bytesTransferred) override;
    void Failed(const std::exception& e) override;

private:
    IAsyncIoTask::ptr_t m_task;
    uint64_t m_expected;
};

}  // namespace io::disk
