#include "posix/processes/unix_async_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <string>
#include <thread>

#include "io/devices/binary_stream.h"
#include "io/testing/failure_of.h"
#include "posix/processes/unix_socket_address.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/await.h"

namespace {

using iotest::FailureOf;
using posix::io::CUnixAsyncSocket;
namespace fs = std::filesystem;

struct DeviceFolder {
    testsupport::TempDir dir{"s", "/tmp"};
    std::string Path(const std::string& name = "sock") const { return dir / name; }
};

// A Python server that listens under a temporary name and renames its socket into place, so the file
// appears only once connects succeed; then it runs the given lines with the accepted connection c.
std::string PythonServer(const std::string& body) {
    return "import os, socket, sys\n"
           "path = sys.argv[1]\n"
           "s = socket.socket(socket.AF_UNIX)\n"
           "s.bind(path + '.new')\n"
           "s.listen(1)\n"
           "os.rename(path + '.new', path)\n"
           "c, _ = s.accept()\n" +
           body + "\nc.close()\ns.close()\n";
}

// A client connected to a server in the folder, and the stream the server accepted for it.
struct ConnectedPair {
    DeviceFolder folder;
    boost::shared_ptr<CUnixAsyncSocket> server, accepted, client;
    ConnectedPair() {
        server = CUnixAsyncSocket::CreateServer(folder.Path());
        server->Listen(-1);
        std::thread acceptor([&] { accepted = server->Accept(); });
        client = CUnixAsyncSocket::Connect(folder.Path());
        acceptor.join();
    }
};

TEST(UnixAsyncSocketTest, ServerAndClientExchangeTypedValues) {
    ConnectedPair pair;
    const auto& client = pair.client;
    const auto& accepted = pair.accepted;

    io::binary_stream_tt out(client);
    io::binary_stream_tt in(accepted);
    out << uint32_t{7} << std::string("seven");
    uint32_t number = 0;
    std::string text;
    in >> number >> text;
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(text, "seven");
    EXPECT_EQ(client->Read(nullptr, 0), 0u);
    EXPECT_EQ(client->Write(nullptr, 0), 0u);
}

// Both ends see the other's process and user as the kernel recorded them; after a close the query
// fails like any other use of a closed stream.
TEST(UnixAsyncSocketTest, PeerCredentials) {
    ConnectedPair pair;
    const auto& client = pair.client;
    const auto& accepted = pair.accepted;
    for (CUnixAsyncSocket* end : {client.get(), accepted.get()}) {
        const ucred peer = end->GetStream().GetPeerCredentials();
        EXPECT_EQ(peer.pid, ::getpid());
        EXPECT_EQ(peer.uid, ::geteuid());
        EXPECT_EQ(peer.gid, ::getegid());
    }
    client->Close();
    EXPECT_EQ(FailureOf([&] { client->GetStream().GetPeerCredentials(); }), "Connection has been closed");
}

TEST(UnixAsyncSocketTest, APeerThatClosesMidReadFailsTheRead) {
    DeviceFolder folder;
    const std::string path = folder.Path();
    auto server = CUnixAsyncSocket::CreateServer(path);
    server->Listen(-1);
    std::thread peer([&] {
        testsupport::RunPython(
            "import socket, sys\ns = socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
            "s.sendall(b'x' * 40)\ns.close()\n",
            {path});
    });
    auto accepted = server->Accept();
    char buffer[100];
    EXPECT_EQ(FailureOf([&] { accepted->Read(buffer, sizeof(buffer)); }),
              "Failed to read data from unix-socket: connection has been closed");
    peer.join();
}

TEST(UnixAsyncSocketTest, WritingToAPeerThatLeftIsABrokenPipe) {
    DeviceFolder folder;
    const std::string path = folder.Path();
    std::thread peer([&] { testsupport::RunPython(PythonServer("pass"), {path}); });
    ASSERT_TRUE(threads_testing::Await([&] { return fs::exists(path); }));
    auto client = CUnixAsyncSocket::Connect(path);
    client->WaitForRead();  // returns once the peer has hung up
    peer.join();
    const char data[16] = {};
    const std::string failure = FailureOf([&] { client->Write(data, sizeof(data)); });
    EXPECT_EQ(failure, "Broken pipe\nFailed to write data to unix-socket");

    // After a local Close the texts say so instead.
    client->Close();
    EXPECT_EQ(FailureOf([&] { client->Write(data, sizeof(data)); }),
              "Failed to write data to unix-socket: connection has been closed");
    char buffer[4];
    EXPECT_EQ(FailureOf([&] { client->Read(buffer, sizeof(buffer)); }),
              "Failed to read data from unix-socket: connection has been closed");
    EXPECT_EQ(FailureOf([&] { client->WaitForRead(); }),
              "Failed to wait for socket to be ready for reading: connection has been closed");
    EXPECT_EQ(FailureOf([&] { client->WaitForWrite(); }),
              "Failed to wait for socket to be ready for writing: connection has been closed");
}

// A peer that connects and then neither sends nor reads: with a time limit, a read that gets
// nothing and a write that the peer does not take both end with the stream's time-out. A read that
// timed out leaves the connection as it was.
TEST(UnixAsyncSocketTest, ATimeLimitEndsReadsAndWritesThatAPeerLeavesHanging) {
    ConnectedPair pair;
    const std::string path = pair.folder.Path();
    pair.client->SetTimeLimit(std::chrono::seconds(1));
    pair.accepted->SetTimeLimit(std::chrono::seconds(1));
    char byte = 0;
    EXPECT_EQ(FailureOf([&] { pair.client->Read(&byte, 1); }),
              "Timed out\n--tr:Failed to read data from socket [" + path + "]");
    EXPECT_EQ(FailureOf([&] { pair.accepted->Read(&byte, 1); }),
              "Timed out\n--tr:Failed to read data from socket [" + path + "]");
    pair.accepted->Write("y", 1);
    EXPECT_EQ(pair.client->Read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'y');

    // More than the socket's buffers hold: the peer would have to read for the write to end.
    const std::string lot(64 << 20, 'x');
    EXPECT_EQ(FailureOf([&] { pair.client->Write(lot.data(), lot.size()); }),
              "Timed out\n--tr:Failed to write data to socket [" + path + "]");
}

TEST(UnixAsyncSocketTest, CreateServerReplacesOnlyAStaleSocketFile) {
    DeviceFolder folder;
    // A stale socket file: bound by a socket that is gone.
    const std::string stale = folder.Path("stale");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = posix::MakeUnixAddress(stale);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::is_socket(stale));
    {
        auto server = CUnixAsyncSocket::CreateServer(stale);
        server->Listen(-1);
        auto client = CUnixAsyncSocket::Connect(stale);  // the new server answers
    }
    EXPECT_TRUE(fs::is_socket(stale));  // the file outlives the server

    const std::string regular = folder.dir.WriteFile("regular", "keep me");
    EXPECT_NE(FailureOf([&] { CUnixAsyncSocket::CreateServer(regular); }).find("Socket file already exists"),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(regular), "keep me");
    EXPECT_NE(
        FailureOf([&] { CUnixAsyncSocket::Connect(folder.Path("nobody")); }).find("Failed to call connect"),
        std::string::npos);
}

}  // namespace
