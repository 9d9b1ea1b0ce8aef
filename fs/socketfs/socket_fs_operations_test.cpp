#include "fs/socketfs/socket_fs_operations.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "fs/ops/file_rstream.h"
#include "fs/ops/socket_fs_dispatch.h"
#include "fs/socketfs/peer_check.h"
#include "fs/socketfs/socket_fs_path.h"
#include "fs/socketfs/socket_fs_server.h"
#include "logging/log_capture.h"
#include "remoting/testing/wire.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace fslib::socketfs;
using posix::io::CUnixAsyncSocket;
using testsupport::FailureOf;

std::string ParsedOrFailure(const std::string& fsPath) {
    std::string socketPath, filePath;
    const std::string failure = FailureOf([&] { ParseFsPath(fsPath, socketPath, filePath); });
    return failure == testsupport::kNoFailure ? socketPath + "|" + filePath : failure;
}

// The prefix matches in any letter case, a file path may itself contain semicolons, and nothing
// needs to follow the delimiter. "sock;x" has a semicolon but no prefix, and is refused with the
// same text as a path without a delimiter.
TEST(SocketFsPathTest, Parse) {
    const struct {
        const char* path;
        const char* result;
    } cases[] = {
        {"socketfs:///run/app.sock;/data/a.txt", "/run/app.sock|/data/a.txt"},
        {"socketfs://a;b;c", "a|b;c"},
        {"SocketFS://x;y", "x|y"},
        {"socketfs://s;", "s|"},
        {"socketfs:///run/app.sock",
         "No delimiter found.\n--tr:Failed to parse fs_path: socketfs:///run/app.sock."},
        {"sock;x", "No delimiter found.\n--tr:Failed to parse fs_path: sock;x."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsedOrFailure(c.path), c.result) << c.path;
    EXPECT_TRUE(fslib::IsSocketFsPath("SocketFS://x;y"));
    EXPECT_TRUE(fslib::IsSocketFsPath("socketfs://"));
    EXPECT_FALSE(fslib::IsSocketFsPath("socketfs:/x;y"));
    EXPECT_FALSE(fslib::IsSocketFsPath("/socketfs://x;y"));
}

// A folder with short paths (socket paths are limited to 107 bytes) and files to serve.
struct Served {
    // Must stay the first member: the initialisers of socketPath and root use it, and members are
    // initialised in the order of declaration.
    testsupport::TempDir dir{"sfs", "/tmp"};
    std::string socketPath = dir / "s.sock";
    std::string root = dir / "root";

    // One link leads out of the root and must be refused, the other stays within it and must be
    // followed. The target "data/a.txt" is relative, so it is resolved from the folder that holds
    // the link. The five bytes of "alpha" are the size the tests expect later.
    Served() {
        dir.WriteFile("root/data/a.txt", "alpha");
        dir.WriteFile("root/empty", "");
        dir.WriteFile("outside.txt", "secret");
        std::filesystem::create_symlink(dir / "outside.txt", dir / "root/link-out");
        std::filesystem::create_symlink("data/a.txt", dir / "root/link-in");
    }
    // Plain concatenation: the file part is not checked and needs no leading slash.
    std::string FsPath(const std::string& file) const { return "socketfs://" + socketPath + ";" + file; }
};

// Serves one client with the local service in a thread, as a serving process would. Stop ends the
// serving at once, as a serving process that goes away does.
struct ServerThread {
    // Binding and listening happen here, before the thread starts. A client made right after this
    // constructor can therefore connect even if the thread has not reached Accept yet; the kernel
    // queues the connection.
    ServerThread(const std::string& socketPath, const std::string& root) {
        listener = CUnixAsyncSocket::CreateServer(socketPath);
        listener->Listen(-1);
        // The strings are copied into the thread, but this is captured as a pointer, so the object
        // must stay in place until the thread is joined.
        thread = std::thread([this, socketPath, root] {
            try {
                const auto accepted = listener->Accept();
                {
                    // The lock covers only the assignment. Held during the serving as well, it
                    // would block Stop, which needs the same mutex to close the client and so end
                    // that serving.
                    const std::lock_guard<std::mutex> lock(mutex);
                    client = accepted;
                }
                ServeSocketFsClient(accepted, socketPath, boost::make_shared<CLocalSocketFsService>(root));
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the whole test process
                // through std::terminate, so its text is kept for the test. Read it only after
                // Join, which orders this write before the read.
                failure = e.what();
            }
        });
    }
    // Destroying a std::thread that is still joinable calls std::terminate, so the thread has to
    // be joined here even when a test leaves early. After an earlier Join or Stop the join is
    // skipped.
    ~ServerThread() { Stop(); }
    void Stop() {
        // Both sockets are closed before the join, since the thread may be waiting for a
        // connection or for the client's next call. Joining first could last as long as the client
        // stays connected.
        listener->Close();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Null as long as no connection has been accepted.
            if (client) client->Close();
        }
        Join();
    }
    // Waits for the serving to end by itself: the client closed the protocol.
    void Join() {
        // The check lets Join be called again, as the destructor does through Stop; joining a
        // thread twice would throw.
        if (thread.joinable()) thread.join();
    }
    boost::shared_ptr<CUnixAsyncSocket> listener;
    std::mutex mutex;
    boost::shared_ptr<CUnixAsyncSocket> client;  // guarded by mutex
    std::thread thread;
    std::string failure;
};

