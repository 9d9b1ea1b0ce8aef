#pragma once

#include <boost/shared_ptr.hpp>

#include "io/message/message_factory.h"

namespace io::message {

// The factory of the message core: it reads the generic and the exception messages, and is
// registered under both classes. It has no state.
class CGenericMessageFactory : public IMessageFactory {
public:
    boost::shared_ptr<IMessage> Create(const SMessageId& id, io::binary_stream_tt& stream,
                                       const boost::shared_ptr<io::block::bufs_pool_t>& pool) override;
};

boost::shared_ptr<IMessageFactory> CreateGenericMessageFactory();

}  // namespace io::message
