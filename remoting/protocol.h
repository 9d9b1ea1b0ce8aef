#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "core/exc/exc_base.h"
#include "io/buffers/data_buffer_io_dev.h"
#include "io/buffers/fast_buffer.h"
#include "io/devices/io_dev.h"
#include "remoting/exceptions_serializer.h"

// The invocation protocol over one byte connection (the transport). The serving side first writes
// the id of the object it serves as 8 raw bytes; after that everything travels in packets:
//
//   header  uint64 invocation counter, int32 kind (0 data, 1 end, 2 exception)
//   data    uint32 payload length, payload
//   end     int32 acknowledge code (-1 success; -2..-4 carry a failure)
//   exc     the failure as the channel's exceptions serializer writes it
//
// Both sides number invocations alike, from 0, one per device. The payloads of one invocation's data
// packets form one byte stream in each direction; the caller's begins with an int32 marker: 1 an
// invocation follows, 0 the caller closes the protocol. All integers little-endian.
namespace remoting {

namespace protocol_detail {

// Held by one invocation device at a time, from its creation to its destruction. A flag under a
// mutex rather than the mutex itself, so that a device may be dropped on another thread than the
// one that made it.
class channel_t {
public:
    void Acquire();
    void Release() noexcept;

private:
    boost::mutex m_mutex;
    boost::condition_variable m_free;
    bool m_busy = false;  // guarded by m_mutex
};

// What the protocol shares with each of its devices: the devices hold these, not the protocol.
struct parts_t {
    channel_t channel;
    boost::shared_ptr<buffers::CFastBuffer> readBuffer;   // reused by every device, under the channel
    boost::shared_ptr<buffers::CFastBuffer> writeBuffer;  // reused by every device, under the channel
    boost::shared_ptr<io::io_dev_t> transport;
    boost::shared_ptr<IExceptionsSerializer> serializer;
};

}  // namespace protocol_detail

// The device of one invocation: writes become data packets, reads reassemble the peer's data
// packets, and the invocation ends with an end or exception packet. Holds the protocol's channel for
// its whole life, so at most one invocation per connection is in flight; a thread must drop its
// device before it begins another invocation on the same protocol.
//
// A failure in the middle of a packet (short transfer, a counter from the future, an unknown kind)
// closes the transport: the byte stream can no longer be parsed. A failure the peer reports leaves
// it open and is kept: WaitForEnd throws it again.
class CProtocolDevice : public io::io_dev_t, public io::closeable_dev_t, boost::noncopyable {
public:
    // Waits until the previous device of the protocol is gone.
    CProtocolDevice(const boost::shared_ptr<protocol_detail::parts_t>& parts, uint64_t invocationId);
    ~CProtocolDevice() override;

    // size, spanning as many packets as needed; fails at the invocation's end ("Unexpected end of
    // protocol stream.") or with the failure the peer sent.
    size_t Read(void* buffer, size_t size) override;
    // One data packet of size bytes (a size of 0 sends an empty one).
    size_t Write(const void* data, size_t size) override;
    // Closes the transport; "[ProtocolDevice] Failed to close device: underlying IO device is not
    // closeable" when it cannot be closed.
    void Close() override;

    // Serving side: ends the invocation with success, or with the failure.
    void SendEnd();
    void SendException(const std::exception& e);
    // Calling side: skips what is left of the peer's data and returns at its end packet, or throws the
    // failure it carried; afterwards returns at once, or throws that failure again.
    void WaitForEnd();

    uint64_t GetInvocationId() const { return m_invocationId; }

private:
    enum : int32_t { kData = 0, kEnd = 1, kException = 2 };

    // Writes one packet through the write buffer: the header, then what body writes.
    template <class Body>
    void SendPacket(int32_t kind, Body&& body);
    // The reader of the next data packet of this invocation when data is expected, else nothing at
    // the end packet; lower-counter packets of abandoned invocations are skipped whole.
    boost::shared_ptr<buffers::CDataBufferIoDev> ReceivePacket(bool expectData);
    [[noreturn]] void ThrowRemoteFailure() const;

    boost::shared_ptr<protocol_detail::parts_t> m_parts;
    const uint64_t m_invocationId;
    bool m_finished = false;
    boost::shared_ptr<exc::exc_base_t> m_remoteFailure;
    boost::shared_ptr<buffers::CDataBufferIoDev> m_currentPacket;
};

using protocol_device_ptr_t = boost::shared_ptr<CProtocolDevice>;

// One connection. The protocol lock orders the invocation counter, the marker exchanges and the
// closed flag; a new device waits for the channel while its creator holds it (protocol lock, then
// channel). Any thread; ReadObjectId and WriteObjectId take no lock and come before the first
// invocation.
class CProtocol : boost::noncopyable {
public:
    CProtocol(const boost::shared_ptr<io::io_dev_t>& transport,
              const boost::shared_ptr<IExceptionsSerializer>& serializer);

    bool IsClosed();
    // Calling side: a device whose request is written next (the marker 1 is sent).
    protocol_device_ptr_t BeginInvocation();
    // Serving side: the next incoming invocation, or nothing when the peer closed the protocol (its
    // close is confirmed with an end packet).
    protocol_device_ptr_t AcceptInvocation();
    // Calling side: tells the peer that the protocol ends and waits for its confirmation.
    void Close();

    uint64_t ReadObjectId();
    void WriteObjectId(uint64_t id);

private:
    protocol_device_ptr_t NewDevice();

    boost::shared_ptr<protocol_detail::parts_t> m_parts;
    boost::mutex m_protocolLock;
    bool m_closed = false;             // guarded by m_protocolLock
    uint64_t m_invocationCounter = 0;  // guarded by m_protocolLock
};

using protocol_ptr_t = boost::shared_ptr<CProtocol>;

}  // namespace remoting
