#include "remoting/serving_loop.h"

#include "core/exc/runtime_exc.h"
#include "remoting/protocol_stream.h"

namespace remoting {

void ServeProtocol(CProtocol& protocol, uint64_t announcedId, const stubs_t& stubs) {
    protocol.WriteObjectId(announcedId);
    while (protocol_device_ptr_t device = protocol.AcceptInvocation()) {
        CProtocolStream stream(device);
        try {
            uint64_t objectId = 0;
            stream >> objectId;
            const auto found = stubs.find(objectId);
            if (found == stubs.end() || !found->second)
                throw exc::runtime_exc_t("Unknown remote object [%1].", objectId);
            found->second->Dispatch(stream);
        } catch (const std::exception& e) {
            device->SendException(e);
            continue;
        }
        device->SendEnd();
    }
}

}  // namespace remoting
