#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "remoting/protocol_stream.h"
#include "remoting/proxy.h"

namespace remoting {

// The serving side's entry point of one object: serves one request read from the invocation's
// stream, writing the results on it. Failures are thrown; the serving loop reports them to the peer.
class IStub {
public:
    virtual ~IStub() = default;
    virtual void Dispatch(CProtocolStream& stream) = 0;
};

// A stub of interface I whose methods are member functions of Stub, found by their number. Holds no
// lock: whatever thread calls Dispatch is served.
template <class Stub, class I>
class CStubBase : public IStub {
public:
    using handler_t = void (Stub::*)(I& implementation, CProtocolStream& stream);

    explicit CStubBase(const boost::shared_ptr<I>& implementation) : m_implementation(implementation) {}

    // "Method already registered in stub." for a number that has a handler.
    void RegisterMethod(uint32_t methodId, handler_t handler) {
        try {
            if (!m_methods.emplace(methodId, handler).second)
                throw exc::runtime_exc_t("Method already registered in stub.");
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to register method [%1] for class [%2].", methodId,
                                  InterfaceName<I>(), e);
        }
    }

    // Call kind 0 disposes the object (the implementation is released); otherwise the method id
    // follows and its handler runs.
    void Dispatch(CProtocolStream& stream) override {
        int32_t kind = 0;
        stream >> kind;
        if (kind == 0) {
            m_implementation.reset();
            return;
        }
        uint32_t methodId = 0;
        try {
            stream >> methodId;
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to receive method ID for class [%1].", InterfaceName<I>(), e);
        }
        try {
            const auto found = m_methods.find(methodId);
            if (found == m_methods.end()) throw exc::runtime_exc_t("Not supported.");
            // A call after the object was disposed has nothing to run on.
            if (!m_implementation) throw exc::runtime_exc_t("The object was disposed.");
            (static_cast<Stub*>(this)->*(found->second))(*m_implementation, stream);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to execute method [%1] for class [%2].", methodId,
                                  InterfaceName<I>(), e);
        }
    }

    bool IsDisposed() const { return !m_implementation; }

private:
    boost::shared_ptr<I> m_implementation;
    std::map<uint32_t, handler_t> m_methods;
};

}  // namespace remoting
