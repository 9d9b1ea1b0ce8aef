#include "disk/core/device.h"

#include "core/exc/not_impl_exc.h"

namespace disklib {

boost::shared_ptr<io::message::IMessageDevice> IDevice::CreateMessageDevice(
    const synch::completion_port_ptr_t& /*errorPort*/) {
    // The device must be owned by a shared pointer whatever serves it later.
    const ptr_t self = shared_from_this();
    throw exc::CNotImplExc("IDevice", "CreateMessageDevice");
}

}  // namespace disklib
