/*
 * Picks the reader for a message by its class and passes on the stream, adding one common context
 * text to whatever failure comes out.
 */
#include "io/message/generic_message_factory.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "io/message/exception_message.h"
#include "io/message/generic_message.h"
#include "io/message/message_class.h"

namespace io::message {

boost::shared_ptr<IMessage> CGenericMessageFactory::Create(
    const SMessageId& id, io::binary_stream_tt& stream,
    const boost::shared_ptr<io::block::bufs_pool_t>& pool) {
    try {
        switch (id.Class) {
            case kGenericMessageClass:
                // Generic messages are not numbered, so any sequence other than 0 is refused
                // before the stream is touched.
                if (id.Sequence != 0)
                    throw exc::runtime_exc_t("Invalid generic message sequence number: %1", id.Sequence);
                return CGenericMessage::Deserialize(stream, pool);
            case kExceptionMessageClass:
                return CExceptionMessage::Deserialize(stream, id.Sequence, pool);
            default:
                throw exc::runtime_exc_t("Invalid message class: %1", MessageClassToString(id.Class));
        }
    } catch (const std::exception& e) {
        // The refusals thrown in the switch arrive here too. Nothing is returned after this call,
        // so the function relies on it to throw.
        exc::RethrowWithTrace("Failed to deserialize generic message", e);
    }
}

boost::shared_ptr<IMessageFactory> CreateGenericMessageFactory() {
    return boost::make_shared<CGenericMessageFactory>();
}

}  // namespace io::message
