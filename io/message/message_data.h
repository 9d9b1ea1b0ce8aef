#pragma once

#include <cstdint>
#include <string>

#include "io/devices/binary_stream.h"

namespace io::message {

class CSerializationStream;

// The kind of a message data item; one byte in a message frame. 0 and codes above enTime name no item.
enum EMessageDataType : uint8_t {
    enBlob = 1,
    enInt8 = 2,
    enUInt8 = 3,
    enInt16 = 4,
    enUInt16 = 5,
    enInt32 = 6,
    enUInt32 = 7,
    enInt64 = 8,
    enUInt64 = 9,
    enFloat32 = 10,
    enFloat64 = 11,
    enString = 12,
    enWString = 13,
    enGuid = 14,
    enBoolean = 15,
    enTime = 16,
};

// A typed value of a generic message. Its stream form goes inside a message frame (through the
// frame's bounded CSerializationStream) and its device form onto a binary stream; both are the
// same bytes, little-endian. Items hold nothing but their value and are shared through
// boost::shared_ptr; one thread changes an item at a time.
class IMessageData {
public:
    virtual ~IMessageData() = default;
    virtual EMessageDataType GetType() const = 0;
    // The bytes of the stream form.
    virtual uint32_t GetSize() const = 0;
    virtual void Write(CSerializationStream& stream) const = 0;
    // Replaces the value; a failed read leaves the item partly updated, to be discarded.
    virtual void Read(CSerializationStream& stream) = 0;
    virtual void Write(io::binary_stream_tt& stream) const = 0;
    virtual void Read(io::binary_stream_tt& stream) = 0;
    // "(<kind>) <value>".
    virtual std::string ToString() const = 0;
};

}  // namespace io::message
