#pragma once

#include <boost/core/demangle.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "remoting/protocol.h"
#include "remoting/protocol_stream.h"

namespace remoting {

// The name of a remote interface in failure texts and log lines: its demangled type name.
template <class I>
std::string InterfaceName() {
    return boost::core::demangle(typeid(I).name());
}

namespace proxy_detail {
// WaitForEnd on the device; a failure gains "Failed to invoke method [<id>] in class [<name>].".
void Finalize(CProtocolDevice& device, uint32_t methodId, const std::string& className);
// The end of a call that its caller left before finalizing it: logged on "prtcl", then finalized;
// never throws.
void FinalizeAbandoned(CProtocolDevice& device, uint32_t methodId, const std::string& className) noexcept;
// Sends the request header of a method call (object id, call kind 1, method id) as one packet.
void SendMethodHeader(const protocol_device_ptr_t& device, uint64_t objectId, uint32_t methodId);
}  // namespace proxy_detail

// The calling side's reference to one remote object. Its last holder disposes the remote object
// (unless the protocol was closed first); disposal never throws. Any thread: calls queue on the
// protocol's channel.
class CProxyBase : boost::noncopyable {
public:
    // The stream of one method call on interface I. The call ends exactly once: by Finalize, or by the
    // destructor, which logs that the call was left unfinished and finalizes it without throwing.
    template <class I>
    class CMethodInvocationStream : public CProtocolStream {
    public:
        CMethodInvocationStream(const protocol_device_ptr_t& device, uint32_t methodId)
            : CProtocolStream(device), m_methodId(methodId) {}
        ~CMethodInvocationStream() {
            if (!m_finalized)
                proxy_detail::FinalizeAbandoned(GetProtocolDevice(), m_methodId, InterfaceName<I>());
        }
        // Collects the outcome: returns at the end packet, or throws the failure the peer sent.
        void Finalize() {
            m_finalized = true;
            proxy_detail::Finalize(GetProtocolDevice(), m_methodId, InterfaceName<I>());
        }

    private:
        bool m_finalized = false;
        uint32_t m_methodId;
    };

    CProxyBase(uint64_t objectId, const protocol_ptr_t& protocol);
    ~CProxyBase();

    uint64_t GetObjectId() const { return m_objectId; }
    const protocol_ptr_t& GetProtocol() const { return m_protocol; }

    // Begins a call of the method on interface I; the arguments are written on the stream next.
    template <class I>
    std::unique_ptr<CMethodInvocationStream<I>> BeginMethod(uint32_t methodId) {
        protocol_device_ptr_t device = m_protocol->BeginInvocation();
        auto stream = std::make_unique<CMethodInvocationStream<I>>(device, methodId);
        proxy_detail::SendMethodHeader(device, m_objectId, methodId);
        return stream;
    }

private:
    uint64_t m_objectId;
    protocol_ptr_t m_protocol;
};

using proxy_base_ptr_t = boost::shared_ptr<CProxyBase>;

}  // namespace remoting
