#pragma once

#include <boost/shared_ptr.hpp>
#include <exception>

namespace io::disk {

// The completion task of one asynchronous request of the disk library: told once, either that the
// request delivered all its bytes (no count: anything less is a failure) or with the failure. Shared
// through boost::shared_ptr; called on whichever thread completes the request.
class IAsyncIoTask {
public:
    using ptr_t = boost::shared_ptr<IAsyncIoTask>;

    virtual ~IAsyncIoTask() = default;
    virtual void Complete() = 0;
    // The reference is valid only during the call: a task that keeps the failure copies it.
    virtual void Failed(const std::exception& e) = 0;
};

}  // namespace io::disk