std::string ReadAll(fslib::file_rstream_t& stream) {
    std::string content;
    char piece[4096];
    // A read of zero bytes marks the end, and shorter reads are simply appended. With full reads,
    // the 3145745 bytes of big.bin below take 768 pieces of 4096 and a last one of 17.
    for (size_t n; (n = stream.Read(piece, sizeof(piece))) != 0;)
        content.append(piece, n);
    return content;
}

TEST(SocketFsOperationsTest, ReadsServedFiles) {
    Served served;
    ServerThread server(served.socketPath, served.root);
    {
        // The maker is state of the whole process, which another test may have set, so it is
        // cleared first. The refusal comes without a connection, which matters because the server
        // thread accepts a single client.
        fslib::SetSocketFsMaker(nullptr);
        EXPECT_EQ(FailureOf([&] { fslib::CreateSocketFsOperations(served.FsPath("x")); }),
                  "The socket file system is not available in this process.");
        RegisterSocketFsOperations();
        // The path given here decides the socket; its file part does not limit what is read, as
        // the opens of other files below show.
        const auto operations = fslib::CreateSocketFsOperations(served.FsPath("/data/a.txt"));
        const auto stream = operations->OpenFile4Read(served.FsPath("/data/a.txt"));
        EXPECT_EQ(stream->GetPath(), served.FsPath("/data/a.txt"));
        EXPECT_EQ(stream->GetFileSize(), 5u);
        EXPECT_EQ(ReadAll(*stream), "alpha");
        // The stream is at its end by now; a zero-length read with a null buffer is still
        // accepted.
        EXPECT_EQ(stream->Read(nullptr, 0), 0u);
        // The stream can only be read forward: even going back to the start is refused, so a
        // second pass needs a new OpenFile4Read.
        EXPECT_EQ(FailureOf([&] { stream->SeekTo(0); }), "mem_rstream_t::SeekTo is not implemented.");
        // A file part without a leading slash is found below the served root too.
        EXPECT_EQ(ReadAll(*operations->OpenFile4Read(served.FsPath("empty"))), "");
        EXPECT_EQ(ReadAll(*operations->OpenFile4Read(served.FsPath("/link-in"))), "alpha");

        // Paths that would leave the served folder (the kernel refuses them with EXDEV), and what is not
        // a file.
        const struct {
            const char* file;
            const char* reason;
            const char* failure;
        } refused[] = {
            {"/../outside.txt", "Invalid cross-device link",
             "Failed to open the file [/../outside.txt] below the served folder"},
            {"/data/../../outside.txt", "Invalid cross-device link",
             "Failed to open the file [/data/../../outside.txt] below the served folder"},
            {"/link-out", "Invalid cross-device link",
             "Failed to open the file [/link-out] below the served folder"},
            {"/data", "", "The served path [/data] is not a regular file."},
            {"/missing", "No such file or directory",
             "Failed to open the file [/missing] below the served folder"},
        };
        // All these calls go through the same connection. Each failure comes back as a reply and
        // leaves the protocol in step, or the next row would fail with another text. The texts are
        // searched for in pieces, because the nested failure holds more than these parts.
        for (const auto& r : refused) {
            const std::string failure = FailureOf([&] { operations->OpenFile4Read(served.FsPath(r.file)); });
            for (const char* part :
                 {r.reason, r.failure,
                  "Failed to execute method [0] for class [fslib::socketfs::ISocketFsService]."})
                EXPECT_NE(failure.find(part), std::string::npos) << failure << "\nlacks: " << part;
        }
        // Another socket named in the path is not read through this connection.
        EXPECT_EQ(FailureOf([&] { operations->OpenFile4Read("socketfs://other.sock;/data/a.txt"); }),
                  "The path [socketfs://other.sock;/data/a.txt] names the socket [other.sock], but this "
                  "socket file "
                  "system is connected to [" +
                      served.socketPath + "].");
    }
    // The back-end was destroyed at the end of the scope above, which closed the protocol. Joining
    // inside that scope would wait for a client that is still connected.
    server.Join();
    EXPECT_EQ(server.failure, "");
}

