#pragma once

#include <cstdint>
#include <exception>

namespace io {

// The completion task of one asynchronous request: told exactly once, with the bytes transferred or
// with the failure. Shared through boost::shared_ptr; called on whichever thread completes the
// request, so an implementation guards what it shares with others.
class io_async_task_t {
public:
    virtual ~io_async_task_t() = default;
    virtual void Complete(uint64_t bytesTransferred) = 0;
    virtual void Failed(const std::exception& e) = 0;
};

}  // namespace io
