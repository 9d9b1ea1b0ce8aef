#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <memory>

#include "disk/core/device.h"
#include "disk/core/message_pusher_callback.h"
#include "io/message/generic_message.h"
#include "io/message/message_device.h"
#include "io/message/sync_message_queue.h"
#include "threads/synch/worker_thread.h"

namespace disklib {

// Serves a device to a peer through messages. One worker thread takes requests from the request
// queue, runs them on the device one at a time and answers on the reply queue: kind 1 reads, kind 2
// writes, kind 3 echoes, kind 10 reads asynchronously when the device can (answered from the
// completing thread). Any failure stops the device and fails the completion port; later requests
// get no answer. The second and third queues are made and cancelled, never used.
//
// The owner's thread constructs, stops and destroys it; the worker runs the loop. They share only
// the stopped flag (atomic) and the queues, which guard themselves.
class CDevice2MessageDeviceAdapter : public io::message::CGenericMessageDevice {
public:
    // The longest read one request may ask for. A peer's Length decides an allocation, so it is
    // bounded well below what a message could claim.
    static constexpr uint32_t kMaxReadLength = 64u << 20;

    // requestClock times the worker's waits for requests (tests see through it when the worker is
    // idle); null is the steady clock.
    CDevice2MessageDeviceAdapter(
        const IDevice::ptr_t& device, const synch::completion_port_ptr_t& port,
        const boost::shared_ptr<io::message::IMessageQueueClock>& requestClock = nullptr);
    // Stops and waits for the worker to leave.
    ~CDevice2MessageDeviceAdapter() override;

    // Cancels the four queues, once.
    void Stop();

private:
    using pending_t = std::list<boost::shared_ptr<CMessagePusherCallback>>;

    void ThreadBody();
    void MessageLoop();
    void Handle(const boost::shared_ptr<io::message::CGenericMessage>& message, pending_t& pending);
    boost::shared_ptr<io::message::Blob> ReadBuffer(io::message::CGenericMessage& message, uint64_t& offset,
                                                    uint32_t& length);
    static void Purge(pending_t& pending);

    const IDevice::ptr_t m_device;
    std::atomic<bool> m_stopped{false};
    std::unique_ptr<synch::thread_t> m_thread;  // last: started once everything else is made
};

}  // namespace disklib
