/*
 * Checks the byte form and the failures of the binary stream. Layout tests write into a memory
 * device and compare its buffer with bytes given by hand or packed by Python. Tests of short
 * transfers and forwarding use a scripted device, which limits how much a call moves and records
 * the calls it gets.
 */
#include "io/devices/binary_stream.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cnt/array.h"
#include "core/text/number_text.h"
#include "io/devices/io_dev_redirector.h"
#include "io/devices/mem_dev.h"
#include "io/testing/failure_of.h"
#include "io/testing/scripted_device.h"
#include "tests/support/run_command.h"

namespace {

using bytes_t = std::vector<unsigned char>;
using mem_dev = io::mem_dev_tt<cnt::array_t<char>>;

using iotest::FailureOf;

// Looks at the buffer directly instead of reading through the device, so the position left behind
// by the writes plays no part.
bytes_t BytesOf(const boost::shared_ptr<mem_dev>& dev) {
    auto buffer = dev->GetBuffer();
    return bytes_t(buffer->begin(), buffer->end());
}

// The two bytes differ so that their order shows: 0x0102 must come out as 02 01.
enum class Colour : uint16_t { Red = 0x0102 };

TEST(BinaryStreamTest, ValuesHaveTheirFixedLayout) {
    struct Case {
        const char* name;
        std::function<void(io::binary_stream_tt&)> write;
        bytes_t bytes;
    };
    // Negative numbers appear in two's complement, lowest byte first. The chained case proves that
    // nothing is padded: 1 byte, a 4-byte length, 1 character and 2 bytes make exactly 8.
    const std::vector<Case> cases = {
        {"uint32 1", [](auto& s) { s << uint32_t{1}; }, {1, 0, 0, 0}},
        {"uint64 1", [](auto& s) { s << uint64_t{1}; }, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"int64 -2", [](auto& s) { s << int64_t{-2}; }, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"uint8", [](auto& s) { s << uint8_t{0xab}; }, {0xab}},
        {"int16 -1", [](auto& s) { s << int16_t{-1}; }, {0xff, 0xff}},
        {"enumeration", [](auto& s) { s << Colour::Red; }, {0x02, 0x01}},
        {"string abc", [](auto& s) { s << std::string("abc"); }, {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
        {"empty string", [](auto& s) { s << std::string(); }, {0, 0, 0, 0}},
        {"chained",
         [](auto& s) { s << uint8_t{1} << std::string("x") << uint16_t{2}; },
         {1, 1, 0, 0, 0, 'x', 2, 0}},
    };
    for (const auto& c : cases) {
        // A new device for each case, so that no bytes of the case before remain in the buffer.
        auto dev = boost::make_shared<mem_dev>();
        io::binary_stream_tt stream(dev);
        c.write(stream);
        EXPECT_EQ(BytesOf(dev), c.bytes) << c.name;
    }
}

// The same record packed by Python's struct module, as an outside oracle of the stream form.
TEST(BinaryStreamTest, LayoutAgreesWithPythonStruct) {
    auto dev = boost::make_shared<mem_dev>();
    io::binary_stream_tt stream(dev);
    // The accented letter takes two bytes in UTF-8, so the string's prefix is 5, not 4. The whole
    // record is 4 + 2 + 8 + 9 + 1 + 4 + 4 = 32 bytes.
    stream << uint32_t{4000000000u} << int16_t{-300} << uint64_t{0x0123456789abcdefull}
           << std::string("caf\xc3\xa9") << int8_t{-1} << std::string() << int32_t{-2};
    const auto buffer = dev->GetBuffer();
    // The '<' in each format selects little-endian order and switches off struct's own alignment,
    // which would otherwise put padding between the fields.
    const auto result = testsupport::RunPython(
        "import struct\n"
        "def s(b): return struct.pack('<I', len(b)) + b\n"
        "out = struct.pack('<IhQ', 4000000000, -300, 0x0123456789abcdef) + s('caf\\u00e9'.encode())\n"
        "out += struct.pack('<b', -1) + s(b'') + struct.pack('<i', -2)\n"
        "print(out.hex(' '))\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The added newline matches the one that print puts after the text.
    EXPECT_EQ(BytesToHexText(buffer->size(), buffer->data()) + "\n", result.out);
}

TEST(BinaryStreamTest, ChainedReadsTakeConsecutiveBytes) {
    // The length 11 is given because the data holds zero bytes; without it the string would end
    // after the first 07. It covers a 4-byte value, a 4-byte prefix, two characters and one last
    // byte.
    auto dev =
        boost::make_shared<iotest::ScriptedDevice>(std::string("\x07\x00\x00\x00\x02\x00\x00\x00hi\x09", 11));
    io::binary_stream_tt stream(dev);
    uint32_t a = 0;
    std::string b;
    uint8_t c = 0;
    stream >> a >> b >> c;
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, "hi");
    EXPECT_EQ(c, 9u);
}

TEST(BinaryStreamTest, AnEmptyStringReadsWithoutAFurtherRead) {
    auto dev = boost::make_shared<iotest::ScriptedDevice>(std::string(4, '\0'));
    io::binary_stream_tt stream(dev);
    // Starts with old content to show that reading a string of length 0 clears the target instead
    // of leaving it alone.
    std::string text = "old";
    stream >> text;
    EXPECT_EQ(text, "");
    // Only the prefix is read: the growing loop does not run for a length of 0.
    EXPECT_EQ(dev->log, (std::vector<std::string>{"read 4"}));
}

TEST(BinaryStreamTest, ShortTransfersFailWithTheirTexts) {
    {
        auto dev = boost::make_shared<iotest::ScriptedDevice>("abcdef");
        dev->readCap = 3;
        io::binary_stream_tt stream(dev);
        uint32_t value = 0;
        EXPECT_EQ(
            FailureOf([&] { stream >> value; }),
            "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).");
    }
    {
        // More than asked is as wrong as less: the test is for equality.
        auto dev = boost::make_shared<iotest::ScriptedDevice>("abcdef");
        dev->readExtra = 1;
        io::binary_stream_tt stream(dev);
        uint32_t value = 0;
        EXPECT_EQ(
            FailureOf([&] { stream.ReadExactly(&value, 4); }),
            "Failed to retrieve value from the binary stream: received less bytes (5) than expected (4).");
    }
    {
        // The prefix promises 10 bytes and 4 follow; the failure counts the string's own bytes,
        // without the prefix. The literal is split because a hex escape would otherwise take in
        // the letters after it.
        auto dev =
            boost::make_shared<iotest::ScriptedDevice>(std::string("\x0a\x00\x00\x00"
                                                                   "abcd",
                                                                   8));
        io::binary_stream_tt stream(dev);
        std::string text;
        EXPECT_EQ(
            FailureOf([&] { stream >> text; }),
            "Failed to retrieve string from the IO device: received less bytes (4) than expected (10).");
    }
    {
        auto dev = boost::make_shared<iotest::ScriptedDevice>();
        dev->writeCap = 2;
        io::binary_stream_tt stream(dev);
        EXPECT_EQ(FailureOf([&] { stream << uint64_t{5}; }),
                  "Failed to write value to the binary stream: written less bytes (2) than expected (8).");
        // The length prefix is written first and already falls short, so the text speaks of 4
        // expected bytes and not of the 3 characters.
        EXPECT_EQ(FailureOf([&] { stream << std::string("abc"); }),
                  "Failed to write value to the binary stream: written less bytes (2) than expected (4).");
    }
}

TEST(BinaryStreamTest, ACorruptStringLengthFailsOnTheMissingBytes) {
    // A length prefix of 4 GiB - 1 over three bytes fails on the bytes, without reserving 4 GiB first.
    auto buffer = cnt::MakeSharedArray(
        "\xff\xff\xff\xff"
        "abc",
        7);
    io::binary_stream_tt stream(boost::make_shared<mem_dev>(buffer));
    std::string text;
    EXPECT_EQ(
        FailureOf([&] { stream.ReadString(text); }),
        "Failed to retrieve string from the IO device: received less bytes (3) than expected (4294967295).");
    // The first piece makes the string 1 MiB long before the read falls short. The limit of 4 MiB
    // leaves room for the string's growth policy but would catch a reservation of the full length.
    EXPECT_LT(text.capacity(), size_t{4} << 20);
}

TEST(BinaryStreamTest, LongStringsCrossTheReadChunks) {
    // Three full pieces and a rest of 17 bytes, so both the joins between pieces and a last,
    // smaller piece are covered.
    const std::string text(3 * 1048576 + 17, 'q');
    auto dev = boost::make_shared<mem_dev>();
    // Separate temporary streams will do, as a stream keeps no state: the position belongs to the
    // device, which is why it is moved back to the start before reading.
    io::binary_stream_tt(dev) << text;
    dev->Seek(0);
    std::string back;
    io::binary_stream_tt(dev) >> back;
    EXPECT_EQ(back, text);
}

TEST(BinaryStreamTest, AStreamIsADeviceThatForwardsToItsInnermostDevice) {
    auto dev = boost::make_shared<iotest::ScriptedDevice>("abcdef");
    dev->readCap = 4;
    // Puts a second redirector in between, so that each call has to pass through two levels.
    auto middle = boost::make_shared<io::io_dev_redirector_t>(dev);
    io::binary_stream_tt outer(middle);
    char buf[8] = {};
    EXPECT_EQ(outer.Read(buf, 8), 4u);  // the short count comes back unchanged
    EXPECT_EQ(outer.Read(buf, 8), 2u);
    EXPECT_EQ(outer.Read(buf, 8), 0u);  // the end of the data
    dev->writeCap = 3;
    EXPECT_EQ(outer.Write("12345", 5), 3u);
    EXPECT_EQ(dev->written, "123");
    // GetDevice goes down one level only and returns the middle redirector, not the scripted
    // device.
    EXPECT_EQ(outer.GetDevice(), middle);
}

}  // namespace
