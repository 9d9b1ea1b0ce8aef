#include "disk/core/message_pusher_callback.h"

#include <boost/make_shared.hpp>

#include "core/exc/exception_info.h"
#include "core/text/parse.h"
#include "disk/core/message_device_keys.h"
#include "io/message/message_data_items.h"
#include "logging/log_section.h"

namespace disklib {

namespace keys = message_keys;

CMessagePusherCallback::CMessagePusherCallback(
    const boost::shared_ptr<io::message::Blob>& buffer, uint64_t requested,
    const boost::shared_ptr<io::message::CGenericMessage>& message,
    const boost::shared_ptr<io::message::IMessageOutQueue>& replyQueue)
    : m_buffer(buffer),
      m_requested(requested),
      m_message(message),
      m_replyQueue(replyQueue),
      m_done(boost::make_shared<posix::posix_manual_reset_event_t>(false)),
      m_spareFailure(
          boost::make_shared<exc::exc_base_t>("CMessagePusherCallback: failed to keep the failure")) {}

void CMessagePusherCallback::Complete(uint64_t bytesTransferred) {
    try {
        m_buffer->Resize(bytesTransferred);
        if (bytesTransferred != m_requested)
            logging::srv_section.WarningFmt(
                "CSrvAsyncMountDevice::CMessagePusherCallback::Complete: read size is not equal to "
                "requested: "
                "RequestedSize=%1, ReadSize=%2",
                m_requested, bytesTransferred);
        const auto length = NumericCast<uint32_t>(bytesTransferred);
        m_message->Set(keys::kBuffer, m_buffer);
        m_message->Set(keys::kResLen, boost::make_shared<io::message::UInt32>(length));
        m_replyQueue->Push(m_message);
    } catch (const std::exception& e) {
        Store(e);
    }
    m_done->Set();
}

void CMessagePusherCallback::Failed(const std::exception& e) {
    Store(e);
    try {
        const auto answer = io::message::CGenericMessage::Create();
        answer->Set(keys::kCliSrvCommand, boost::make_shared<io::message::UInt8>(1));
        answer->Set(keys::kNasException, io::message::String::Create(e.what()));
        m_replyQueue->Push(answer);
    } catch (const std::exception&) {
        // The read's own failure is kept: it is what stops the device, and what its owner is told.
    }
    m_done->Set();
}

boost::shared_ptr<exc::exc_base_t> CMessagePusherCallback::GetFailure() const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    return m_failure;
}

void CMessagePusherCallback::Store(const std::exception& e) {
    boost::shared_ptr<exc::exc_base_t> copy = m_spareFailure;
    try {
        copy = exc::ToExcBase(e);
    } catch (...) {
        // Without memory for the copy the read still counts as failed, with the spare text.
    }
    const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    if (!m_failure) m_failure = copy;
}

}  // namespace disklib
