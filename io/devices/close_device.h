#pragma once

#include <boost/shared_ptr.hpp>

#include "io/devices/io_dev.h"

namespace io {

// Closes the device when it implements closeable_dev_t and then empties dev. A device that cannot be
// closed is only logged and dev keeps it; when Close throws, dev keeps the device and the failure
// propagates. An empty dev does nothing.
void CloseDevice(boost::shared_ptr<io_dev_t>& dev);

// The same, but no std::exception leaves it: a failed close is tried once more and both failures
// are logged.
void SafeCloseDevice(boost::shared_ptr<io_dev_t> dev);

// Closes a still-held device when it goes out of scope; close failures are logged, never thrown.
// The owner closes explicitly with CloseDevice (guard.device), which empties the guard on success,
// or gives the guard up with Release.
class CDevCloseGuard {
public:
    explicit CDevCloseGuard(const boost::shared_ptr<io_dev_t>& dev) : device(dev) {}
    ~CDevCloseGuard();
    CDevCloseGuard(const CDevCloseGuard&) = delete;
    CDevCloseGuard& operator=(const CDevCloseGuard&) = delete;

    // Drops the device without closing it.
    void Release() { device.reset(); }

    boost::shared_ptr<io_dev_t> device;
};

}  // namespace io
