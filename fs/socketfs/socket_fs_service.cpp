/*
 * Carries a file read over a protocol as a pair of mirrored halves. The proxy writes the path and
 * reads the answer; the stub, called by method number, reads the path, asks the local
 * implementation and writes the answer. The order and width of the fields must change on both
 * sides together, since nothing in the bytes marks them.
 */
#include "fs/socketfs/socket_fs_service.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/util/checked_cast.h"
#include "fs/log/fs_log_section.h"

namespace fslib::socketfs {

namespace {
constexpr uint32_t kReadFileMethod = 0;
}  // namespace

CSocketFsServiceProxy::CSocketFsServiceProxy(const remoting::protocol_ptr_t& protocol,
                                             const remoting::proxy_base_ptr_t& proxy)
    : m_protocol(protocol), m_proxy(proxy) {}

CSocketFsServiceProxy::~CSocketFsServiceProxy() {
    try {
        m_protocol->Close();
    } catch (const std::exception& e) {
        // Logging may throw too, and an exception that left the destructor would end the process.
        try {
            fs_section.Error("Destruction of socket filesystem failed.", e);
        } catch (...) {
        }
    }
    m_proxy.reset();
    m_protocol.reset();
}

content_ptr_t CSocketFsServiceProxy::ReadFile(const std::string& path) {
    // Checked before the call begins: a request cut short after its header would leave the peer
    // waiting for the path while this side waits for the end.
    const uint32_t length = util::checked_cast<uint32_t>(path.size());
    auto stream = m_proxy->BeginMethod<ISocketFsService>(kReadFileMethod);
    *stream << length;
    if (length != 0) stream->WriteExactly(path.data(), length);
    uint64_t count = 0;
    *stream >> count;
    auto content = boost::make_shared<cnt::array_t<char>>();
    stream->ReadBytes(*content, util::checked_cast<size_t>(count));
    stream->Finalize();
    return content;
}

CSocketFsServiceStub::CSocketFsServiceStub(const boost::shared_ptr<ISocketFsService>& implementation)
    : CStubBase(implementation) {
    RegisterMethod(kReadFileMethod, &CSocketFsServiceStub::ReadFileMethod);
}

void CSocketFsServiceStub::ReadFileMethod(ISocketFsService& implementation,
                                          remoting::CProtocolStream& stream) {
    uint32_t length = 0;
    stream >> length;
    std::string path;
    stream.ReadStringBytes(path, length);
    // Runs before any byte of the result is written, so a failure in it never follows a count
    // already sent.
    const content_ptr_t content = implementation.ReadFile(path);
    // A null content goes out as an empty file; the caller cannot tell the two apart.
    const uint64_t count = content ? content->size() : 0;
    stream << count;
    if (count == 0) {
        stream.WriteExactly("", 0);
        return;
    }
    for (size_t done = 0; done < count;) {
        // A content of 3145733 bytes goes out as three pieces of 1048576 and a last one of 5.
        const size_t piece = std::min<size_t>(count - done, kContentPiece);
        stream.WriteExactly(content->data() + done, piece);
        done += piece;
    }
}

}  // namespace fslib::socketfs
