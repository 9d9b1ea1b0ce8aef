/*
 * Runs the proxy, the stub and the exception coder against each other. Most cases open a
 * Connection, whose second thread serves a FakeService over a socket pair, and talk to it through
 * a proxy or an invocation written by hand. The coder and the closed protocol are tried on a
 * scripted device, which takes its input from a string and keeps what is written to it. What the
 * serving thread records is compared only after that thread has been joined, as no lock guards it.
 */
#include "fs/socketfs/socket_fs_service.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "fs/socketfs/socket_fs_exception_serializer.h"
#include "io/testing/scripted_device.h"
#include "logging/log_capture.h"
#include "remoting/serving_loop.h"
#include "remoting/testing/wire.h"
#include "tests/support/failure_of.h"

namespace {

using namespace fslib::socketfs;
using remotingtest::Le;
using testsupport::FailureOf;

// Files by path; a path beginning "fail" throws a runtime failure with a code and a trace part.
class FakeService : public ISocketFsService {
public:
    content_ptr_t ReadFile(const std::string& path) override {
        // Recorded before the path is looked at, so a path that ends in a failure is listed too.
        paths.push_back(path);
        // A backward search from position 0 can match only at the start: "fail.txt" is caught,
        // "/fail.txt" is not.
        if (path.rfind("fail", 0) == 0) {
            exc::runtime_exc_t failure(std::string("cannot read ") + path, -7);
            failure.AddTrace("FakeService: Failed.");
            throw failure;
        }
        const auto found = files.find(path);
        if (found == files.end()) throw exc::runtime_exc_t("no such file");
        return boost::make_shared<cnt::array_t<char>>(found->second.begin(), found->second.end());
    }
    // Read by the serving thread without a lock, so it has to be filled before the Connection is
    // made.
    std::map<std::string, std::string> files;
    std::vector<std::string> paths;
};

// A protocol over one end of a socket pair, the serving loop on the other end in its own thread.
struct Connection {
    explicit Connection(const boost::shared_ptr<ISocketFsService>& service) {
        auto pair = remotingtest::SocketPair();
        client = pair.first;
        // The stub alone holds the service from here on, so a dispose can be seen to release it.
        auto stub = boost::make_shared<CSocketFsServiceStub>(service);
        server = std::thread([this, end = pair.second, stub] {
            // An exception that left the thread function would end the process, so its text is
            // kept for the test instead.
            try {
                remoting::CProtocol serving(end, boost::make_shared<CSocketFsExceptionSerializer>());
                remoting::ServeProtocol(serving, 7, {{7, stub}});
            } catch (const std::exception& e) {
                servingFailure = e.what();
            }
        });
        protocol = boost::make_shared<remoting::CProtocol>(
            client, boost::make_shared<CSocketFsExceptionSerializer>());
        // The server announces the number before it serves calls, so it is read here, ahead of the
        // first invocation. It is the 7 given to the loop above.
        objectId = protocol->ReadObjectId();
    }
    ~Connection() {
        // Closing comes before the join: where no proxy has closed the protocol, the serving
        // thread still waits for bytes from this end, and the join would wait for it.
        client->Close();
        // A test may have joined the thread itself; a second join would throw.
        if (server.joinable()) server.join();
    }
    // The proxies share the connection's protocol and close it when they go, so a connection lasts
    // no longer than the first proxy made from it.
    boost::shared_ptr<CSocketFsServiceProxy> Proxy() {
        return boost::make_shared<CSocketFsServiceProxy>(
            protocol, boost::make_shared<remoting::CProxyBase>(objectId, protocol));
    }

