/*
 * Tests the handshake first with both sides talking over a socket pair, then one side at a time
 * against a ScriptedDevice that holds the peer's bytes in advance. The written bytes are compared
 * whole, which fixes both their content and their order. Expected blocks are packed by Python, so
 * the encoding is not checked against itself. Log lines are captured to show which branch ran, and
 * the failure cases check the message of the cause together with the line added around it.
 */
#include "cmdargs/compatibility_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <future>
#include <string>

#include "cmdargs/version.h"
#include "core/exc/errno_exc.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "io/testing/scripted_device.h"
#include "logging/log_capture.h"
#include "tests/support/run_command.h"

namespace {

using iotest::FailureOf;
using iotest::LinesWith;
using iotest::ScriptedDevice;

// One end of a socket pair: the two sides of the handshake run on two threads, as over a network.
class SocketEnd : public io::io_dev_t {
public:
    // Takes over the descriptor and closes it in the destructor, so a test must not close it as
    // well.
    explicit SocketEnd(int fd) : m_fd(fd) {}
    ~SocketEnd() override { ::close(m_fd); }
    size_t Read(void* buf, size_t size) override {
        const ssize_t n = ::recv(m_fd, buf, size, 0);
        // Checked before the cast, because -1 as a size_t would look like a huge count. A result
        // of 0, the peer having closed, is passed on and ends the reading loop.
        if (n < 0) throw posix::errno_exc_t("recv", errno);
        return static_cast<size_t>(n);
    }
    size_t Write(const void* buf, size_t size) override {
        // Without MSG_NOSIGNAL, sending to an end already closed would raise SIGPIPE and by
        // default kill the test process; with it, the call fails and becomes an exception.
        const ssize_t n = ::send(m_fd, buf, size, MSG_NOSIGNAL);
        if (n < 0) throw posix::errno_exc_t("send", errno);
        return static_cast<size_t>(n);
    }

private:
    int m_fd;
};

// The hello and version blocks as Python's struct module lays them out.
std::string PackedBlock(const std::string& format, const std::string& values) {
    // The "<" in a format means little-endian without padding, so HHI is 2 + 2 + 4 = 8 bytes, as
    // is HHHH. The bytes travel as hex digits because raw ones could not pass through Python's
    // text output unchanged.
    const auto result = testsupport::RunPython(
        "import struct, sys\n"
        "sys.stdout.write(struct.pack('" +
        format + "', " + values + ").hex())\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string bytes;
    // Two digits make one byte: "af" becomes 0xAF. Comparing i + 1 with the size also copes with
    // empty output, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < result.out.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(result.out.substr(i, 2), nullptr, 16)));
    return bytes;
}

const std::string& Hello() {
    // A function-local static, so Python is started for it once, on first use.
    static const std::string hello = PackedBlock("<HHI", "0x5AAF, 0, 0x1F");
    return hello;
}

// Takes the first write whole and only 3 bytes of every later one.
class ShortSecondWrite : public ScriptedDevice {
public:
    using ScriptedDevice::ScriptedDevice;
    size_t Write(const void* buf, size_t size) override {
        // The hello is the first write and the acknowledgement the second, so the cap leaves the 8
        // bytes alone and cuts the 4 to 3.
        if (!writeSizes.empty()) writeCap = 3;
        return ScriptedDevice::Write(buf, size);
    }
};

std::string Ack(uint32_t value) {
    // Copies the number as it lies in memory; on a little-endian host 1 gives 01 00 00 00.
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

TEST(CompatibilityCheckTest, TwoCurrentPeersShareEveryFeature) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const auto serverEnd = boost::make_shared<SocketEnd>(fds[0]);
    const auto clientEnd = boost::make_shared<SocketEnd>(fds[1]);
    logging::log_capture_t log;
    // The server blocks until the client's hello arrives, so it needs its own thread. With a
    // deferred launch it would start at get(), after the client call, which would be waiting for
    // it without end. Calling get() before the log is searched makes sure the server's lines are
    // in it.
    auto server = std::async(std::launch::async, [&] { return CheckClientCompatibility(serverEnd); });
    EXPECT_EQ(CheckServerCompatibility(clientEnd), 0x1Fu);
    EXPECT_EQ(server.get(), 0x1Fu);
    EXPECT_EQ(LinesWith(log,
                        "Client is supported in current mode. Server features: [0x0000001f], client "
                        "features: [0x0000001f], shared features: [0x0000001f]")
                  .size(),
              1u)
        << log.GetText();
    EXPECT_EQ(LinesWith(log, "Server features: [31], client features: [31], shared features: [31]").size(),
              1u)
        << log.GetText();
}

TEST(CompatibilityCheckTest, ServerSide) {
    struct Case {
        std::string name;
        std::string clientBlock;
        uint32_t shared;
        std::string logged;
    };
    // The 7 in the reserved field must make no difference. The legacy client is answered with the
    // same hello and acknowledgement as the current one.
    const Case cases[] = {
        {"current", PackedBlock("<HHI", "0x5AAF, 7, 0x13"), 0x13,
         "Client is supported in current mode. Server features: [0x0000001f], client features: [0x00000013], "
         "shared features: [0x00000013]"},
        {"legacy", PackedBlock("<HHHH", "5, 0, 2, 1"), 0,
         "ERR |Client [5.0.2.1] is supported in legacy mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logging::log_capture_t log;
        const auto device = boost::make_shared<ScriptedDevice>(c.clientBlock);
        EXPECT_EQ(CheckClientCompatibility(device), c.shared);
        EXPECT_EQ(device->written, Hello() + Ack(1));
        EXPECT_EQ(LinesWith(log, c.logged).size(), 1u) << log.GetText();
    }
}

// The legacy case acknowledges with 7 to show that a value other than 1 is accepted. In the
// rejected case the hellos share 0x1F, yet the result is 0 and a 1 is written after the hello.
TEST(CompatibilityCheckTest, ClientSide) {
    struct Case {
        std::string name;
        std::string serverBytes;
        uint32_t shared;
        std::string written;
        std::string logged;
    };
    // A legacy server whose major number is 23215 (0x5AAF) passes for a current one.
    const Case cases[] = {
        {"current", PackedBlock("<HHI", "0x5AAF, 0, 0x3") + Ack(1), 3, Hello(),
         "Server features: [3], client features: [31], shared features: [3]"},
        {"legacy", PackedBlock("<HHHH", "5, 0, 0, 0") + Ack(7), 0, Hello(),
         "ERR |Legacy server version: [5.0.0.0]"},
        {"magic major", PackedBlock("<HHHH", "23215, 0, 0, 0") + Ack(1), 0, Hello(),
         "Server features: [0], client features: [31], shared features: [0]"},
        {"rejected", PackedBlock("<HHI", "0x5AAF, 0, 0x1F") + Ack(0), 0, Hello() + Ack(1),
         "WARN|Server unexpectedly rejected support of current protocol version. Continuing anyway..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logging::log_capture_t log;
        const auto device = boost::make_shared<ScriptedDevice>(c.serverBytes);
        EXPECT_EQ(CheckServerCompatibility(device), c.shared);
        EXPECT_EQ(device->written, c.written);
        EXPECT_EQ(LinesWith(log, c.logged).size(), 1u) << log.GetText();
    }
}

TEST(CompatibilityCheckTest, BlocksArriveInPieces) {
    const auto device = boost::make_shared<ScriptedDevice>(Hello() + Ack(1));
    // The 8-byte hello then takes reads of 3, 3 and 2 bytes, the acknowledgement 3 and 1.
    device->readCap = 3;
    EXPECT_EQ(CheckServerCompatibility(device), 0x1Fu);
}

TEST(CompatibilityCheckTest, Failures) {
    const std::string added = "\n--tr:Compatibility check failed.";
    {
        SCOPED_TRACE("short hello is not interpreted");
        const auto device = boost::make_shared<ScriptedDevice>(Hello().substr(0, 5));
        EXPECT_EQ(
            FailureOf([&] { CheckClientCompatibility(device); }),
            "Failed to retrieve value from the binary stream: received less bytes (5) than expected (8)." +
                added);
        EXPECT_TRUE(device->written.empty());
    }
    {
        SCOPED_TRACE("short acknowledgement");
        // The explicit length is needed: the literal holds a zero byte, at which a plain
        // conversion would stop after one byte.
        const auto device = boost::make_shared<ScriptedDevice>(Hello() + std::string("\x01\x00", 2));
        EXPECT_EQ(
            FailureOf([&] { CheckServerCompatibility(device); }),
            "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)." +
                added);
    }
    {
        SCOPED_TRACE("hello not taken");
        const auto device = boost::make_shared<ScriptedDevice>(Hello());
        // Unlike a short read, a short write is not continued: 2 bytes taken out of 8 fail at
        // once.
        device->writeCap = 2;
        EXPECT_EQ(
            FailureOf([&] { CheckClientCompatibility(device); }),
            "Failed to write value to the binary stream: written less bytes (2) than expected (8)." + added);
    }
    {
        SCOPED_TRACE("acknowledgement not taken");
        const auto device = boost::make_shared<ShortSecondWrite>(Hello());
        EXPECT_EQ(
            FailureOf([&] { CheckClientCompatibility(device); }),
            "Failed to write value to the binary stream: written less bytes (3) than expected (4)." + added);
    }
    {
        SCOPED_TRACE("device failure");
        const auto device = boost::make_shared<ScriptedDevice>(Hello());
        // The client writes first, so the device already fails on its hello, before anything is
        // read.
        device->writesBeforeFailure = 0;
        EXPECT_EQ(FailureOf([&] { CheckServerCompatibility(device); }), "inner write failed" + added);
    }
}

}  // namespace
