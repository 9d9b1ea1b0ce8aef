#include "remoting/protocol.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_types.hpp>
#include <cstdlib>
#include <cstring>

#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"
#include "io/buffers/acknowledge.h"
#include "io/buffers/optimized_buffer_io_dev.h"
#include "io/devices/arriving_bytes.h"
#include "io/devices/binary_stream.h"
#include "io/devices/close_device.h"

namespace remoting {

namespace protocol_detail {

void channel_t::Acquire() {
    boost::unique_lock<boost::mutex> lock(m_mutex);
    while (m_busy)
        m_free.wait(lock);
    m_busy = true;
}

void channel_t::Release() noexcept {
    {
        const boost::lock_guard<boost::mutex> lock(m_mutex);
        m_busy = false;
    }
    m_free.notify_one();
}

}  // namespace protocol_detail

namespace {

// Skipped payloads pass through a piece of the read buffer this large, however long they claim to be.
constexpr size_t kDiscardPiece = 65536;

// Reads and drops length bytes of the transport through the buffer.
void Discard(io::binary_stream_tt& stream, buffers::CFastBuffer& buffer, size_t length) {
    buffer.Resize(std::min(length, kDiscardPiece));
    while (length > 0) {
        const size_t piece = std::min(length, kDiscardPiece);
        stream.ReadExactly(buffer.GetData(), piece);
        length -= piece;
    }
}

// A packet header in one read of the transport (one system call on a socket instead of two). A
// short read fails with the text that reading the counter and the kind one after the other would
// give: the count of the field the bytes ended in.
void ReadHeader(io::io_dev_t& transport, uint64_t& counter, int32_t& kind) {
    char header[sizeof(counter) + sizeof(kind)];
    const size_t received = transport.Read(header, sizeof(header));
    if (received < sizeof(counter)) io::stream_detail::ThrowShortRead(received, sizeof(counter));
    if (received < sizeof(header))
        io::stream_detail::ThrowShortRead(received - sizeof(counter), sizeof(kind));
    // A device that claims more than it was asked for is broken: nothing it read can be trusted.
    if (received != sizeof(header)) io::stream_detail::ThrowShortRead(received, sizeof(header));
    std::memcpy(&counter, header, sizeof(counter));
    std::memcpy(&kind, header + sizeof(counter), sizeof(kind));
}

}  // namespace

CProtocolDevice::CProtocolDevice(const boost::shared_ptr<protocol_detail::parts_t>& parts,
                                 uint64_t invocationId)
    : m_parts(parts), m_invocationId(invocationId) {
    m_parts->channel.Acquire();
}

CProtocolDevice::~CProtocolDevice() {
    m_currentPacket.reset();
    m_parts->channel.Release();
}

template <class Body>
void CProtocolDevice::SendPacket(int32_t kind, Body&& body) {
    io::CDevCloseGuard guard(m_parts->transport);
    {
        buffers::COptimizedBufferedStream stream(m_parts->transport, m_parts->writeBuffer);
        stream << m_invocationId << kind;
        body(stream);
        stream.Flush();
    }
    guard.Release();
}

size_t CProtocolDevice::Write(const void* data, size_t size) {
    SendPacket(kData, [&](io::binary_stream_tt& stream) {
        const uint32_t length = util::checked_cast<uint32_t>(size);
        stream << length;
        stream.WriteExactly(data, length);
    });
    return size;
}

void CProtocolDevice::SendEnd() {
    SendPacket(kEnd, [](io::binary_stream_tt& stream) { io::SendPositiveAcknowledge(stream); });
}

void CProtocolDevice::SendException(const std::exception& e) {
    SendPacket(kException, [&](io::binary_stream_tt& stream) { m_parts->serializer->Serialize(e, stream); });
}

void CProtocolDevice::ThrowRemoteFailure() const {
    m_remoteFailure->Throw();
    std::abort();  // Throw never returns; the compiler cannot see through the virtual call
}

boost::shared_ptr<buffers::CDataBufferIoDev> CProtocolDevice::ReceivePacket(bool expectData) {
    for (;;) {
        io::CDevCloseGuard guard(m_parts->transport);
        io::binary_stream_tt stream(m_parts->transport);
        uint64_t counter = 0;
        int32_t kind = 0;
        ReadHeader(*m_parts->transport, counter, kind);
        if (kind != kData && kind != kEnd && kind != kException)
            throw exc::runtime_exc_t("Unexpected protocol packet type [%1].", static_cast<uint32_t>(kind));
        if (counter > m_invocationId) throw exc::runtime_exc_t("Unexpected invocation counter.");
        // A packet of an invocation that its caller abandoned (dropped before its end) is read whole
        // and skipped, whatever its kind: it is not this invocation's outcome.
        const bool stale = counter < m_invocationId;
        if (kind == kData) {
            uint32_t length = 0;
            stream >> length;
            buffers::CFastBuffer& buffer = *m_parts->readBuffer;
            if (stale || !expectData) {
                Discard(stream, buffer, length);
                guard.Release();
                continue;
            }
            io::ReadArrivingBytes(stream, length, [&buffer](size_t n) {
                buffer.Resize(n);
                return static_cast<char*>(buffer.GetData());
            });
            guard.Release();
            return boost::make_shared<buffers::CDataBufferIoDev>(m_parts->readBuffer);
        }
        boost::shared_ptr<exc::exc_base_t> failure;
        if (kind == kEnd) {
            io::TryReceiveAcknowledge(stream, failure);
        } else {
            failure = m_parts->serializer->Deserialize(stream);
        }
        guard.Release();
        if (stale) continue;
        m_finished = true;
        if (failure) {
            m_remoteFailure = failure;
            ThrowRemoteFailure();
        }
        if (expectData) throw exc::runtime_exc_t("Unexpected end of protocol stream.");
        return {};
    }
}

size_t CProtocolDevice::Read(void* buffer, size_t size) {
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        if (!m_currentPacket) {
            // Past the end nothing more of this invocation will come: waiting would hang.
            if (m_remoteFailure) ThrowRemoteFailure();
            if (m_finished) throw exc::runtime_exc_t("Unexpected end of protocol stream.");
            m_currentPacket = ReceivePacket(true);
        }
        done += m_currentPacket->Read(out + done, size - done);
        if (m_currentPacket->GetRemainingSize() == 0) m_currentPacket.reset();
    }
    return size;
}

