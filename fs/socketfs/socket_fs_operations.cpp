#include "fs/socketfs/socket_fs_operations.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/exc/not_impl_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "fs/log/fs_log_section.h"
#include "fs/ops/mem_rstream.h"
#include "fs/ops/socket_fs_dispatch.h"
#include "fs/socketfs/peer_check.h"
#include "fs/socketfs/socket_fs_exception_serializer.h"
#include "fs/socketfs/socket_fs_path.h"
#include "logging/trace.h"
#include "remoting/proxy.h"

namespace fslib::socketfs {

namespace {

[[noreturn]] void Refuse(const char* operation) {
    throw exc::CNotImplExc("CSocketFsOperations", operation);
}

}  // namespace

CSocketFsOperations::CSocketFsOperations(const std::string& fsPath, std::chrono::seconds serverWaitLimit)
    : m_serverWaitLimit(serverWaitLimit) {
    logging::trace_t trace(fs_section, FormatMessage("Create socket fs operations for fs path: %1.", fsPath));
    try {
        std::string filePath;
        ParseFsPath(fsPath, m_socketPath, filePath);
        fs_section.Message(FormatMessage("socketPath: %1.", m_socketPath));
        m_socket = posix::io::CUnixAsyncSocket::Connect(m_socketPath);
        // From the object id on, nothing the server owes is waited for longer than the limit.
        m_socket->SetTimeLimit(m_serverWaitLimit);
        // Whoever serves the socket decides what this process reads: it must be someone we trust,
        // checked before anything it sends is read.
        CheckPeer(*m_socket, m_socketPath, "server");
        const auto protocol = boost::make_shared<remoting::CProtocol>(
            m_socket, boost::make_shared<CSocketFsExceptionSerializer>());
        const uint64_t objectId = protocol->ReadObjectId();
        m_service = boost::make_shared<CSocketFsServiceProxy>(
            protocol, boost::make_shared<remoting::CProxyBase>(objectId, protocol));
        trace.Ok();
    } catch (const std::exception& e) {
        m_service.reset();
        m_socket.reset();
        trace.Fail();
        exc::RethrowWithTrace("Failed to create socket fs operations for path: %1.", fsPath, e);
    }
}

CSocketFsOperations::~CSocketFsOperations() {
    // The proxy's end tells the server that the protocol ends and waits for its confirmation; a
    // server that does not send it at once is not waited for long. The socket is closed after that
    // wait, not before: a serving process that confirms the close must find this end still there.
    m_socket->SetTimeLimit(std::min(m_serverWaitLimit, kCloseWaitLimit));
    m_service.reset();
    try {
        m_socket->Close();
    } catch (const std::exception& e) {
        try {
            fs_section.Error("Failed to destroy socket fs operations", e);
        } catch (...) {
        }
    }
    m_socket.reset();
}

file_rstream_ptr_t CSocketFsOperations::OpenFile4Read(const std::string& path) {
    std::string socketPath, filePath;
    ParseFsPath(path, socketPath, filePath);
    // Reading the file from the server of another socket would hand out the wrong file.
    if (socketPath != m_socketPath)
        throw exc::runtime_exc_t(
            "The path [%1] names the socket [%2], but this socket file system is connected to [%3].", path,
            socketPath, m_socketPath);
    return boost::make_shared<mem_rstream_t>(path, m_service->ReadFile(filePath));
}

file_rstream_ptr_t CSocketFsOperations::OpenFile4ReadWithoutWriteShare(const std::string&) {
    Refuse("OpenFile4ReadWithoutWriteShare");
}
file_rstream_ptr_t CSocketFsOperations::OpenDisk4Read(const std::string&) {
    Refuse("OpenDisk4Read");
}
file_wstream_ptr_t CSocketFsOperations::OpenFile4Write(const std::string&, stream_size_t) {
    Refuse("OpenFile4Write");
}
file_wstream_ptr_t CSocketFsOperations::CreateNewFile(const std::string&, stream_size_t, bool) {
    Refuse("CreateNewFile");
}
void CSocketFsOperations::CreateDir(const std::string&) {
    Refuse("CreateDir");
}
bool CSocketFsOperations::IsObjectExist(const std::string&) {
    Refuse("IsObjectExist");
}
void CSocketFsOperations::DeleteFile(const std::string&) {
    Refuse("DeleteFile");
}
bool CSocketFsOperations::IsRenameSupported() {
    Refuse("IsRenameSupported");
}
void CSocketFsOperations::RenameFile(const std::string&, const std::string&) {
    Refuse("RenameFile");
}
backup_media_ptr_t CSocketFsOperations::GetBackupMedia() {
    Refuse("GetBackupMedia");
}
util::CFileInfo CSocketFsOperations::GetFileMetadata(const std::string&, uint32_t) {
    Refuse("GetFileMetadata");
}
void CSocketFsOperations::SetFileMetadata(const util::CFileInfo&, const std::string&) {
    Refuse("SetFileMetadata");
}
bool CSocketFsOperations::TryGetSymLinkInfo(const std::string&, CSymlinkData&) {
    return false;
}
void CSocketFsOperations::CreateSymLink(const std::string&, const CSymlinkData&) {
    Refuse("CreateSymLink");
}

void RegisterSocketFsOperations() {
    SetSocketFsMaker([](const std::string& fsPath) -> fs_operations_ptr_t {
        return boost::make_shared<CSocketFsOperations>(fsPath);
    });
}

}  // namespace fslib::socketfs
