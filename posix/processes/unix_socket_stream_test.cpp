/*
 * Drives CUnixSocketStream over real socket files in temporary folders, from bind and listen
 * through accept and connect to read, write and close. One side usually blocks in a std::thread or
 * a Python child while the test thread plays the other. Tests that act in the middle of a wait
 * first look in the captured log for the line that shows the wait has begun. Failures are compared
 * as text through FailureOf, which gives "(no failure)" when nothing was thrown. A thread is
 * joined before the values it writes are read.
 */
#include "posix/processes/unix_socket_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "posix/processes/unix_socket_address.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/await.h"

namespace {

using iotest::FailureOf;
using posix::CUnixSocketStream;
namespace fs = std::filesystem;

// Socket paths must stay within 107 bytes, so the folders are short ones under /tmp.
struct SocketFolder {
    testsupport::TempDir dir{"s", "/tmp"};
    std::string Path(const std::string& name = "sock") const { return dir / name; }
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A peer of Python's own: connects to argv[1], sends the bytes of argv[2] (hexadecimal) and closes.
const char* const kPythonClient = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(bytes.fromhex(sys.argv[2]))
s.close()
)";

// Waits until the captured log has a line with the text: the latch for "the other thread is now
// inside its wait".
bool AwaitLine(const logging::log_capture_t& log, const std::string& text) {
    return threads_testing::Await([&] { return !iotest::LinesWith(log, text).empty(); });
}

// Binds before it listens, because Listen on an unbound stream fails. The caller owns the result
// and must keep it for as long as peers are to connect.
CUnixSocketStream::ptr_t Listening(const std::string& path) {
    auto server = std::make_unique<CUnixSocketStream>(path);
    server->Bind();
    server->Listen(-1);
    return server;
}

TEST(UnixSocketStreamTest, PathsUpTo107BytesAreAccepted) {
    SocketFolder folder;
    const std::string base = folder.Path("");
    // Pads the folder prefix up to the limit: a prefix of 12 characters gets 95 more and makes
    // 107. The subtraction is unsigned, so a prefix longer than the limit would wrap to a huge
    // count; the short folder prevents that.
    const std::string path107 = base + std::string(posix::kMaxUnixSocketPath - base.size(), 'a');
    const std::string path108 = path107 + "b";
    ASSERT_EQ(path107.size(), 107u);

    // The address builder's failure is this text and nothing else. Bind adds its own message to
    // it, so the checks after this one look for parts of the text.
    EXPECT_EQ(FailureOf([&] { posix::MakeUnixAddress(path108); }), "File path [" + path108 + "] is too long");
    const std::string failure = FailureOf([&] { CUnixSocketStream(path108).Bind(); });
    EXPECT_TRUE(Contains(failure, "File path [" + path108 + "] is too long")) << failure;
    EXPECT_TRUE(Contains(failure, "Failed to bind socket: [" + path108 + "]")) << failure;

    auto server = Listening(path107);
    // 6869 is "hi" in hexadecimal. The server already listens, so the kernel queues the connection
    // even when Python connects before Accept is called.
    std::thread peer([&] { testsupport::RunPython(kPythonClient, {path107, "6869"}); });
    auto accepted = server->Accept(10000);
    char got[2];
    EXPECT_EQ(accepted->Read(got, 2, 10), 2u);
    EXPECT_EQ(std::string(got, 2), "hi");
    peer.join();
}

TEST(UnixSocketStreamTest, BindingWhereAFileLiesFailsAndKeepsTheFile) {
    SocketFolder folder;
    const std::string path = folder.dir.WriteFile("taken", "data");
    // The temporary stream is destroyed inside the lambda. The later read of the file therefore
    // shows that neither the failed Bind nor the destructor deletes a file that the stream did not
    // create.
    const std::string failure = FailureOf([&] { CUnixSocketStream(path).Bind(); });
    EXPECT_TRUE(Contains(failure, "Socket file already exists")) << failure;
    EXPECT_TRUE(Contains(failure, "Failed to bind socket: [" + path + "]")) << failure;
    EXPECT_EQ(testsupport::ReadFile(path), "data");
    EXPECT_TRUE(Contains(FailureOf([&] { CUnixSocketStream(path).Listen(-1); }),
                         "Socket should be bound before listening"));
}

TEST(UnixSocketStreamTest, AListenerShowsInSsAndCreatesMissingFolders) {
    SocketFolder folder;
    // Neither a nor b exists yet, so the bind has to create both folders before it can create the
    // socket file.
    const std::string path = folder.Path("a/b/sock");
    auto server = Listening(path);
    // ss -xl lists the listening Unix sockets with their paths, which checks the listener from
    // outside the process.
    const auto ss = testsupport::RunCommand({"ss", "-xl"});
    ASSERT_EQ(ss.exitCode, 0) << ss.err;
    EXPECT_TRUE(Contains(ss.out, path)) << ss.out;
    EXPECT_GT(server->GetInputBufferSize(), 0);
    EXPECT_GT(server->GetOutputBufferSize(), 0);
}

TEST(UnixSocketStreamTest, AcceptEndsWithATimeOutOrWhenClosed) {
    SocketFolder folder;
    const std::string path = folder.Path();
    auto server = Listening(path);
    const std::string timedOut = FailureOf([&] { server->Accept(500); });
    EXPECT_TRUE(Contains(timedOut, "Timed out")) << timedOut;
    EXPECT_TRUE(Contains(timedOut, "Failed to accept local connection from client: [" + path + "]"))
        << timedOut;

    // Created after the timed Accept, so that the latch below waits for the second Accept and is
    // not met by a line of the first.
    logging::log_capture_t log;
    std::string interrupted;
    std::thread acceptor([&] { interrupted = FailureOf([&] { server->Accept(0); }); });
    ASSERT_TRUE(AwaitLine(log, "Waiting for a client to connect, socket file: [" + path + "]"));
    // The listener outlived the time-out above; here Close ends the wait from another thread, and
    // the failure text tells the two endings apart.
    server->Close();
    acceptor.join();
    EXPECT_TRUE(Contains(interrupted, "Interrupted by user")) << interrupted;
    // Once closed, the listener refuses a new Accept with a different message instead of waiting.
    EXPECT_TRUE(Contains(FailureOf([&] { server->Accept(0); }), "socket is not listening"));
}

TEST(UnixSocketStreamTest, ConnectWithTimeoutWaitsForALateServer) {
    SocketFolder folder;
    const std::string path = folder.Path();
    logging::log_capture_t log;
    CUnixSocketStream::ptr_t client;
    std::string failure;
    std::thread connector(
        [&] { failure = FailureOf([&] { client = CUnixSocketStream::ConnectTo(path, 2000); }); });
    ASSERT_TRUE(AwaitLine(log, "Connecting to [" + path + "]"));  // retrying: no socket file yet
    // The socket file appears only now, while the connector is retrying, so one of its later
    // attempts succeeds.
    auto server = Listening(path);
    auto accepted = server->Accept(10000);
    connector.join();
    // Must hold before client is used: a failed ConnectTo would have left the pointer null.
    ASSERT_EQ(failure, "(no failure)");
    EXPECT_EQ(client->Write("ping", 4, 10), 4u);
    char got[4];
    EXPECT_EQ(accepted->Read(got, 4, 10), 4u);
    EXPECT_EQ(std::string(got, 4), "ping");
    // However many attempts were needed, success is logged once.
    EXPECT_EQ(iotest::LinesWith(log, "Connected to [" + path + "]").size(), 1u);
}

TEST(UnixSocketStreamTest, ConnectWithTimeoutGivesUpOrIsInterrupted) {
    SocketFolder folder;
    const std::string path = folder.Path();
    const std::string timedOut = FailureOf([&] { CUnixSocketStream::ConnectTo(path, 2000); });
    EXPECT_TRUE(Contains(timedOut, "Timed out")) << timedOut;
    EXPECT_TRUE(Contains(timedOut, "Failed to connect to local server: [" + path + "]")) << timedOut;

    // Without a limit, a Close from another thread ends the retries (which hold the lock Close needs).
    logging::log_capture_t log;
    // ConnectTo hands over its stream only after it has connected. Building the client here gives
    // this thread an object to close during the retries.
    CUnixSocketStream client(path);
    std::string interrupted;
    std::thread connector([&] { interrupted = FailureOf([&] { client.ConnectWithTimeout(0); }); });
    ASSERT_TRUE(AwaitLine(log, "Connecting to [" + path + "]"));
    client.Close();
    connector.join();
    EXPECT_TRUE(Contains(interrupted, "Connection has been interrupted by user")) << interrupted;
}

TEST(UnixSocketStreamTest, AReadThatThePeerCutsShortReturnsZero) {
    SocketFolder folder;
    const std::string path = folder.Path();
    auto server = Listening(path);
    std::thread peer([&] { testsupport::RunPython(kPythonClient, {path, "01020304"}); });
    auto accepted = server->Accept(10000);
    char buffer[10];
    // Four bytes arrive and then the end of the stream. A request for ten gives 0 and not 4, so a
    // caller can't learn from the result that part of the data came.
    EXPECT_EQ(accepted->Read(buffer, 10, 10), 0u);
    peer.join();
    EXPECT_EQ(accepted->Read(buffer, 0, 10), 0u);
}

TEST(UnixSocketStreamTest, AfterCloseWaitsReportClosedAndTheDescriptorIsGone) {
    SocketFolder folder;
    const std::string path = folder.Path();
    auto server = Listening(path);
    // Connects although nobody calls Accept: the kernel completes the connection in the listener's
    // queue.
    auto client = CUnixSocketStream::ConnectTo(path, 10000);
    EXPECT_GE(client->GetFd(), 0);
    client->Close();
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(client->WaitForRead(), CUnixSocketStream::kClosed);
    EXPECT_EQ(client->WaitForWrite(), CUnixSocketStream::kClosed);
    // After Close, GetFd throws, while the waits return kClosed and Read and Write return 0.
    EXPECT_EQ(FailureOf([&] { client->GetFd(); }), "Connection has been closed");
    char byte = 0;
    EXPECT_EQ(client->Read(&byte, 1, 1), 0u);
    EXPECT_EQ(client->Write(&byte, 1, 1), 0u);
    client->Close();  // a second Close does nothing
}

TEST(UnixSocketStreamTest, AcceptOneCreatesAPrivateFileThatTheAcceptedStreamOwns) {
    SocketFolder folder;
    const std::string path = folder.Path();
    // The umask belongs to the whole process, so the old one is kept and put back at the end.
    // Under 022 a bare bind would create the file as 0777 & ~022 = 0755, so the 600 expected below
    // can't come from this umask.
    const mode_t previousUmask = ::umask(022);
    std::string modeAtBind;
    // The hook is static and so also serves the plain stream further down. It writes to a local by
    // reference and must be cleared before that local goes out of scope.
    CUnixSocketStream::SetBindHook([&](const std::string& bound) {
        modeAtBind = testsupport::RunCommand({"stat", "-c", "%a", bound}).out;
    });

    CUnixSocketStream::ptr_t accepted;
    std::thread acceptor([&] { accepted = CUnixSocketStream::AcceptOne(path, 10000); });
    // May start before AcceptOne has bound the path; ConnectTo retries until the file is there.
    auto client = CUnixSocketStream::ConnectTo(path, 10000);
    acceptor.join();
    ASSERT_NE(accepted, nullptr);
    // Right after the bind, before the chmod that follows it, the file admits its owner only.
    EXPECT_EQ(modeAtBind, "600\n");

    // The listener is gone, the file stays with the accepted stream.
    EXPECT_TRUE(fs::exists(path));
    // The write shows that the accepted connection works without its listener; destroying the
    // stream then removes the file.
    EXPECT_EQ(accepted->Write("x", 1, 10), 1u);
    accepted.reset();
    EXPECT_FALSE(fs::exists(path));

    // A plain bind admits its owner only, whatever the umask: under umask 0 the file would be 0777.
    ::umask(0);
    CUnixSocketStream plain(folder.Path("plain"));
    plain.Bind();
    EXPECT_EQ(modeAtBind, "600\n");
    CUnixSocketStream::SetBindHook(nullptr);
    ::umask(previousUmask);
}

}  // namespace
