#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>

#include "io/devices/disk_async_io_task.h"
#include "io/devices/io_async_task.h"

namespace io {

// Lets a general completion task (told the bytes moved) serve as the disk library's task (told
// nothing on success). Completion reports the size of the request the adapter was made for: the disk
// task is completed only when every byte arrived. Runs on the completing thread; no lock of its own.
class CAsyncTaskToAsyncIoTaskAdapter : public disk::IAsyncIoTask {
public:
    CAsyncTaskToAsyncIoTaskAdapter(const boost::shared_ptr<io_async_task_t>& task, uint64_t size)
        : m_task(task), m_size(size) {}

    void Complete() override { m_task->Complete(m_size); }
    void Failed(const std::exception& e) override { m_task->Failed(e); }

private:
    boost::shared_ptr<io_async_task_t> m_task;
    uint64_t m_size;
};

}  // namespace io
