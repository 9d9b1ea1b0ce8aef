/*
 * Builds the common text of a message from its id, with the class shown by name.
 */
#include "io/message/message.h"

#include "core/format/format_message.h"
#include "io/message/message_class.h"

namespace io::message {

std::string IMessage::ToString() const {
    const SMessageId id = GetId();
    return FormatMessage("Class: %1, Sequence: %2", MessageClassToString(id.Class), id.Sequence);
}

}  // namespace io::message
