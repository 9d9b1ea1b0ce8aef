#include "remoting/serving_loop.h"

#include "core/exc/rethrow.h"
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
            // A failure of the transport (a client that went silent or away mid-call) has closed it,
            // so it cannot be reported; the serving ends with that failure, not with the report's.
            try {
                device->SendException(e);
            } catch (const std::exception& report) {
                exc::RethrowWithTrace("Failed to report the failure to the peer: %1", report.what(), e);
            }
            continue;
        }
        device->SendEnd();
    }
}

}  // namespace remoting
