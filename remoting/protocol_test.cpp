#include "remoting/protocol.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "core/exc/remote_exc.h"
#include "io/testing/scripted_device.h"
#include "remoting/serving_loop.h"
#include "remoting/testing/wire.h"
#include "tests/support/failure_of.h"

namespace {

using namespace remotingtest;
using iotest::ScriptedDevice;
using remoting::CProtocol;
using remoting::CProtocolDevice;
using testsupport::FailureOf;

boost::shared_ptr<remoting::protocol_detail::parts_t> PartsOver(
    const boost::shared_ptr<io::io_dev_t>& transport) {
    auto parts = boost::make_shared<remoting::protocol_detail::parts_t>();
    parts->readBuffer = boost::make_shared<buffers::CFastBuffer>();
    parts->writeBuffer = boost::make_shared<buffers::CFastBuffer>();
    parts->transport = transport;
    parts->serializer = boost::make_shared<PlainTextSerializer>();
    return parts;
}

TEST(ProtocolTest, InvocationsAreNumberedAndWrittenAsPackets) {
    const auto transport = boost::make_shared<ScriptedDevice>(EndPacket(2));
    CProtocol protocol(transport, boost::make_shared<PlainTextSerializer>());
    {
        const auto first = protocol.BeginInvocation();
        EXPECT_EQ(first->GetInvocationId(), 0u);
        first->Write("ab", 2);
        first->Write("cde", 3);
        first->Write("", 0);
    }
    EXPECT_EQ(protocol.BeginInvocation()->GetInvocationId(), 1u);
    EXPECT_FALSE(protocol.IsClosed());
    protocol.Close();  // uses up invocation 2; its end packet is waiting in the script
    EXPECT_TRUE(protocol.IsClosed());
    EXPECT_EQ(transport->written, DataPacket(0, Le(int32_t{1})) + DataPacket(0, "ab") + DataPacket(0, "cde") +
                                      DataPacket(0, "") + DataPacket(1, Le(int32_t{1})) +
                                      DataPacket(2, Le(int32_t{0})));
    // A small packet reaches the transport in one write.
    EXPECT_EQ(transport->writeSizes.size(), 6u);
    EXPECT_EQ(transport->closeCount, 0);

    // The peer's one read of 5 bytes takes both packets of the 2 and 3 bytes written.
    const auto peerTransport = boost::make_shared<ScriptedDevice>(DataPacket(0, "ab") + DataPacket(0, "cde"));
    CProtocolDevice peer(PartsOver(peerTransport), 0);
    std::string five(5, '\0');
    EXPECT_EQ(peer.Read(five.data(), 5), 5u);
    EXPECT_EQ(five, "abcde");
}

TEST(ProtocolTest, ObjectIdPreludeIsEightRawBytes) {
    const auto transport = boost::make_shared<ScriptedDevice>(Le(uint64_t{0x1122334455667788}));
    CProtocol protocol(transport, boost::make_shared<PlainTextSerializer>());
    EXPECT_EQ(protocol.ReadObjectId(), 0x1122334455667788u);
    protocol.WriteObjectId(5);
    EXPECT_EQ(transport->written, Le(uint64_t{5}));
}

// What Read(2) on the device of invocation 1 makes of what the transport holds.
TEST(ProtocolTest, ReceivingPackets) {
    const struct {
        const char* name;
        std::string wire;
        std::string result;  // the bytes read, or the failure
        bool closesTransport;
    } cases[] = {
        {"two packets, one read", DataPacket(1, "a") + DataPacket(1, "b"), "ab", false},
        {"empty packet skipped", DataPacket(1, "") + DataPacket(1, "ab"), "ab", false},
        {"older data skipped", DataPacket(0, "stale") + DataPacket(1, "ab"), "ab", false},
        {"older end skipped", EndPacket(0) + DataPacket(1, "ab"), "ab", false},
        {"older failed end skipped", EndPacket(0, -2, "old") + DataPacket(1, "ab"), "ab", false},
        {"older exception skipped", ExceptionPacket(0, "old") + DataPacket(1, "ab"), "ab", false},
        {"newer data", DataPacket(2, "ab"), "Unexpected invocation counter.", true},
        {"newer end", EndPacket(2), "Unexpected invocation counter.", true},
        {"kind 7", Header(1, 7), "Unexpected protocol packet type [7].", true},
        {"kind -1", Header(0, -1), "Unexpected protocol packet type [4294967295].", true},
        {"end while reading", EndPacket(1), "Unexpected end of protocol stream.", false},
        {"failure in the end packet", EndPacket(1, -2, "remote failed"), "remote failed", false},
        {"exception packet", ExceptionPacket(1, "boom"), "boom", false},
        {"short header", Le(uint64_t{1}),
         "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).", true},
        {"header cut in the kind", Le(uint64_t{1}) + std::string("\x01\x00", 2),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).", true},
        {"header cut in the counter", std::string("\x01\x00\x00", 3),
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (8).", true},
        {"no header", "",
         "Failed to retrieve value from the binary stream: received less bytes (0) than expected (8).", true},
        {"short payload", Header(1, 0) + Le(uint32_t{10}) + "abc",
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (10).",
         true},
        {"unknown acknowledge code", EndPacket(1, -9), "Unknown acknowledge code: [4294967287].", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto transport = boost::make_shared<ScriptedDevice>(c.wire);
        CProtocolDevice device(PartsOver(transport), 1);
        std::string got(2, '\0');
        const std::string failure = FailureOf([&] { device.Read(got.data(), 2); });
        EXPECT_EQ(failure == testsupport::kNoFailure ? got : failure, c.result);
        EXPECT_EQ(transport->closeCount, c.closesTransport ? 1 : 0);
    }
}

// A transport that claims more bytes than it was asked for is not believed.
TEST(ProtocolTest, AnOverclaimedHeaderFails) {
    const auto transport = boost::make_shared<ScriptedDevice>(DataPacket(1, "ab"));
    transport->readExtra = 1;
    CProtocolDevice device(PartsOver(transport), 1);
    char byte = 0;
    EXPECT_EQ(
        FailureOf([&] { device.Read(&byte, 1); }),
        "Failed to retrieve value from the binary stream: received less bytes (13) than expected (12).");
    EXPECT_EQ(transport->closeCount, 1);
}

TEST(ProtocolTest, AClaimedLengthReservesNothingAhead) {
    const auto transport =
        boost::make_shared<ScriptedDevice>(Header(1, 0) + Le(uint32_t{0xFFFFFFFF}) + std::string(100, 'x'));
    const auto parts = PartsOver(transport);
    CProtocolDevice device(parts, 1);
    char byte = 0;
    EXPECT_EQ(FailureOf([&] { device.Read(&byte, 1); }),
              "Failed to retrieve value from the binary stream: received less bytes (100) than expected "
              "(4294967295).");
    EXPECT_LT(parts->readBuffer->GetCapacity(), 4u << 20);
    EXPECT_EQ(transport->closeCount, 1);
}

TEST(ProtocolTest, WaitForEnd) {
    {
        // Unread data is skipped, the end returns, and a second wait reads nothing more.
        const auto transport = boost::make_shared<ScriptedDevice>(
            DataPacket(1, "left") + DataPacket(1, "over") + EndPacket(1) + DataPacket(1, "after"));
        CProtocolDevice device(PartsOver(transport), 1);
        char first = 0;
        device.Read(&first, 1);
        device.WaitForEnd();
        const size_t reads = transport->log.size();
        device.WaitForEnd();
        EXPECT_EQ(transport->log.size(), reads);
        EXPECT_EQ(FailureOf([&] { device.Read(&first, 1); }), "Unexpected end of protocol stream.");
    }
    {
        // The failure is kept and thrown again without reading.
        const auto transport = boost::make_shared<ScriptedDevice>(ExceptionPacket(1, "boom"));
        CProtocolDevice device(PartsOver(transport), 1);
        EXPECT_EQ(FailureOf([&] { device.WaitForEnd(); }), "boom");
        EXPECT_EQ(FailureOf([&] { device.WaitForEnd(); }), "boom");
        char byte = 0;
        EXPECT_EQ(FailureOf([&] { device.Read(&byte, 1); }), "boom");
    }
    {
        // A negative acknowledge throws the carried failure as the acknowledge protocol rebuilds it.
        const auto transport = boost::make_shared<ScriptedDevice>(EndPacket(0, -4, "denied"));
        CProtocolDevice device(PartsOver(transport), 0);
        try {
            device.WaitForEnd();
            ADD_FAILURE() << "nothing thrown";
        } catch (const exc::CRemoteExc& e) {
            EXPECT_STREQ(e.what(), "denied");
        }
        EXPECT_EQ(transport->closeCount, 0);
    }
}

TEST(ProtocolTest, ServingSideEndsInvocations) {
    const auto transport =
        boost::make_shared<ScriptedDevice>(DataPacket(0, Le(int32_t{1})) + DataPacket(1, Le(int32_t{0})));
    CProtocol protocol(transport, boost::make_shared<PlainTextSerializer>());
    {
        const auto device = protocol.AcceptInvocation();
        ASSERT_TRUE(device);
        device->SendException(exc::runtime_exc_t("served badly"));
    }
    const std::string exceptionPacket = transport->written;
    EXPECT_EQ(exceptionPacket, ExceptionPacket(0, "served badly"));
    // Marker 0: the close is confirmed and no device is handed out.
    EXPECT_FALSE(protocol.AcceptInvocation());
    EXPECT_EQ(transport->written, exceptionPacket + EndPacket(1));
}

TEST(ProtocolTest, OversizedWriteClosesTheTransport) {
    const auto transport = boost::make_shared<ScriptedDevice>();
    CProtocolDevice device(PartsOver(transport), 0);
    const std::string failure = FailureOf([&] { device.Write("", uint64_t{1} << 32); });
    EXPECT_NE(failure.find("Unable to cast value from ["), std::string::npos) << failure;
    EXPECT_NE(failure.find("Value: [4294967296]"), std::string::npos) << failure;
    EXPECT_EQ(transport->closeCount, 1);
}

TEST(ProtocolTest, CloseNeedsACloseableTransport) {
    const auto pair = SocketPair();
    CProtocolDevice device(PartsOver(pair.first), 0);
    device.Close();
    EXPECT_EQ(pair.first->closeCount, 1);

    class Plain : public io::io_dev_t {
        size_t Read(void*, size_t) override { return 0; }
        size_t Write(const void*, size_t size) override { return size; }
    };
    CProtocolDevice plain(PartsOver(boost::make_shared<Plain>()), 0);
    EXPECT_EQ(FailureOf([&] { plain.Close(); }),
              "[ProtocolDevice] Failed to close device: underlying IO device is not closeable");
}

// A call whose bytes stop coming (the transport fails and is closed) cannot be answered with its
// failure: the serving ends with that failure, saying why it was not reported.
TEST(ProtocolTest, ServingEndsWithAFailureItCannotReport) {
    const auto transport =
        boost::make_shared<ScriptedDevice>(DataPacket(0, Le(int32_t{1})) + DataPacket(0, "abc"));
    transport->writesBeforeFailure = 1;  // the object id goes out, the report does not
    CProtocol protocol(transport, boost::make_shared<PlainTextSerializer>());
    EXPECT_EQ(FailureOf([&] { remoting::ServeProtocol(protocol, 9, {}); }),
              "Failed to retrieve value from the binary stream: received less bytes (0) than expected (8).\n"
              "--tr:Failed to report the failure to the peer: inner write failed");
    EXPECT_EQ(transport->closeCount, 2);
}

// Both sides over a socket pair: the serving loop answers, the caller's Close ends it.
TEST(ProtocolTest, CallerAndServingLoop) {
    class Echo : public remoting::IStub {
    public:
        void Dispatch(remoting::CProtocolStream& stream) override {
            std::string text;
            stream >> text;
            if (text == "fail") throw exc::runtime_exc_t("asked to fail");
            stream << text + text;
        }
    };
    const auto pair = SocketPair();
    std::thread server([&] {
        CProtocol serving(pair.second, boost::make_shared<PlainTextSerializer>());
        remoting::ServeProtocol(serving, 9, {{9, boost::make_shared<Echo>()}});
    });
    CProtocol protocol(pair.first, boost::make_shared<PlainTextSerializer>());
    EXPECT_EQ(protocol.ReadObjectId(), 9u);
    const auto call = [&](uint64_t object, const std::string& text) {
        remoting::CProtocolStream stream(protocol.BeginInvocation());
        stream << object << text;
        std::string answer;
        try {
            stream >> answer;
            stream.GetProtocolDevice().WaitForEnd();
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
        return answer;
    };
    EXPECT_EQ(call(9, "ab"), "abab");
    EXPECT_EQ(call(9, "fail"), "failed: asked to fail");
    EXPECT_EQ(call(3, "ab"), "failed: Unknown remote object [3].");
    // An invocation dropped before its end: its reply is skipped by the next one.
    {
        remoting::CProtocolStream abandoned(protocol.BeginInvocation());
        abandoned << uint64_t{9} << std::string("xy");
    }
    EXPECT_EQ(call(9, "cd"), "cdcd");
    protocol.Close();
    EXPECT_TRUE(protocol.IsClosed());
    server.join();
}

}  // namespace
