#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "core/cnt/array.h"
#include "remoting/protocol.h"
#include "remoting/protocol_stream.h"
#include "remoting/proxy.h"
#include "remoting/stub.h"

namespace fslib::socketfs {

using content_ptr_t = boost::shared_ptr<cnt::array_t<char>>;

// What a serving process offers the socket file system. Method 0 on the wire: the path as a uint32
// length and its bytes; the result as a uint64 byte count and the bytes.
class ISocketFsService {
public:
    virtual ~ISocketFsService() = default;
    // The whole content of the file at path in the serving process.
    virtual content_ptr_t ReadFile(const std::string& path) = 0;
};

// The calling side: each ReadFile is one invocation on the protocol. Any thread; calls queue on the
// protocol's channel. Its destruction closes the protocol (a failure is logged on "fs "), so the
// proxy base then disposes nothing.
class CSocketFsServiceProxy : public ISocketFsService {
public:
    CSocketFsServiceProxy(const remoting::protocol_ptr_t& protocol, const remoting::proxy_base_ptr_t& proxy);
    ~CSocketFsServiceProxy() override;

    // A remote failure arrives with its own type and texts. The byte count from the peer reserves
    // nothing ahead: the content grows as its bytes arrive.
    content_ptr_t ReadFile(const std::string& path) override;

private:
    remoting::protocol_ptr_t m_protocol;
    remoting::proxy_base_ptr_t m_proxy;
};

// The serving side of ISocketFsService. The content goes out in packets of at most kContentPiece
// bytes, so the caller's reusable packet buffer stays that small whatever the file's size.
class CSocketFsServiceStub : public remoting::CStubBase<CSocketFsServiceStub, ISocketFsService> {
public:
    static constexpr size_t kContentPiece = 1048576;

    explicit CSocketFsServiceStub(const boost::shared_ptr<ISocketFsService>& implementation);

    void ReadFileMethod(ISocketFsService& implementation, remoting::CProtocolStream& stream);
};

}  // namespace fslib::socketfs