TEST(SocketFsOperationsTest, Refusals) {
    Served served;
    // Declared before operations and so destroyed after it: the client closes the protocol first,
    // then the server is stopped.
    ServerThread server(served.socketPath, served.root);
    CSocketFsOperations operations(served.FsPath(""));
    const std::string p = served.FsPath("/data/a.txt");
    fslib::CSymlinkData link;
    util::CFileInfo info;
    // DeleteDir is expected to name DeleteFile: the back-end does not override DeleteDir, and the
    // inherited one ends in the overridden DeleteFile.
    const struct {
        const char* operation;
        std::function<void()> call;
    } cases[] = {
        {"OpenFile4ReadWithoutWriteShare", [&] { operations.OpenFile4ReadWithoutWriteShare(p); }},
        {"OpenDisk4Read", [&] { operations.OpenDisk4Read(p); }},
        {"OpenFile4Write", [&] { operations.OpenFile4Write(p, 1); }},
        {"CreateNewFile", [&] { operations.CreateNewFile(p, 1, true); }},
        {"CreateDir", [&] { operations.CreateDir(p); }},
        {"IsObjectExist", [&] { operations.IsObjectExist(p); }},
        {"DeleteFile", [&] { operations.DeleteFile(p); }},
        {"DeleteFile", [&] { operations.DeleteDir(p, true); }},
        {"IsRenameSupported", [&] { operations.IsRenameSupported(); }},
        {"RenameFile", [&] { operations.RenameFile(p, p); }},
        {"GetBackupMedia", [&] { operations.GetBackupMedia(); }},
        {"GetFileMetadata", [&] { operations.GetFileMetadata(p, 0); }},
        {"SetFileMetadata", [&] { operations.SetFileMetadata(info, p); }},
        {"CreateSymLink", [&] { operations.CreateSymLink(p, link); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailureOf(c.call),
                  "Method CSocketFsOperations::" + std::string(c.operation) + " is not implemented.");
    // These inherited questions are answered with false instead of a refusal, so a caller can ask
    // them without catching anything.
    EXPECT_FALSE(operations.IsAsyncIoSupported());
    EXPECT_FALSE(operations.IsFileAsyncReadSupported(p));
    // MergePath is not overridden either, but here the base class itself refuses, hence its name
    // in the text.
    EXPECT_EQ(FailureOf([&] { operations.MergePath("a", "b"); }),
              "Method fs_operations_t::MergePath is not implemented.");
    // The refusals sent nothing: the connection still serves.
    EXPECT_EQ(operations.OpenFile4Read(p)->GetFileSize(), 5u);
}

TEST(SocketFsOperationsTest, ConstructionFailures) {
    Served served;
    // One byte over the limit: sun_path holds 108 bytes including the closing zero, which leaves
    // 107 for the path.
    const std::string longSocket(108, 's');
    const struct {
        std::string path;
        std::vector<std::string> parts;
    } cases[] = {
        {"socketfs:///run/app.sock",
         {"No delimiter found.", "--tr:Failed to parse fs_path: socketfs:///run/app.sock.",
          "--tr:Failed to create socket fs operations for path: socketfs:///run/app.sock."}},
        {"socketfs://" + longSocket + ";/f",
         {"File path [" + longSocket + "] is too long",
          "--tr:Failed to create socket fs operations for path: socketfs://" + longSocket + ";/f."}},
        {served.FsPath("/f"),
         {"--tr:Failed to create socket fs operations for path: " + served.FsPath("/f") + "."}},
    };
    // In the last row the path is valid but nothing listens on the socket, so connecting fails;
    // only the line added by the constructor is compared there. The object is made inside the
    // lambda, so a failure of the constructor is what gets caught.
    for (const auto& c : cases) {
        const std::string failure = FailureOf([&] { CSocketFsOperations operations(c.path); });
        for (const auto& part : c.parts)
            EXPECT_NE(failure.find(part), std::string::npos) << failure << "\nlacks: " << part;
    }
}

TEST(SocketFsOperationsTest, SymLinkInfoWithoutTheServer) {
    Served served;
    ServerThread server(served.socketPath, served.root);
    CSocketFsOperations operations(served.FsPath(""));
    // With the server gone, a call that needed it would fail. The answer is false although the
    // path names a real link. When the test ends, operations is destroyed first, over the closed
    // connection, and its destructor must cope with that.
    server.Stop();
    fslib::CSymlinkData link;
    EXPECT_FALSE(operations.TryGetSymLinkInfo(served.FsPath("/link-in"), link));
}

// A socket bound to path and listening, or connected to it; -1 on failure. System calls only, so
// that a forked child may call them.
sockaddr_un RawAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed above and at most 107 of its 108 bytes are filled, so the path stays
    // terminated. A longer one is cut without an error.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}
int RawListen(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = RawAddress(path);
    // Once listen has succeeded, clients can connect before anyone calls accept. A failed socket
    // call needs no check of its own, as bind then fails on the descriptor -1.
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(s, 1) != 0)
        return -1;
    return s;
}
int RawConnect(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = RawAddress(path);
    // For a listening Unix socket, connect returns as soon as the connection is queued, so a test
    // can connect and send in one thread and accept afterwards.
    return ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? s : -1;
}

// A server that accepts one client on a listening socket of the test's folder, sends it the given
// bytes and then nothing more: it reads what the client sends until the client closes.
struct SilentServer {
    SilentServer(const std::string& socketPath, const std::string& sent) : listener(RawListen(socketPath)) {
        // Started in the body, after all members exist: received is declared after thread, so a
        // thread started from the initialiser list could append to a string not yet constructed.
        thread = std::thread([this, sent] {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client == -1) return;
            // Without MSG_NOSIGNAL, sending to a client that has already gone would raise SIGPIPE
            // and kill the test process.
            if (!sent.empty() && ::send(client, sent.data(), sent.size(), MSG_NOSIGNAL) < 0) return;
            char piece[4096];
            // Reading keeps the connection open without answering, which is what makes the client
            // wait until its bound. The loop ends when the client closes (0) or the read fails
            // (-1).
            for (ssize_t n; (n = ::read(client, piece, sizeof(piece))) > 0;)
                received.append(piece, static_cast<size_t>(n));
            ::close(client);
        });
    }
    // The thread still uses the listener until it has accepted, so it is joined before the
    // descriptor is closed. The join needs a client that connects and then closes, so a test must
    // provide one.
    ~SilentServer() {
        Join();
        ::close(listener);
    }
    // Returns once the client has closed its end.
    void Join() {
        if (thread.joinable()) thread.join();
    }
    int listener;
    std::thread thread;
    std::string received;  // written by the thread, read after Join
};

