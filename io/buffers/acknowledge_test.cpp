#include "io/buffers/acknowledge.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "core/cnt/array.h"
#include "core/exc/already_exists_exc.h"
#include "core/exc/remote_exc.h"
#include "core/text/number_text.h"
#include "io/devices/mem_stream.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "io/testing/scripted_device.h"
#include "logging/log_capture.h"
#include "tests/support/run_command.h"
#include "threads/testing/manual_tick_clock.h"

namespace {

using iotest::FailureOf;
using ack_stream_t = io::mem_stream_tt<cnt::byte_array_t>;

std::string Hex(const std::string& bytes) {
    return BytesToHexText(bytes.size(), bytes.data());
}

std::string Sent(const std::function<void(io::binary_stream_tt&)>& send) {
    ack_stream_t stream;
    send(stream);
    const auto buffer = stream.GetBuffer();
    return std::string(buffer->begin(), buffer->end());
}

ack_stream_t StreamOf(const std::string& bytes) {
    return ack_stream_t(cnt::MakeSharedArray(bytes.data(), bytes.size()));
}

TEST(AcknowledgeTest, SentBytes) {
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock scoped(clock);
    struct Case {
        const char* name;
        std::function<void(io::binary_stream_tt&)> send;
        std::string hex;
        std::vector<int32_t> sleeps;
    };
    const std::vector<Case> cases = {
        {"positive", [](auto& s) { io::SendPositiveAcknowledge(s); }, "ff ff ff ff", {}},
        {"negative abc",
         [](auto& s) { io::SendNegativeAcknowledge(s, "abc"); },
         "fe ff ff ff 03 00 00 00 61 62 63",
         {}},
        {"negative, empty text",
         [](auto& s) { io::SendNegativeAcknowledge(s, ""); },
         "fe ff ff ff 00 00 00 00",
         {}},
        {"already exists",
         [](auto& s) { io::SendAlreadyExistsAcknowledge(s, "a"); },
         "fd ff ff ff 01 00 00 00 61",
         {}},
        {"with code 5 and a pause",
         [](auto& s) { io::SendNegativeAcknowledgeWithCode(s, "x", 5); },
         "fc ff ff ff 05 00 00 00 01 00 00 00 78",
         {2000}},
        {"negative and a pause",
         [](auto& s) { io::SendNegativeAcknowledgeAndPause(s, "ab"); },
         "fe ff ff ff 02 00 00 00 61 62",
         {2000}},
        {"no-throw form pauses too",
         [](auto& s) { io::SendNegativeAcknowledgeNoThrow(s, ""); },
         "fe ff ff ff 00 00 00 00",
         {2000}},
    };
    for (const auto& c : cases) {
        const size_t before = clock.Sleeps().size();
        EXPECT_EQ(Hex(Sent(c.send)), c.hex) << c.name;
        const auto sleeps = clock.Sleeps();
        EXPECT_EQ(std::vector<int32_t>(sleeps.begin() + before, sleeps.end()), c.sleeps) << c.name;
    }
}

TEST(AcknowledgeTest, ReceivedAcknowledges) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string thrown;     // by ReceiveAcknowledge
        std::string tryThrown;  // by TryReceiveAcknowledge, else the stored failure
        std::string text;       // of TryReceiveAcknowledgeText ("" for a positive one)
        int32_t code;           // of TryReceiveAcknowledgeText, 99 when untouched
    };
    const std::string noFailure = "(no failure)";
    const std::vector<Case> cases = {
        {"positive", std::string("\xff\xff\xff\xff", 4), noFailure, noFailure, "", 99},
        {"error", std::string("\xfe\xff\xff\xff\x03\0\0\0abc", 11), "abc", "abc", "abc", 99},
        {"already exists", std::string("\xfd\xff\xff\xff\x05\0\0\0a.txt", 13), "File already exists: [a.txt]",
         "File already exists: [a.txt]", "a.txt", 99},
        {"error with code", std::string("\xfc\xff\xff\xff\x05\0\0\0\x01\0\0\0x", 13), "x", "x", "x", 5},
        {"code 0", std::string(4, '\0'), "Unknown acknowledge code: [0].", "Unknown acknowledge code: [0].",
         "Unknown acknowledge code: [0].", 99},
        {"code -5", std::string("\xfb\xff\xff\xff", 4), "Unknown acknowledge code: [-5].",
         "Unknown acknowledge code: [4294967291].", "Unknown acknowledge code: [-5].", 99},
    };
    for (const auto& c : cases) {
        auto a = StreamOf(c.bytes);
        EXPECT_EQ(FailureOf([&] { io::ReceiveAcknowledge(a); }), c.thrown) << c.name;

        auto b = StreamOf(c.bytes);
        boost::shared_ptr<exc::exc_base_t> error;
        std::string tried = FailureOf([&] {
            if (!io::TryReceiveAcknowledge(b, error)) error->Throw();
        });
        EXPECT_EQ(tried, c.tryThrown) << c.name;

        auto t = StreamOf(c.bytes);
        std::string text;
        int32_t code = 99;
        EXPECT_EQ(io::TryReceiveAcknowledgeText(t, text, code), c.text.empty()) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
}