void CProtocolDevice::WaitForEnd() {
    if (m_remoteFailure) ThrowRemoteFailure();
    if (m_finished) return;
    m_currentPacket.reset();
    ReceivePacket(false);
}

void CProtocolDevice::Close() {
    auto* closeable = dynamic_cast<io::closeable_dev_t*>(m_parts->transport.get());
    if (closeable == nullptr)
        throw exc::runtime_exc_t(
            "[ProtocolDevice] Failed to close device: underlying IO device is not closeable");
    closeable->Close();
}

CProtocol::CProtocol(const boost::shared_ptr<io::io_dev_t>& transport,
                     const boost::shared_ptr<IExceptionsSerializer>& serializer)
    : m_parts(boost::make_shared<protocol_detail::parts_t>()) {
    m_parts->readBuffer = boost::make_shared<buffers::CFastBuffer>();
    m_parts->writeBuffer = boost::make_shared<buffers::CFastBuffer>();
    m_parts->transport = transport;
    m_parts->serializer = serializer;
}

bool CProtocol::IsClosed() {
    const boost::lock_guard<boost::mutex> lock(m_protocolLock);
    return m_closed;
}

protocol_device_ptr_t CProtocol::NewDevice() {
    auto device = boost::make_shared<CProtocolDevice>(m_parts, m_invocationCounter);
    ++m_invocationCounter;
    return device;
}

protocol_device_ptr_t CProtocol::BeginInvocation() {
    const boost::lock_guard<boost::mutex> lock(m_protocolLock);
    protocol_device_ptr_t device = NewDevice();
    io::binary_stream_tt(device) << int32_t{1};
    return device;
}

protocol_device_ptr_t CProtocol::AcceptInvocation() {
    const boost::lock_guard<boost::mutex> lock(m_protocolLock);
    protocol_device_ptr_t device = NewDevice();
    int32_t marker = 0;
    io::binary_stream_tt(device) >> marker;
    if (marker != 0) return device;
    device->SendEnd();
    return {};
}

void CProtocol::Close() {
    const boost::lock_guard<boost::mutex> lock(m_protocolLock);
    protocol_device_ptr_t device = NewDevice();
    io::binary_stream_tt(device) << int32_t{0};
    device->WaitForEnd();
    m_closed = true;
}

uint64_t CProtocol::ReadObjectId() {
    uint64_t id = 0;
    io::binary_stream_tt(m_parts->transport) >> id;
    return id;
}

void CProtocol::WriteObjectId(uint64_t id) {
    io::binary_stream_tt(m_parts->transport) << id;
}

}  // namespace remoting