// A server that falls silent is waited for no longer than the bound the back-end was made with: the
// call fails with the socket's time-out, and destruction returns once the close it sends is left
// unconfirmed for that long.
TEST(SocketFsOperationsTest, ASilentServerIsWaitedForOnlyAsLongAsTheBound) {
    using remotingtest::DataPacket;
    using remotingtest::Le;
    const std::chrono::seconds bound(1);
    // The id goes out as eight bare bytes, before any packet; the packet framing starts with the
    // first call.
    const std::string objectId = Le(uint64_t{1});
    // One call as four data packets, all with counter 0 because it is the first on the connection:
    // the marker 1 for "a call follows"; object id 1, call flag 1 and method 0; the path's length
    // 2; and the two bytes of "/f".
    const std::string request = DataPacket(0, Le(int32_t{1})) +
                                DataPacket(0, Le(uint64_t{1}) + Le(int32_t{1}) + Le(uint32_t{0})) +
                                DataPacket(0, Le(uint32_t{2})) + DataPacket(0, "/f");
    // In the second row the reply announces 10 bytes and brings 3, so the client waits for the
    // other 7. After a timed-out read the server must have received the request and nothing else:
    // no closing marker is sent on the failed connection. Without a call, the marker 0 is all that
    // arrives.
    const struct {
        const char* name;
        std::string sent;  // by the server, right after the connection
        bool readFile;
        std::string received;  // by the server, up to the client's close
    } cases[] = {
        {"object id, then nothing", objectId, true, request},
        {"a reply cut short", objectId + DataPacket(0, Le(uint64_t{10})) + DataPacket(0, "abc"), true,
         request},
        {"no call, then no confirmation of the close", objectId, false, DataPacket(0, Le(int32_t{0}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Served served;
        SilentServer server(served.socketPath, c.sent);
        // Made before the back-end, so that it is already capturing when the destructor logs its
        // failure.
        logging::log_capture_t log;
        {
            // The inner scope destroys the back-end before server.Join, which returns only after
            // the client has closed its end.
            CSocketFsOperations operations(served.FsPath(""), bound);
            if (c.readFile) {
                EXPECT_EQ(FailureOf([&] { operations.OpenFile4Read(served.FsPath("/f")); }),
                          "Timed out\n--tr:Failed to read data from socket [" + served.socketPath + "]");
            }
        }
        server.Join();
        EXPECT_EQ(server.received, c.received);
        // The failed end is reported, not swallowed.
        EXPECT_EQ(log.CountLinesWith("Destruction of socket filesystem failed."), 1u) << log.GetText();
    }

    // With the bound of production, the close left unconfirmed holds destruction only for
    // kCloseWaitLimit.
    {
        Served served;
        // The destructor waits for the lesser of the two limits, min(300, 5) = 5 seconds. In the
        // loop above it was min(1, 5) = 1.
        SilentServer server(served.socketPath, objectId);
        { CSocketFsOperations operations(served.FsPath("")); }
        server.Join();
        EXPECT_EQ(server.received, DataPacket(0, Le(int32_t{0})));
    }

    // A server that does not even send the object id: the construction fails.
    Served served;
    SilentServer server(served.socketPath, "");
    const std::string failure = FailureOf([&] { CSocketFsOperations operations(served.FsPath(""), bound); });
    // The innermost reason comes first, and each "--tr:" line is added by a level further out: the
    // socket's read, then the constructor.
    EXPECT_EQ(failure, "Timed out\n--tr:Failed to read data from socket [" + served.socketPath +
                           "]\n--tr:Failed to create socket fs operations for path: " + served.FsPath("") +
                           ".");
}

// The serving side lets go of a client that connects and says nothing, or that begins a call and
// does not finish it, once the bound has passed.
TEST(SocketFsServerTest, ASilentClientIsServedOnlyAsLongAsTheBound) {
    using remotingtest::DataPacket;
    using remotingtest::Le;
    // In the second row the marker 1 begins a call, but "abc" is shorter than the eight-byte
    // object id that must come next. The serving side then tries to report the time-out to the
    // client, finds the socket already closed by it, and adds a second line. With no call begun
    // there is nothing to report.
    const struct {
        const char* name;
        std::string sent;  // by the client, right after the connection
        std::string failure;
    } cases[] = {
        {"nothing", "", "Timed out\n--tr:Failed to read data from socket [{socket}]"},
        {"a call cut short", DataPacket(0, Le(int32_t{1})) + DataPacket(0, "abc"),
         "Timed out\n--tr:Failed to read data from socket [{socket}]\n--tr:Failed to report the failure to "
         "the peer: "
         "Failed to write data to unix-socket: connection has been closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Served served;
        const auto listener = CUnixAsyncSocket::CreateServer(served.socketPath);
        listener->Listen(-1);
        // The client connects and sends before Accept is called; the kernel keeps both the
        // connection and the bytes. The serving can then run in the test's own thread, where
        // FailureOf sees its exception directly.
        const int client = RawConnect(served.socketPath);
        ASSERT_NE(client, -1);
        ASSERT_EQ(::send(client, c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.sent.size()));
        const auto accepted = listener->Accept();
        const std::string failure = FailureOf([&] {
            ServeSocketFsClient(accepted, served.socketPath,
                                boost::make_shared<CLocalSocketFsService>(served.root), 1,
                                std::chrono::seconds(1));
        });
        std::string expected = c.failure;
        const size_t at = expected.find("{socket}");
        // The socket path differs in every round, so the table holds a placeholder; 8 is the
        // length of "{socket}", which occurs once in each text.
        if (at != std::string::npos) expected.replace(at, 8, served.socketPath);
        EXPECT_EQ(failure, expected);
        // The object id was announced before the wait.
        uint64_t id = 0;
        // Bytes sent before the other end closed stay readable, so the id can still be fetched
        // after the serving has ended.
        EXPECT_EQ(::read(client, &id, sizeof(id)), static_cast<ssize_t>(sizeof(id)));
        EXPECT_EQ(id, 1u);
        ::close(client);
    }
}

// An independent peer in Python, written from the wire tables alone: packets '<QiI' (counter, kind,
// data length), end codes '<i', byte counts '<Q', exception bodies with the cookie 31 63 6F 73.
const char* const kPythonPeer = R"PY(
import hashlib, os, socket, struct, sys

COOKIE = bytes([0x31, 0x63, 0x6f, 0x73])

def read_exact(s, n):
    data = b''
    while len(data) < n:
        piece = s.recv(n - len(data))
        if not piece:
            raise EOFError('peer closed')
        data += piece
    return data

class Invocations:
    """The data payloads of the current invocation as one stream; end and exception packets end it."""
    def __init__(self, s):
        self.s, self.buf, self.outcome = s, b'', None
    def packet(self):
        counter, kind = struct.unpack('<Qi', read_exact(self.s, 12))
        if kind == 0:
            (n,) = struct.unpack('<I', read_exact(self.s, 4))
            return counter, kind, read_exact(self.s, n)
        if kind == 1:
            return counter, kind, struct.unpack('<i', read_exact(self.s, 4))[0]
        if kind == 2:
            assert read_exact(self.s, 4) == COOKIE
            (n,) = struct.unpack('<I', read_exact(self.s, 4))
            return counter, kind, read_exact(self.s, n)
        raise ValueError('kind %d' % kind)
    def read(self, n):
        while len(self.buf) < n:
            counter, kind, body = self.packet()
            if kind != 0:
                self.outcome = (kind, body)
                raise EOFError('invocation ended')
            self.buf += body
        data, self.buf = self.buf[:n], self.buf[n:]
        return data
    def until_end(self):
        while self.outcome is None:
            counter, kind, body = self.packet()
            if kind != 0:
                self.outcome = (kind, body)
        outcome, self.outcome, self.buf = self.outcome, None, b''
        return outcome

def data(s, counter, payload):
    s.sendall(struct.pack('<QiI', counter, 0, len(payload)) + payload)

def end(s, counter):
    s.sendall(struct.pack('<Qi', counter, 1) + struct.pack('<i', -1))

def failure(s, counter, text):
    body = text.encode()
    blob = struct.pack('<I', 0) + struct.pack('<I', len(body)) + body
    s.sendall(struct.pack('<Qi', counter, 2) + COOKIE + struct.pack('<I', len(blob)) + blob)

def serve(listen_fd, root):
    srv = socket.socket(fileno=listen_fd)
    s, _ = srv.accept()
    s.sendall(struct.pack('<Q', 42))
    inv, counter = Invocations(s), 0
    while True:
        (marker,) = struct.unpack('<i', inv.read(4))
        if marker == 0:
            end(s, counter)
            return
        object_id, call = struct.unpack('<Qi', inv.read(12))
        assert object_id == 42
        if call != 0:
            (method,) = struct.unpack('<I', inv.read(4))
            (n,) = struct.unpack('<I', inv.read(4))
            path = inv.read(n).decode()
            if path == '/fail':
                failure(s, counter, 'python refuses ' + path)
            else:
                content = open(os.path.join(root, path.lstrip('/')), 'rb').read()
                data(s, counter, struct.pack('<Q', len(content)))
                for at in range(0, len(content), 65536):
                    data(s, counter, content[at:at + 65536])
                end(s, counter)
        else:
            end(s, counter)
        inv.buf = b''
        counter += 1

def call(socket_path, paths):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(socket_path)
    (object_id,) = struct.unpack('<Q', read_exact(s, 8))
    inv = Invocations(s)
    for counter, path in enumerate(paths):
        method = 5 if path == '#method5' else 0
        data(s, counter, struct.pack('<i', 1))
        data(s, counter, struct.pack('<QiI', object_id, 1, method))
        body = path.encode()
        data(s, counter, struct.pack('<I', len(body)) + body)
        try:
            (n,) = struct.unpack('<Q', inv.read(8))
            content = inv.read(n)
            kind, _ = inv.until_end()
            print(hashlib.sha256(content).hexdigest() if kind == 1 else 'bad end')
        except EOFError:
            kind, blob = inv.until_end()
            tag, n = struct.unpack('<II', blob[:8])
            print('exception tag %d' % tag)
    counter = len(paths)
    data(s, counter, struct.pack('<i', 0))
    print('closed' if inv.until_end() == (1, -1) else 'not closed')

if sys.argv[1] == 'serve':
    serve(int(sys.argv[2]), sys.argv[3])
else:
    call(sys.argv[2], sys.argv[3:])
)PY";

std::string Sha256Sum(const std::string& path) {
    const auto result = testsupport::RunCommand({"sha256sum", path});
    // A SHA-256 digest is 64 hexadecimal digits; sha256sum prints the file's name after it, which
    // is cut off.
    return result.out.substr(0, 64);
}

TEST(SocketFsCrossCheckTest, PythonServesOurBackEnd) {
    Served served;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // 3145745 bytes: the script sends them in steps of 65536, that is 48 full packets and a last
    // one of 17, so the client must join many packets and cope with a short one at the end.
    std::string bytes(3 * 1048576 + 17, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random());
    const std::string bigPath = served.dir.WriteFile("root/big.bin", bytes);

    // The listening socket is made here and handed to Python, so the connect below cannot come first.
    const int listener = RawListen(served.socketPath);
    // Checked before the thread is started: a failed ASSERT returns from the test, and doing so
    // with an unjoined thread would end the process.
    ASSERT_NE(listener, -1);
    testsupport::CommandResult python;
    std::thread peer([&] {
        // The script gets the descriptor by its number. RawListen makes the socket without
        // SOCK_CLOEXEC, so exec does not close it.
        python = testsupport::RunPython(kPythonPeer, {"serve", std::to_string(listener), served.root});
    });
    {
        // The script announces object id 42 and asserts it in each call, so the back-end has to
        // send back the id it was given rather than a fixed one. Leaving this scope sends the
        // closing marker, on which the script's loop returns.
        CSocketFsOperations operations(served.FsPath("/big.bin"));
        for (const std::string file : {"/big.bin", "/data/a.txt", "/empty"}) {
            const std::string content = ReadAll(*operations.OpenFile4Read(served.FsPath(file)));
            const std::string copy = served.dir.WriteFile("copy", content);
            EXPECT_EQ(Sha256Sum(copy), Sha256Sum(served.root + file)) << file;
        }
        // An exception with tag 0 carries just a text, and that text becomes the whole failure,
        // with no trace line added.
        EXPECT_EQ(FailureOf([&] { operations.OpenFile4Read(served.FsPath("/fail")); }),
                  "python refuses /fail");
    }
    ::close(listener);
    // The thread writes the result into python, so it is read only after the join.
    peer.join();
    EXPECT_EQ(python.exitCode, 0) << python.err;
}

TEST(SocketFsCrossCheckTest, PythonCallsOurStub) {
    Served served;
    served.dir.WriteFile("root/b.bin", std::string(200000, 'b'));
    ServerThread server(served.socketPath, served.root);
    // Here the serving side is the thread, so the script can run in the test's own thread. It
    // makes its five calls over one connection, then closes the protocol.
    const auto python = testsupport::RunPython(
        kPythonPeer, {"call", served.socketPath, "/data/a.txt", "/b.bin", "/empty", "/missing", "#method5"});
    EXPECT_EQ(python.exitCode, 0) << python.err;
    // One line for each call: three digests, tag 1 for the missing file, tag 2 for method number
    // 5, which the service refuses. "closed" at the end shows that neither exception broke the
    // connection.
    EXPECT_EQ(python.out, Sha256Sum(served.root + "/data/a.txt") + "\n" + Sha256Sum(served.root + "/b.bin") +
                              "\n" + Sha256Sum(served.root + "/empty") +
                              "\nexception tag 1\nexception tag 2\nclosed\n");
}

// Runs f in a child process that has dropped to the user nobody (65534) and returns its exit code.
// The child makes only system calls.
template <class F>
pid_t InChildAsNobody(F&& f) {
    // The exit code is whatever f returns. Keep it below 128, as WaitChild reports larger values
    // for a child killed by a signal.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed first, because after giving up root the process may no longer
        // change it. _exit skips the exit handlers and buffered output inherited from the parent,
        // which would otherwise run or appear twice.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        ::_exit(f());
    }
    return pid;
}

int WaitChild(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed child gives 128 plus the signal's number, as in a shell: SIGSEGV (11) becomes 139,
    // which cannot be mistaken for the small codes returned by the children below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SocketFsPeerCheckTest, UntrustedPeersAreRefused) {
    // Only root can switch a child to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    // The folder is opened to everyone next, since the child running as nobody has to create its
    // socket file in it.
    Served served;
    ::chmod(served.dir.Path().c_str(), 0777);
    // The child writes one byte once its socket is listening, and the read below blocks until
    // then, so the back-end cannot try to connect too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);

    // A server run by nobody: refused before its object id is read.
    const pid_t server = InChildAsNobody([&] {
        // Codes from 91 up tell which step of a child failed; the parent expects 0.
        const int s = RawListen(served.socketPath);
        if (s == -1) return 91;
        if (::write(ready[1], "r", 1) != 1) return 92;
        const int c = ::accept(s, nullptr, nullptr);
        // The refused client may be gone already: no SIGPIPE, and a failed send is no fault here.
        const uint64_t id = 1;
        (void)::send(c, &id, sizeof(id), MSG_NOSIGNAL);
        char byte;
        // Waits for the refused client to close, so that the child keeps its end open until the
        // back-end has decided.
        while (::read(c, &byte, 1) > 0) {
        }
        return 0;
    });
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const std::string failure = FailureOf([&] { CSocketFsOperations operations(served.FsPath("/f")); });
    // rfind with position 0 tests for a prefix: more text follows this sentence in the failure.
    EXPECT_EQ(failure.rfind("The server at socket [" + served.socketPath +
                                "] runs as user [65534], which is neither root nor this process's user nor a "
                                "trusted one.",
                            0),
              0u)
        << failure;
    // The socket file outlives the process that bound it, and bind fails on a path that exists, so
    // it is removed before the next server is made.
    EXPECT_EQ(WaitChild(server), 0);
    ::unlink(served.socketPath.c_str());

    // A client run by nobody: the serving loop refuses it before sending anything.
    auto listener = CUnixAsyncSocket::CreateServer(served.socketPath);
    ::chmod(served.socketPath.c_str(), 0666);
    // Connecting needs write permission on the socket file, which the chmod above gives to nobody.
    // Listening starts before the fork, or the child's connect could be refused.
    listener->Listen(-1);
    const pid_t client = InChildAsNobody([&] {
        const int s = RawConnect(served.socketPath);
        if (s == -1) return 91;
        int received = 0;
        while (::read(s, &byte, 1) > 0)
            ++received;
        return received;  // 0: nothing was sent before the refusal
    });
    const auto accepted = listener->Accept();
    EXPECT_EQ(FailureOf([&] {
                  ServeSocketFsClient(accepted, served.socketPath,
                                      boost::make_shared<CLocalSocketFsService>(served.root));
              }),
              "The client at socket [" + served.socketPath +
                  "] runs as user [65534], which is neither root nor this process's user nor a trusted one.");
    // The child reads until the end of the stream, so this end must be closed before WaitChild,
    // which would otherwise block.
    accepted->Close();
    EXPECT_EQ(WaitChild(client), 0);

    // A trusted user is let through.
    SetTrustedPeerUids({65534});
    const pid_t trusted = InChildAsNobody([&] {
        const int s = RawConnect(served.socketPath);
        if (s == -1) return 91;
        uint64_t id = 0;
        // Succeeds only if all eight bytes of the id arrive and it is 1. The child then exits,
        // which closes its socket without the closing marker.
        return ::read(s, &id, sizeof(id)) == sizeof(id) && id == 1 ? 0 : 94;
    });
    const auto second = listener->Accept();
    // The serving got past the check of the user and ends only because the client vanished, hence
    // the text about a closed connection expected below.
    const std::string served2 = FailureOf([&] {
        ServeSocketFsClient(second, served.socketPath,
                            boost::make_shared<CLocalSocketFsService>(served.root));
    });
    // The trusted users are state of the whole process; left set, they would let nobody through in
    // tests that run later.
    SetTrustedPeerUids({});
    EXPECT_EQ(WaitChild(trusted), 0);
    EXPECT_NE(served2.find("connection has been closed"), std::string::npos) << served2;
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
