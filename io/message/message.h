#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "io/devices/binary_stream.h"

namespace io::block {
class bufs_pool_t;
}

namespace io::message {

// What the transport tells a receiver before the body: the class selects the factory, the
// sequence number belongs to the sender's numbering.
struct SMessageId {
    uint32_t Class = 0;
    uint64_t Sequence = 0;
};

// A typed binary message. Its reader is the factory registered for its class.
//
// A message carries no lock: one thread builds, writes or reads it at a time; once built, any
// number of threads may read it.
class IMessage {
public:
    virtual ~IMessage() = default;
    virtual uint32_t GetClass() const = 0;
    virtual SMessageId GetId() const = 0;
    // Writes the body, taking any buffer it needs from the pool.
    virtual void Serialize(io::binary_stream_tt& stream,
                           const boost::shared_ptr<io::block::bufs_pool_t>& pool) = 0;
    // Hooks that a handler of messages may pass its own name to; the message core does nothing in them.
    virtual void TraceHook(const std::string& /*text*/) {}
    virtual void TraceHook2(const std::string& /*text*/) {}
    // "Class: <class name>, Sequence: <sequence>".
    virtual std::string ToString() const;
};

}  // namespace io::message
