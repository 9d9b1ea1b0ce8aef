#pragma once

#include "io/devices/binary_stream.h"
#include "remoting/protocol.h"

namespace remoting {

// The binary stream over one invocation's device: every value written is one device write, so one
// data packet; reads take whatever packets they need. Keeps the device (and so the channel) while
// it lives. One thread at a time.
class CProtocolStream : public io::binary_stream_tt {
public:
    explicit CProtocolStream(const protocol_device_ptr_t& device)
        : io::binary_stream_tt(device), m_protocolDevice(device) {}

    CProtocolDevice& GetProtocolDevice() const { return *m_protocolDevice; }
    const protocol_device_ptr_t& GetProtocolDevicePtr() const { return m_protocolDevice; }

private:
    protocol_device_ptr_t m_protocolDevice;
};

}  // namespace remoting
