#include "io/message/generic_message_factory.h"

#include <boost/make_shared.hpp>

#include "core/exc/not_impl_exc.h"

namespace io::message {

boost::shared_ptr<IMessage> CGenericMessageFactory::Create(
    const SMessageId& /*id*/, io::binary_stream_tt& /*stream*/,
    const boost::shared_ptr<io::block::bufs_pool_t>& /*pool*/) {
    // The generic and exception message readers are not part of the library yet.
    throw exc::CNotImplExc("CGenericMessageFactory", "Create");
}

boost::shared_ptr<IMessageFactory> CreateGenericMessageFactory() {
    return boost::make_shared<CGenericMessageFactory>();
}

}  // namespace io::message
