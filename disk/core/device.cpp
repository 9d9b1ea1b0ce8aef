#include "disk/core/device.h"

#include <boost/make_shared.hpp>

#include "disk/core/device2message_device_adapter.h"

namespace disklib {

boost::shared_ptr<io::message::IMessageDevice> IDevice::CreateMessageDevice(
    const synch::completion_port_ptr_t& errorPort) {
    return boost::make_shared<CDevice2MessageDeviceAdapter>(shared_from_this(), errorPort);
}

}  // namespace disklib
