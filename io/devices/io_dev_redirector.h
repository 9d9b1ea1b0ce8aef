#pragma once

#include <boost/shared_ptr.hpp>

#include "io/devices/io_dev.h"

namespace io {

// A device that forwards every read and write to an inner device; the base of every binary stream,
// so a stream is itself a device. The inner device is set at construction, never replaced and not
// tested for null. Read and Write are final: since nothing on the way changes a call, a write goes
// straight to the innermost device that is not itself a redirector.
class io_dev_redirector_t : public io_dev_t {
public:
    explicit io_dev_redirector_t(const boost::shared_ptr<io_dev_t>& inner);

    // The inner device's count, unchanged (short counts and 0 at the end included).
    size_t Read(void* buf, size_t size) final;
    size_t Write(const void* buf, size_t size) final;

    boost::shared_ptr<io_dev_t> GetDevice() const { return m_inner; }

private:
    boost::shared_ptr<io_dev_t> m_inner;
    io_dev_t* m_writeTarget;  // the innermost non-redirector, kept alive through m_inner
};

}  // namespace io
