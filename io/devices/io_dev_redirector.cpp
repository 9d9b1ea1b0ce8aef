/*
 * Forwards reads link by link through m_inner, while writes jump to a raw target that the
 * constructor finds once by walking down the redirector chain.
 */
#include "io/devices/io_dev_redirector.h"

namespace io {

namespace {
io_dev_t* InnermostDevice(io_dev_t* device) {
    auto* redirector = dynamic_cast<io_dev_redirector_t*>(device);
    // GetDevice returns a temporary shared_ptr, but the raw pointer stays valid because the
    // redirector's own m_inner still holds the device. A null device ends the walk and comes back
    // as null.
    return redirector != nullptr ? InnermostDevice(redirector->GetDevice().get()) : device;
}
}  // namespace

io_dev_redirector_t::io_dev_redirector_t(const boost::shared_ptr<io_dev_t>& inner)
    : m_inner(inner), m_writeTarget(InnermostDevice(inner.get())) {}

size_t io_dev_redirector_t::Read(void* buf, size_t size) {
    return m_inner->Read(buf, size);
}

size_t io_dev_redirector_t::Write(const void* buf, size_t size) {
    return m_writeTarget->Write(buf, size);
}

}  // namespace io
