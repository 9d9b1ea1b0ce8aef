/*
 * Pins down the bytes the XDR writer makes, the values, positions and error texts of the reader,
 * and the RPC call header that passes from one to the other. Expected bytes are spelled out by
 * hand, without the four bytes of the record mark where Payload is used. Failures are compared by
 * their full text, so rewording a message breaks a test here. The transaction id test starts this
 * program a second time, because ids are counted per process.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "io/testing/log_lines.h"
#include "io/testing/scripted_device.h"
#include "logging/log_capture.h"
#include "nfs/testing/xdr_bytes.h"
#include "nfs/xdr_reader.h"
#include "nfs/xdr_writer.h"
#include "posix/processes/command_runner.h"
#include "tests/support/failure_lines.h"
#include "tests/support/run_command.h"

namespace {

using nfstest::Bytes;
using nfstest::Payload;

using nfs::CXDRReader;
using nfs::CXDRWriter;
using testsupport::FailureLines;

// Each case puts one value into a fresh writer and compares the payload, then the mark that Finish
// sets in front of it.
TEST(XdrWriterTest, ValuesAndRecordMarks) {
    {
        CXDRWriter empty;
        std::vector<char> out;
        empty.Finish(out, false);
        EXPECT_EQ(out, Bytes({0, 0, 0, 0}));
        // The same writer is finished twice, and the result replaces what out held instead of
        // being added to it. Only the flag for the last fragment differs, the top bit of the first
        // byte.
        empty.Finish(out, true);
        EXPECT_EQ(out, Bytes({0x80, 0, 0, 0}));
    }
    const struct {
        const char* name;
        std::function<void(CXDRWriter&)> put;
        std::vector<char> payload;
    } cases[] = {
        {"abc", [](CXDRWriter& w) { w.PutString("abc"); }, Bytes({0, 0, 0, 3, 'a', 'b', 'c', 0})},
        {"four letters", [](CXDRWriter& w) { w.PutString("abcd"); }, Bytes({0, 0, 0, 4, 'a', 'b', 'c', 'd'})},
        {"empty text", [](CXDRWriter& w) { w.PutString(""); }, Bytes({0, 0, 0, 0})},
        {"text up to its zero", [](CXDRWriter& w) { w.PutString(std::string("ab\0cd", 5)); },
         Bytes({0, 0, 0, 2, 'a', 'b', 0, 0})},
        {"uchar", [](CXDRWriter& w) { w.PutUChar(0xFE); }, Bytes({0, 0, 0, 0xFE})},
        {"uint", [](CXDRWriter& w) { w.PutUInt(0x01020304); }, Bytes({1, 2, 3, 4})},
        {"uint64", [](CXDRWriter& w) { w.PutUInt64(0x0102030405060708ULL); },
         Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"opaque of 5",
         [](CXDRWriter& w) {
             // Five bytes take twelve: the length word, the bytes and three zeros of fill.
             w.PutOpaque(Bytes({9, 8, 7, 6, 5}));
         },
         Bytes({0, 0, 0, 5, 9, 8, 7, 6, 5, 0, 0, 0})},
        {"fixed opaque", [](CXDRWriter& w) { w.PutFixedOpaque("wxyz", 4); }, Bytes({'w', 'x', 'y', 'z'})},
    };
    for (const auto& c : cases) {
        CXDRWriter writer;
        c.put(writer);
        EXPECT_EQ(Payload(writer), c.payload) << c.name;
        std::vector<char> out;
        writer.Finish(out, true);
        ASSERT_EQ(out.size(), c.payload.size() + 4);
        EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x80);
        // The last byte of the mark is enough to compare, as the longest payload here has 12 bytes
        // and the length fits one byte.
        EXPECT_EQ(static_cast<uint8_t>(out[3]), c.payload.size()) << c.name;
    }

    CXDRWriter writer;
    writer.PutUInt(7);
    // Fixed data gets no fill from the writer, so 6 bytes are refused. The size stays 8: four for
    // the mark and four for the word 7.
    EXPECT_EQ(FailureLines([&] { writer.PutFixedOpaque("abcdef", 6); }, ""),
              "Failed to serialize binary value because it is length is not quantity of 4 (6).");
    EXPECT_EQ(writer.GetSize(), 8u) << "nothing appended";
    // A new writer already counts the 4 bytes kept for the mark, but has no transaction id behind
    // them.
    EXPECT_EQ(FailureLines([] { CXDRWriter().GetXid(); }, ""), "Invalid length of the XDR stream: \"4\".")
        << "no word to read";
}

TEST(XdrWriterTest, GrowsPastItsInlineBytesKeepingTheContent) {
    CXDRWriter writer;
    std::vector<char> expected;
    for (uint32_t i = 0; i < 1000; ++i) {
        // The product wraps at 32 bits and spreads over all four bytes, so words lost or misplaced
        // while the buffer grows would show.
        writer.PutUInt(i * 2654435761u);
        const uint32_t v = i * 2654435761u;
        // Takes the bytes out by shifting, highest first, so the expectation does not depend on
        // the byte order of the machine.
        for (int shift = 24; shift >= 0; shift -= 8)
            expected.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    EXPECT_EQ(Payload(writer), expected);
    CXDRWriter reserved;
    reserved.Reserve(1 << 20);
    reserved.PutString("after a reserve");
    // Reserving leaves the size alone: 4 for the mark, 4 for the length, and 15 letters with one
    // byte of fill.
    EXPECT_EQ(reserved.GetSize(), 4u + 4 + 16);
}

TEST(XdrReaderTest, ValuesPositionsAndFailures) {
    {
        CXDRReader reader(Bytes({0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
        EXPECT_EQ(reader.String(), "hello");
        // The three fill bytes are consumed too: 4 + 5 + 3.
        EXPECT_EQ(reader.GetPosition(), 12u);
        EXPECT_EQ(FailureLines([&] { reader.UInt(); }, ""), "Wrong SUNRPC format in UInt()");
    }
    {
        // Three bytes are too few for a word but enough for a short; afterwards one byte is left,
        // too few for either read below.
        CXDRReader reader(Bytes({0x12, 0x34, 0x56}));
        EXPECT_EQ(FailureLines([&] { reader.UInt(); }, ""), "Wrong SUNRPC format in UInt()");
        EXPECT_EQ(reader.GetPosition(), 0u);
        EXPECT_EQ(reader.UShort(), 0x1234) << "the failed read kept the position";
        EXPECT_EQ(FailureLines([&] { reader.UShort(); }, ""), "Wrong SUNRPC format in UShort()");
        EXPECT_EQ(FailureLines([&] { reader.UInt64(); }, ""), "Wrong SUNRPC format in UInt64()");
    }
    {
        // 0xFFFFFFFD is one above the longest length allowed. Rounded up in 32 bits it would
        // become 0, so the limit itself has to refuse it.
        std::vector<char> big = Bytes({0xFF, 0xFF, 0xFF, 0xFD});
        big.resize(1 << 16);
        CXDRReader reader(std::move(big));
        EXPECT_EQ(FailureLines([&] { reader.String(); }, ""), "SUNRPC: Incorrect block size.");
        EXPECT_EQ(reader.GetPosition(), 4u) << "just after the length word";
    }
    {
        // A length that promises more than the frame holds.
        CXDRReader reader(Bytes({0, 0, 0, 9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}));
        // All nine letters are present, but 9 rounds up to 12 and only 9 bytes are left: missing
        // fill is refused like missing data. The 1 in the vector shows that the target is not
        // touched.
        std::vector<char> bytes = Bytes({1});
        EXPECT_EQ(FailureLines([&] { reader.Opaque(bytes); }, ""), "Wrong SUNRPC format in VarLenData()");
        EXPECT_EQ(reader.GetPosition(), 4u);
        EXPECT_EQ(bytes, Bytes({1}));
    }
    {
        // In order: four single bytes, the words 2 and 1, an empty item and a 64-bit value, 24
        // bytes in all. After the first three are read, 21 remain.
        CXDRReader reader(Bytes({1, 2, 3, 4, 0,    0,    0,    2,    0,    0,    0,    1,
                                 0, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}));
        char three[3] = {};
        reader.FixedOpaque(3, three);
        EXPECT_EQ(reader.GetPosition(), 3u) << "no alignment";
        EXPECT_EQ(std::string(three, 3), std::string("\1\2\3", 3));
        char many[64];
        EXPECT_EQ(FailureLines([&] { reader.FixedOpaque(64, many); }, ""),
                  "The size of the requested fixed length binary data (64) exceeds the length of unprocessed "
                  "SUN RPC "
                  "frame (21).");
        // Takes the fourth byte, which brings the position to 4, where the words begin.
        reader.FixedOpaque(1, three);
        EXPECT_FALSE(reader.Bool()) << "2 is not true";
        EXPECT_TRUE(reader.Bool());
        std::vector<char> kept = Bytes({7});
        reader.Opaque(kept);
        EXPECT_EQ(kept, Bytes({7})) << "an empty item leaves the vector";
        EXPECT_EQ(reader.UInt64(), 0xABCDEF0123456789ULL);
    }
    {
        CXDRReader reader(Bytes({0, 0, 0, 3, 'x', 'y', 'z', 0, 0, 0, 0, 2, 'a', 'b', 0, 0}));
        char target[4] = {};
        EXPECT_EQ(FailureLines([&] { reader.OpaqueInto(util::CMemRange(target, 4)); }, ""),
                  "Unexpected target buffer size4. Required size: 3.");
        // The refused call has consumed the length word, so the item must be read again from the
        // start.
        reader.Rewind();
        reader.OpaqueInto(util::CMemRange(target, 3));
        EXPECT_EQ(std::string(target, 3), "xyz");
        EXPECT_EQ(reader.GetPosition(), 8u);
        reader.OpaqueInto(util::CMemRange(target, 2));
        // Two letters and two bytes of fill follow the second length word: 8 + 4 + 4.
        EXPECT_EQ(reader.GetPosition(), 16u);
    }
    {
        // The block may come from the buffer pool and be filled after the reader is made.
        CXDRReader reader(std::make_unique<nfs::CXDRPooledDataBlock>(8));
        ASSERT_EQ(reader.GetDataBlock().GetSize(), 8u);
        std::memcpy(reader.GetDataBlock().GetData(), "\0\0\0\x2a\0\0\0\x01", 8);
        EXPECT_EQ(reader.UInt(), 42u);
        // Cuts off the second word after the first was read. Position and size are now both 4, so
        // nothing remains, although the bytes were there a moment ago.
        reader.GetDataBlock().Resize(4);
        EXPECT_EQ(FailureLines([&] { reader.UInt(); }, ""), "Wrong SUNRPC format in UInt()");
    }
}

TEST(XdrRpcTest, CallHeadersParseBackAndAreChecked) {
    CXDRWriter writer;
    const uint32_t xid = writer.PutCallHeaderAuthSys(100003, 3, 4, "client", 1000, 100, {10, 20});
    // GetXid gives the word as it lies in the frame, in network order, while PutCallHeaderAuthSys
    // returned it in host order.
    EXPECT_EQ(nfs::NetToHost(writer.GetXid()), xid);
    std::vector<char> frame;
    writer.Finish(frame, true);
    CXDRReader reader(std::move(frame));
    // The finished frame begins with its mark: the top bit for the last fragment, the rest the
    // payload's length. Reading it first leaves the reader at the transaction id, where
    // ParseCallHeader has to start.
    EXPECT_EQ(reader.UInt(), 0x80000000u | static_cast<uint32_t>(writer.GetSize() - 4));
    nfs::SRpcCallHeader header;
    reader.ParseCallHeader(header);
    // Reaching the end shows that the credential, with its machine name and groups, was skipped
    // exactly.
    EXPECT_EQ(reader.GetPosition(), writer.GetSize());
    EXPECT_EQ(header.Xid, xid);
    EXPECT_EQ(header.MessageType, 0u);
    EXPECT_TRUE(header.IsRpcVersion2());
    EXPECT_TRUE(header.IsProgram(100003));
    EXPECT_EQ(header.ProgramVersion, 3u);
    EXPECT_EQ(header.Procedure, 4u);
    EXPECT_EQ(
        FailureLines([&] { writer.PutCallHeaderAuthSys(1, 1, 1, "m", 0, 0, std::vector<uint32_t>(17)); }, ""),
        "AUTH_SYS credentials carry at most 16 groups, not 17.");

    const struct {
        uint32_t program, version, rpcVersion;
        bool ok;
        std::string warning;
    } cases[] = {
        {100003, 3, 2, true, ""},
        {7, 3, 5, false, "ERROR: Program [7] not found."},  // only the first failing test speaks
        {100003, 9, 5, false, "ERROR: Wrong program version [9]."},
        {100003, 3, 5, false, "ERROR: Wrong RPC version [5]."},
    };
    for (const auto& c : cases) {
        nfs::SRpcCallHeader h;
        h.Program = c.program;
        h.ProgramVersion = c.version;
        h.RpcVersion = c.rpcVersion;
        // Made anew for each case, so that the count below holds the warnings of one check only.
        logging::log_capture_t log;
        EXPECT_EQ(h.CheckCallHeader(100003, 3), c.ok);
        const auto warnings = iotest::LinesWith(log, "WARN|");
        // Stops the test on a wrong count, since warnings[0] is read next.
        ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u) << log.GetText();
        if (!c.warning.empty()) {
            EXPECT_NE(warnings[0].find("nfs      | WARN|" + c.warning), std::string::npos) << warnings[0];
        }
    }
}

// Runs alone in a process of its own (see the test below): the first call headers of a process.
TEST(XdrRpcTest, DISABLED_FirstTransactionIdsOfAProcess) {
    // Two writers and both kinds of call header draw on one counter, hence 2 and then 3.
    CXDRWriter first, second;
    EXPECT_EQ(first.PutCallHeader(100003, 3, 0), 2u);
    EXPECT_EQ(second.PutCallHeaderAuthSys(100003, 3, 0, "m", 0, 0, {}), 3u);
    EXPECT_EQ(nfs::NetToHost(first.GetXid()), 2u);
}

// Other tests in this process may have used up ids already, so the program starts itself again
// with a filter for the one disabled test.
TEST(XdrRpcTest, TransactionIdsStartAtTwoInEveryProcess) {
    const auto run = testsupport::RunCommand(
        {posix::GetSelfExePath(), "--gtest_filter=XdrRpcTest.DISABLED_FirstTransactionIdsOfAProcess",
         "--gtest_also_run_disabled_tests"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // An exit code of 0 is not enough: a filter that matches no test, say after a rename, gives 0
    // as well.
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

TEST(XdrWriterTest, SendChecksWhatTheDeviceTook) {
    CXDRWriter writer;
    // Seven letters make a payload of 12 bytes: 4 for the length, 7, and 1 of fill.
    writer.PutString("payload");
    std::vector<char> frame;
    writer.Finish(frame, true);
    auto device = boost::make_shared<iotest::ScriptedDevice>();
    writer.Send(device, true);
    EXPECT_EQ(device->written, std::string(frame.begin(), frame.end()));
    // The mark and the payload go out as two writes, which together equal what Finish gave.
    EXPECT_EQ(device->writeSizes, (std::vector<size_t>{4, 12}));
    auto shortDevice = boost::make_shared<iotest::ScriptedDevice>();
    // A cap of 6 lets the 4-byte mark through whole and cuts the payload, so the error speaks of 6
    // out of 12.
    shortDevice->writeCap = 6;  // a socket or pipe may take less
    EXPECT_EQ(FailureLines([&] { writer.Send(shortDevice, false); }, ""),
              "Failed to write value to the binary stream: written less bytes (6) than expected (12).");
    EXPECT_EQ(writer.GetSize(), frame.size()) << "the buffer stays";
}

}  // namespace
