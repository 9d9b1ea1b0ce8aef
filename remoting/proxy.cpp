#include "remoting/proxy.h"

#include "core/exc/rethrow.h"
#include "io/buffers/optimized_buffer_io_dev.h"
#include "remoting/prtcl_log_section.h"

namespace remoting {

namespace proxy_detail {

void Finalize(CProtocolDevice& device, uint32_t methodId, const std::string& className) {
    try {
        device.WaitForEnd();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to invoke method [%1] in class [%2].", methodId, className, e);
    }
}

void FinalizeAbandoned(CProtocolDevice& device, uint32_t methodId, const std::string& className) noexcept {
    try {
        prtcl_section.WarningFmt("Method invocation was not finalized. Method id [%1]. Class: [%2]", methodId,
                                 className);
        Finalize(device, methodId, className);
    } catch (const std::exception& e) {
        try {
            prtcl_section.Error(e);
        } catch (...) {
        }
    } catch (...) {
    }
}

void SendMethodHeader(const protocol_device_ptr_t& device, uint64_t objectId, uint32_t methodId) {
    buffers::COptimizedBufferedStream header(device);
    header << objectId << int32_t{1} << methodId;
    header.Flush();
}

}  // namespace proxy_detail

CProxyBase::CProxyBase(uint64_t objectId, const protocol_ptr_t& protocol)
    : m_objectId(objectId), m_protocol(protocol) {}

CProxyBase::~CProxyBase() {
    try {
        if (m_protocol->IsClosed()) return;
        CProtocolStream stream(m_protocol->BeginInvocation());
        stream << m_objectId << int32_t{0};
        stream.GetProtocolDevice().WaitForEnd();
    } catch (const std::exception& e) {
        try {
            if (!prtcl_section.IsClosed())
                prtcl_section.ErrorFmt("Failed to dispose object [%1] proxy.", m_objectId, e);
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace remoting