TEST(AcknowledgeTest, NegativeAcknowledgesRaiseTheirOwnClasses) {
    auto coded = StreamOf(std::string("\xfc\xff\xff\xff\x05\0\0\0\x01\0\0\0x", 13));
    try {
        io::ReceiveAcknowledge(coded);
        ADD_FAILURE() << "no exception";
    } catch (const exc::CRemoteExc& e) {
        EXPECT_EQ(e.GetCode(), 5);
        EXPECT_STREQ(e.what(), "x");
    }
    auto exists = StreamOf(std::string("\xfd\xff\xff\xff\x05\0\0\0a.txt", 13));
    boost::shared_ptr<exc::exc_base_t> error;
    EXPECT_FALSE(io::TryReceiveAcknowledge(exists, error));
    const auto* stored = dynamic_cast<const exc::CAlreadyExistsExc*>(error.get());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetPath(), "a.txt");
}

TEST(AcknowledgeTest, BrokenStreams) {
    // A peer's text length above the reader's bound is refused before anything is allocated.
    auto huge = StreamOf(std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8));
    EXPECT_EQ(FailureOf([&] { io::ReceiveAcknowledge(huge); }), "Invalid length of the string '4294967295'.");
    auto cut = StreamOf(std::string("\xfe\xff\xff\xff\x05\0\0\0ab", 10));
    EXPECT_EQ(FailureOf([&] { io::ReceiveAcknowledge(cut); }),
              "Failed to retrieve string from the IO device: received less bytes (2) than expected (5).");

    // Senders over a failing device.
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock scoped(clock);
    auto device = boost::make_shared<iotest::ScriptedDevice>();
    device->writesBeforeFailure = 0;
    io::binary_stream_tt stream(device);
    EXPECT_EQ(FailureOf([&] { io::SendPositiveAcknowledge(stream); }),
              "inner write failed\n--tr:Failed to send positive acknowledge.");
    EXPECT_EQ(FailureOf([&] { io::SendNegativeAcknowledgeAndPause(stream, "t"); }),
              "inner write failed\nFailed to send negative acknowledge.");
    EXPECT_TRUE(clock.Sleeps().empty());  // no pause after a failed send

    logging::log_capture_t log;
    io::SendNegativeAcknowledgeNoThrow(stream, "t");
    io::SendNegativeAcknowledgeWithCode(stream, "t", 3);
    EXPECT_EQ(iotest::LinesWith(log, "Failed to send negative acknowledge.").size(), 2u);
}

// Python's struct module on both sides of the wire: it reads what we send and writes what we read.
TEST(AcknowledgeTest, PythonStructPeer) {
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock scoped(clock);
    const std::string ours = Sent([](auto& s) {
        io::SendPositiveAcknowledge(s);
        io::SendNegativeAcknowledge(s, "abc");
        io::SendAlreadyExistsAcknowledge(s, "f");
        io::SendNegativeAcknowledgeWithCode(s, "x", -7);
    });
    const auto read = testsupport::RunPython(R"(
import struct, sys
data = sys.stdin.buffer.read(); pos = 0; out = []
while pos < len(data):
    (code,) = struct.unpack_from('<i', data, pos); pos += 4
    extra = ''
    if code == -4:
        (extra,) = struct.unpack_from('<i', data, pos); pos += 4
    if code in (-2, -3, -4):
        (n,) = struct.unpack_from('<I', data, pos); pos += 4
        extra = '%s %s' % (extra, data[pos:pos + n].decode()); pos += n
    out.append(('%d %s' % (code, extra)).strip())
print('|'.join(out))
)",
                                             {}, ours);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "-1|-2  abc|-3  f|-4 -7 x\n");

    const auto written = testsupport::RunPython(R"(
import struct, sys
def text(t): return struct.pack('<I', len(t)) + t
sys.stdout.buffer.write(struct.pack('<i', -1) + struct.pack('<i', -4) + struct.pack('<i', 12) + text(b'disk full')
                        + struct.pack('<i', -3) + text(b'b.txt'))
)");
    ASSERT_EQ(written.exitCode, 0) << written.err;
    auto stream = StreamOf(written.out);
    io::ReceiveAcknowledge(stream);
    std::string text;
    int32_t code = 0;
    EXPECT_FALSE(io::TryReceiveAcknowledgeText(stream, text, code));
    EXPECT_EQ(text + "/" + std::to_string(code), "disk full/12");
    EXPECT_EQ(FailureOf([&] { io::ReceiveAcknowledge(stream); }), "File already exists: [b.txt]");
}

}  // namespace
