/*
 * Maps class numbers to display names; it is a pure function of its argument, used for message
 * texts and for refusals.
 */
#include "io/message/message_class.h"

#include "core/format/format_message.h"

namespace io::message {

std::string MessageClassToString(uint32_t messageClass) {
    switch (messageClass) {
        case kGenericMessageClass:
            return "Generic message";
        case kExceptionMessageClass:
            return "Exception message";
        // Classes 100 to 107 get a name here but no reader in the generic factory, which refuses
        // them using this text.
        case 100:
            return "NAS Main extent message";
        case 101:
            return "NAS Main Meta extent message";
        case 102:
            return "NAS Main Data extent message";
        case 103:
            return "NAS Secondary extent message";
        case 104:
            return "NAS Secondary Meta extent message";
        case 105:
            return "NAS Secondary Data extent message";
        case 106:
            return "NAS Proxy message";
        case 107:
            return "NAS Master message";
        // Keeps the number in the text, so an unknown class such as 99 can still be identified.
        default:
            return FormatMessage("Unknown message class (%1)", messageClass);
    }
}

}  // namespace io::message
