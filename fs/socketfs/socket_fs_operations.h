#pragma once

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <string>

#include "fs/ops/fs_operations.h"
#include "fs/socketfs/socket_fs_service.h"
#include "posix/processes/unix_async_socket.h"

namespace fslib::socketfs {

// How long the socket file system waits for its serving process to send or take the next bytes:
// the object id, a reply, a request it must take. Bounded per read and write on the socket, as the
// oplog queue bounds one read of its server's socket; the serving process reads a whole file before
// the first byte of it goes out, so the bound is well above the time it takes to read a file of
// several gigabytes. A server silent for longer is taken for hung: the call fails with the socket's
// "Timed out" and the connection is closed.
constexpr std::chrono::seconds kServerWaitLimit{300};
// At teardown only the confirmation of the close is due, a packet the server sends at once: a
// silent server holds the destruction no longer than this.
constexpr std::chrono::seconds kCloseWaitLimit{5};

// The back-end of "socketfs://" + socket path + ";" + file path: whole files read from the process
// that serves the socket. Connected for its whole life (or not made at all): the serving process
// must run as root, as this process's user or as a trusted user (peer_check.h). Only OpenFile4Read
// is served, and only for the socket it is connected to; every other operation of its own refuses
// with exc::CNotImplExc naming "CSocketFsOperations". No lock of its own: reads from several threads
// queue on the protocol's channel.
class CSocketFsOperations : public fs_operations_t {
public:
    // Failures carry "Failed to create socket fs operations for path: <fsPath>.". Every wait on the
    // serving process is bounded by serverWaitLimit (at teardown by the lesser of it and
    // kCloseWaitLimit).
    explicit CSocketFsOperations(const std::string& fsPath,
                                 std::chrono::seconds serverWaitLimit = kServerWaitLimit);
    ~CSocketFsOperations() override;
    CSocketFsOperations(const CSocketFsOperations&) = delete;
    CSocketFsOperations& operator=(const CSocketFsOperations&) = delete;

    // The file's whole content, held in memory by the returned stream.
    file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
    file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
    file_rstream_ptr_t OpenDisk4Read(const std::string& path) override;
    file_wstream_ptr_t OpenFile4Write(const std::string& path, stream_size_t length) override;
    file_wstream_ptr_t CreateNewFile(const std::string& path, stream_size_t initialSize,
                                     bool overwrite) override;
    void CreateDir(const std::string& path) override;
    bool IsObjectExist(const std::string& path) override;
    void DeleteFile(const std::string& path) override;
    bool IsRenameSupported() override;
    void RenameFile(const std::string& currentPath, const std::string& newPath) override;
    backup_media_ptr_t GetBackupMedia() override;
    util::CFileInfo GetFileMetadata(const std::string& path, uint32_t selector) override;
    void SetFileMetadata(const util::CFileInfo& info, const std::string& path) override;
    // False for every path, without asking the serving process.
    bool TryGetSymLinkInfo(const std::string& path, CSymlinkData& link) override;
    void CreateSymLink(const std::string& path, const CSymlinkData& link) override;

private:
    std::string m_socketPath;
    std::chrono::seconds m_serverWaitLimit;
    boost::shared_ptr<posix::io::CUnixAsyncSocket> m_socket;
    boost::shared_ptr<ISocketFsService> m_service;
};

// Lets the path dispatch make this back-end for "socketfs://" paths (fs/ops/socket_fs_dispatch.h).
void RegisterSocketFsOperations();

}  // namespace fslib::socketfs
