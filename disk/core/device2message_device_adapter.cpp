#include "disk/core/device2message_device_adapter.h"

#include <boost/make_shared.hpp>
#include <string>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/core/message_device_keys.h"
#include "io/devices/async_task_adapter.h"
#include "io/message/message_data_items.h"
#include "logging/log_section.h"

namespace disklib {

namespace keys = message_keys;
using io::message::CGenericMessage;
using io::message::CSyncMessageQueue;

CDevice2MessageDeviceAdapter::CDevice2MessageDeviceAdapter(
    const IDevice::ptr_t& device, const synch::completion_port_ptr_t& port,
    const boost::shared_ptr<io::message::IMessageQueueClock>& requestClock)
    : CGenericMessageDevice(CSyncMessageQueue::Create(requestClock), CSyncMessageQueue::Create(),
                            CSyncMessageQueue::Create(), CSyncMessageQueue::Create(), port),
      m_device(device) {
    m_thread = std::make_unique<synch::thread_t>([this] { ThreadBody(); },
                                                 "CDevice2MessageDeviceAdapter default thread");
    logging::dsk_section.Info("CDevice2MessageDeviceAdapter created");
}

CDevice2MessageDeviceAdapter::~CDevice2MessageDeviceAdapter() {
    try {
        if (!m_stopped) Stop();
        if (m_thread->IsRunning()) m_thread->WaitForFinish(-1);
    } catch (const std::exception& e) {
        logging::dsk_section.Error(e);
    }
}

void CDevice2MessageDeviceAdapter::Stop() {
    if (m_stopped.exchange(true)) return;
    GetRequestQueue()->Cancel();
    GetSecondQueue()->Cancel();
    GetThirdQueue()->Cancel();
    GetReplyQueue()->Cancel();
}

void CDevice2MessageDeviceAdapter::ThreadBody() {
    try {
        MessageLoop();
    } catch (const std::exception& e) {
        try {
            if (const auto port = GetCompletionPort()) port->SetFailed(e);
            logging::dsk_section.Error(e);
            if (!m_stopped) Stop();
        } catch (const std::exception& inner) {
            logging::dsk_section.Error(inner);
        }
    }
}

void CDevice2MessageDeviceAdapter::MessageLoop() {
    try {
        pending_t pending;
        const auto requests = GetRequestQueue();
        while (const boost::shared_ptr<io::message::IMessage> received = requests->Pop()) {
            const auto message = boost::dynamic_pointer_cast<CGenericMessage>(received);
            if (!message) throw exc::runtime_exc_t("CDevice2MessageDeviceAdapter: unexpected message class");
            message->TraceHook("PR:CDevice2MessageDeviceAdapter");
            Handle(message, pending);
            Purge(pending);
        }
        if (!m_stopped) Stop();
        // Reads still running keep their callbacks alive through the device's tasks.
        Purge(pending);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "CDevice2MessageDeviceAdapter: failed to process CGenericMessage in MessageLoop", e);
    }
}

void CDevice2MessageDeviceAdapter::Handle(const boost::shared_ptr<CGenericMessage>& message,
                                          pending_t& pending) {
    const uint8_t kind = message->Get<io::message::UInt8>(keys::kMessageType)->GetValue();
    const auto reply = GetReplyQueue();
    if (kind == keys::kRead || (kind == keys::kReadAsync && !m_device->IsAsyncIoEnabled())) {
        uint64_t offset = 0;
        uint32_t length = 0;
        const auto buffer = ReadBuffer(*message, offset, length);
        // An empty read has no storage to hand the device: it is answered without one.
        if (length > 0) m_device->Read(buffer->GetData(), offset, length);
        message->Set(keys::kBuffer, buffer);
        message->Set(keys::kResLen, boost::make_shared<io::message::UInt32>(length));
        reply->Push(message);
    } else if (kind == keys::kWrite) {
        const uint64_t offset = message->Get<io::message::UInt64>(keys::kOffset)->GetValue();
        const auto buffer = message->Get<io::message::Blob>(keys::kBuffer);
        m_device->Write(buffer->GetData(), offset, buffer->GetLength());
        message->Set(keys::kResLen,
                     boost::make_shared<io::message::UInt32>(static_cast<uint32_t>(buffer->GetLength())));
        reply->Push(message);
    } else if (kind == keys::kEcho) {
        reply->Push(message);
    } else if (kind == keys::kReadAsync) {
        uint64_t offset = 0;
        uint32_t length = 0;
        const auto buffer = ReadBuffer(*message, offset, length);
        if (length == 0) {
            message->Set(keys::kBuffer, buffer);
            message->Set(keys::kResLen, boost::make_shared<io::message::UInt32>(0));
            reply->Push(message);
            return;
        }
        const auto callback = boost::make_shared<CMessagePusherCallback>(buffer, length, message, reply);
        const auto task = boost::make_shared<io::CAsyncTaskToAsyncIoTaskAdapter>(callback, length);
        // Listed first: a device that completes on this thread is purged like any other.
        pending.push_back(callback);
        m_device->ReadAsync(buffer->GetData(), offset, length, task);
    } else {
        throw exc::runtime_exc_t(
            FormatMessage("CDevice2MessageDeviceAdapter: Unexpected message type: [%1].", unsigned{kind}));
    }
}

boost::shared_ptr<io::message::Blob> CDevice2MessageDeviceAdapter::ReadBuffer(CGenericMessage& message,
                                                                              uint64_t& offset,
                                                                              uint32_t& length) {
    offset = message.Get<io::message::UInt64>(keys::kOffset)->GetValue();
    length = message.Get<io::message::UInt32>(keys::kLength)->GetValue();
    // The peer's numbers decide an allocation and a device access: both are checked first.
    if (length > kMaxReadLength)
        throw exc::runtime_exc_t(
            FormatMessage("CDevice2MessageDeviceAdapter: Read length [%1] exceeds the limit of [%2] bytes.",
                          length, kMaxReadLength));
    const io::stream_size_t size = m_device->GetSize();
    if (offset > size || length > size - offset)
        throw exc::runtime_exc_t(
            FormatMessage("CDevice2MessageDeviceAdapter: Read of [%1] bytes at offset [%2] passes the device "
                          "end [%3].",
                          length, offset, size));
    return io::message::Blob::Create(length, io::message::Blob::kZeroFill);
}

void CDevice2MessageDeviceAdapter::Purge(pending_t& pending) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (!(*it)->IsDone()) {
            ++it;
            continue;
        }
        // The failing callback stays listed: the loop ends here anyway.
        if (const auto failure = (*it)->GetFailure()) failure->Throw();
        it = pending.erase(it);
    }
}

}  // namespace disklib
