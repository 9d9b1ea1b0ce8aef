#pragma once

#include <boost/shared_ptr.hpp>

#include "io/message/sync_message_queue.h"
#include "threads/synch/completion_port.h"

namespace io::message {

// Something a peer talks to only through message queues: requests go into the request queue,
// answers come out of the reply queue, and the completion port tells the creator that the device
// has failed. What the second and third queues carry is up to each device.
class IMessageDevice {
public:
    virtual ~IMessageDevice() = default;
    virtual boost::shared_ptr<IMessageQueue> GetRequestQueue() = 0;
    virtual boost::shared_ptr<IMessageQueue> GetSecondQueue() = 0;
    virtual boost::shared_ptr<IMessageQueue> GetThirdQueue() = 0;
    virtual boost::shared_ptr<IMessageQueue> GetReplyQueue() = 0;
    // May be empty: nobody is told of a failure then.
    virtual synch::completion_port_ptr_t GetCompletionPort() = 0;
};

// A message device over queues fixed at construction. The pointers never change, so any thread may
// call the accessors; the queues and the port guard themselves.
class CGenericMessageDevice : public IMessageDevice {
public:
    CGenericMessageDevice(const boost::shared_ptr<IMessageQueue>& request,
                          const boost::shared_ptr<IMessageQueue>& second,
                          const boost::shared_ptr<IMessageQueue>& third,
                          const boost::shared_ptr<IMessageQueue>& reply,
                          const synch::completion_port_ptr_t& port);

    boost::shared_ptr<IMessageQueue> GetRequestQueue() override { return m_request; }
    boost::shared_ptr<IMessageQueue> GetSecondQueue() override { return m_second; }
    boost::shared_ptr<IMessageQueue> GetThirdQueue() override { return m_third; }
    boost::shared_ptr<IMessageQueue> GetReplyQueue() override { return m_reply; }
    synch::completion_port_ptr_t GetCompletionPort() override { return m_port; }

private:
    // Released in reverse order of declaration.
    const boost::shared_ptr<IMessageQueue> m_request;
    const boost::shared_ptr<IMessageQueue> m_second;
    const boost::shared_ptr<IMessageQueue> m_third;
    const boost::shared_ptr<IMessageQueue> m_reply;
    const synch::completion_port_ptr_t m_port;
};

}  // namespace io::message
