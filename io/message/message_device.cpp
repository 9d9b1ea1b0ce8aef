#include "io/message/message_device.h"

namespace io::message {

CGenericMessageDevice::CGenericMessageDevice(const boost::shared_ptr<IMessageQueue>& request,
                                             const boost::shared_ptr<IMessageQueue>& second,
                                             const boost::shared_ptr<IMessageQueue>& third,
                                             const boost::shared_ptr<IMessageQueue>& reply,
                                             const synch::completion_port_ptr_t& port)
    : m_request(request), m_second(second), m_third(third), m_reply(reply), m_port(port) {}

}  // namespace io::message
