#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <exception>

#include "core/exc/exc_base.h"
#include "io/devices/io_async_task.h"
#include "io/message/blob.h"
#include "io/message/generic_message.h"
#include "io/message/sync_message_queue.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/stack_lock.h"

namespace disklib {

// The completion task of one asynchronous read served through messages: puts the bytes read into
// the request and sends it back, or sends a failure answer. Never throws into the completing
// thread: whatever goes wrong is kept as the failure, and done is set on every way out, so the
// message loop that owns the request learns of it at its next look.
//
// Complete and Failed run on the completing thread; the message loop reads IsDone and GetFailure.
// m_lock guards the failure.
class CMessagePusherCallback : public io::io_async_task_t {
public:
    CMessagePusherCallback(const boost::shared_ptr<io::message::Blob>& buffer, uint64_t requested,
                           const boost::shared_ptr<io::message::CGenericMessage>& message,
                           const boost::shared_ptr<io::message::IMessageOutQueue>& replyQueue);

    void Complete(uint64_t bytesTransferred) override;
    void Failed(const std::exception& e) override;

    bool IsDone() const { return m_done->IsSet(); }
    // Empty unless the read or its answer failed.
    boost::shared_ptr<exc::exc_base_t> GetFailure() const;

private:
    void Store(const std::exception& e);

    const boost::shared_ptr<io::message::Blob> m_buffer;
    const uint64_t m_requested;
    const boost::shared_ptr<io::message::CGenericMessage> m_message;
    const boost::shared_ptr<io::message::IMessageOutQueue> m_replyQueue;
    mutable synch::stack_mutex_t m_lock{"message pusher's callback"};
    boost::shared_ptr<exc::exc_base_t> m_failure;  // guarded by m_lock
    const posix::posix_manual_reset_event_t::ptr_t m_done;
    // Made up front, so a failure is kept even when copying it runs out of memory.
    const boost::shared_ptr<exc::exc_base_t> m_spareFailure;
};

}  // namespace disklib
