#pragma once

#include <boost/shared_ptr.hpp>

#include "io/message/message.h"

namespace io::message {

// Reads the body of a message of the classes it is registered for. Factories keep no per-call
// state and serve any number of threads at once.
class IMessageFactory {
public:
    virtual ~IMessageFactory() = default;
    // The message whose identifier the transport gave as id, read from the stream with buffers
    // from the pool; null when the stream holds no message of the class.
    virtual boost::shared_ptr<IMessage> Create(const SMessageId& id, io::binary_stream_tt& stream,
                                               const boost::shared_ptr<io::block::bufs_pool_t>& pool) = 0;
};

}  // namespace io::message