    boost::shared_ptr<remotingtest::SocketEnd> client;
    remoting::protocol_ptr_t protocol;
    uint64_t objectId = 0;
    std::string servingFailure;
    std::thread server;
};

std::string Text(const content_ptr_t& content) {
    return std::string(content->begin(), content->end());
}

TEST(SocketFsServiceTest, ReadFileThroughProxyAndStub) {
    const auto service = boost::make_shared<FakeService>();
    // Three full pieces and 5 bytes more, 3145733 in all, so that the stub's loop also has to send
    // a short last piece.
    const std::string big(3 * CSocketFsServiceStub::kContentPiece + 5, 'z');
    // The empty key checks a request whose path length is 0 and has no bytes behind it; "/empty"
    // checks a result whose count is 0.
    service->files = {{"/data/a.txt", "alpha"}, {"", "root"}, {"/empty", ""}, {"/big", big}};
    Connection connection(service);
    EXPECT_EQ(connection.objectId, 7u);
    {
        const auto proxy = connection.Proxy();
        EXPECT_EQ(Text(proxy->ReadFile("/data/a.txt")), "alpha");
        EXPECT_EQ(Text(proxy->ReadFile("")), "root");
        EXPECT_TRUE(proxy->ReadFile("/empty")->empty());
        EXPECT_EQ(Text(proxy->ReadFile("/big")), big);
    }
    // The proxy closed the protocol when it went, so the serving loop ended and nothing was disposed.
    EXPECT_TRUE(connection.protocol->IsClosed());
    // Makes the thread's writes to servingFailure and paths complete and visible before they are
    // compared.
    connection.server.join();
    EXPECT_EQ(connection.servingFailure, "");
    EXPECT_EQ(service->paths, (std::vector<std::string>{"/data/a.txt", "", "/empty", "/big"}));
}

TEST(SocketFsServiceTest, RemoteFailureArrivesWithItsTypeAndTexts) {
    logging::log_capture_t log;
    Connection connection(boost::make_shared<FakeService>());
    // Declared after the connection and so destroyed before it: the protocol is closed while the
    // connection's socket and thread are still there.
    const auto proxy = connection.Proxy();
    try {
        proxy->ReadFile("fail.txt");
        ADD_FAILURE() << "nothing thrown";
    } catch (const exc::runtime_exc_t& e) {
        // The handler would also take a derived type; comparing the type ids demands exactly this
        // one.
        EXPECT_EQ(typeid(e), typeid(exc::runtime_exc_t));
        EXPECT_EQ(e.GetErrorCode(), -7);
        // The first three parts are fixed, and more may follow them. The test stops here when
        // there are fewer, because the parts are indexed next.
        ASSERT_GE(e.GetMessageParts().size(), 3u);
        EXPECT_EQ(e.GetMessageParts()[0].text, "cannot read fail.txt");
        EXPECT_EQ(e.GetMessageParts()[1].text, "FakeService: Failed.");
        EXPECT_EQ(e.GetMessageParts()[2].text,
                  "Failed to execute method [0] for class [fslib::socketfs::ISocketFsService].");
    }
    const std::string text = log.GetText();
    const size_t warning = text.find(
        "Method invocation was not finalized. Method id [0]. Class: [fslib::socketfs::ISocketFsService]");
    EXPECT_NE(warning, std::string::npos) << text;
    // The search starts at the warning, so the failure's text must stand in the log after it, not
    // merely somewhere.
    EXPECT_NE(text.find("cannot read fail.txt", warning), std::string::npos) << text;
    EXPECT_NE(text.find("prtcl"), std::string::npos) << text;
    // The connection is still usable.
    EXPECT_THROW(proxy->ReadFile("missing"), exc::runtime_exc_t);
}

TEST(SocketFsServiceTest, StubRefusals) {
    Connection connection(boost::make_shared<FakeService>());
    {
        // Method 5 does not exist.
        remoting::CProtocolStream stream(connection.protocol->BeginInvocation());
        // The proxy sends no method number but 0, so this header is written by hand, with the
        // object number first and the method number last.
        stream << connection.objectId << int32_t{1} << uint32_t{5};
        try {
            // No result is read; waiting for the end is what brings the remote failure out as an
            // exception.
            stream.GetProtocolDevice().WaitForEnd();
            ADD_FAILURE() << "nothing thrown";
        } catch (const exc::exc_base_t& e) {
            ASSERT_EQ(e.GetMessageParts().size(), 2u);
            EXPECT_EQ(e.GetMessageParts()[0].text, "Not supported.");
            EXPECT_EQ(e.GetMessageParts()[1].text,
                      "Failed to execute method [5] for class [fslib::socketfs::ISocketFsService].");
        }
    }
    // A second registration of a method number.
    CSocketFsServiceStub stub(boost::make_shared<FakeService>());
    try {
        // The constructor has already taken number 0, so this is refused even though the function
        // is the same.
        stub.RegisterMethod(0, &CSocketFsServiceStub::ReadFileMethod);
        ADD_FAILURE() << "nothing thrown";
    } catch (const exc::exc_base_t& e) {
        ASSERT_EQ(e.GetMessageParts().size(), 2u);
        EXPECT_EQ(e.GetMessageParts()[0].text, "Method already registered in stub.");
        EXPECT_EQ(e.GetMessageParts()[1].text,
                  "Failed to register method [0] for class [fslib::socketfs::ISocketFsService].");
    }
}

TEST(SocketFsServiceTest, DisposingAProxy) {
    auto service = boost::make_shared<FakeService>();
    // Watches the service without keeping it alive.
    const boost::weak_ptr<FakeService> held = service;
    Connection connection(service);
    // With the test's own reference gone, the service lives only as long as the serving side holds
    // it.
    service.reset();
    // Over an open protocol the remote object is disposed: the stub lets its object go.
    boost::make_shared<remoting::CProxyBase>(connection.objectId, connection.protocol).reset();
    remoting::CProtocolStream stream(connection.protocol->BeginInvocation());
    stream << connection.objectId << int32_t{1} << uint32_t{0} << std::string("/x");
    // The loop answers one request after another, so this answer also shows that the dispose sent
    // before it has been carried out, and the check of the weak pointer needs no waiting.
    EXPECT_EQ(FailureOf([&] { stream.GetProtocolDevice().WaitForEnd(); }),
              "The object was disposed.\n--tr:Failed to execute method [0] for class "
              "[fslib::socketfs::ISocketFsService].");
    EXPECT_TRUE(held.expired());

    // Over a closed protocol nothing is sent.
    const auto transport = boost::make_shared<iotest::ScriptedDevice>(remotingtest::EndPacket(0));
    const auto closed = boost::make_shared<remoting::CProtocol>(
        transport, boost::make_shared<CSocketFsExceptionSerializer>());
    closed->Close();
    // Taken after the close, so the bytes that closing writes are in it, and a difference later
    // can only come from the proxy base.
    const std::string written = transport->written;
    boost::make_shared<remoting::CProxyBase>(3, closed).reset();
    EXPECT_EQ(transport->written, written);
}

TEST(SocketFsExceptionSerializerTest, WireForm) {
    CSocketFsExceptionSerializer serializer;
    const auto transport = boost::make_shared<iotest::ScriptedDevice>();
    io::binary_stream_tt out(transport);
    // The blob length expected below is 13: 4 bytes of tag, 4 of text length and the 5 letters of
    // "plain".
    serializer.Serialize(std::runtime_error("plain"), out);
    // cookie, blob length, then tag 0 and the text as the transport writes it
    EXPECT_EQ(transport->written, std::string("\x31\x63\x6f\x73", 4) + Le(uint32_t{13}) + Le(uint32_t{0}) +
                                      Le(uint32_t{5}) + "plain");

    // Each call gets its own device, so no case starts in the middle of another's bytes.
    const auto read = [&](const std::string& bytes) {
        io::binary_stream_tt in(boost::make_shared<iotest::ScriptedDevice>(bytes));
        return serializer.Deserialize(in);
    };
    EXPECT_STREQ(read(transport->written)->what(), "plain");
    // This cookie differs from the right one in its lowest byte alone, 0x32 in place of 0x31.
    EXPECT_EQ(FailureOf([&] { read(Le(uint32_t{0x736F6332}) + Le(uint32_t{0})); }),
              "Protocol error. Invalid exception cookie.");
    // A blob that cannot be rebuilt still gives something to throw: the failure that says so.
    EXPECT_STREQ(read(Le(CSocketFsExceptionSerializer::kCookie) + Le(uint32_t{2}) + "ab")->what(),
                 "Exception blob is too small");
    // Four bytes hold a whole tag, so this blob passes the size check that the two bytes above
    // fail, and is refused for its tag 99.
    EXPECT_STREQ(read(Le(CSocketFsExceptionSerializer::kCookie) + Le(uint32_t{4}) + Le(uint32_t{99}))->what(),
                 "Unknown exception type");
    // The length promises 4294967280 bytes and one follows. A blob cut short is thrown as a stream
    // failure, while the complete but unreadable blobs above come back as an exception object.
    EXPECT_EQ(
        FailureOf([&] { read(Le(CSocketFsExceptionSerializer::kCookie) + Le(uint32_t{0xFFFFFFF0}) + "x"); }),
        "Failed to retrieve value from the binary stream: received less bytes (1) than expected "
        "(4294967280).");
}

}  // namespace
