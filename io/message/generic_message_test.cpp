/*
 * Checks the generic message against fixed bytes, fixed failure texts and a second implementation
 * of the format in Python. The fixture's Written and Read carry a message to bytes and back
 * through memory streams, and the tests build on them. The Python script holds its own item list
 * and both directions of the format, so an error made the same way in Serialize and Deserialize
 * still shows up.
 */
#include "io/message/generic_message.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/cnt/array.h"
#include "core/exc/internal_error.h"
#include "io/devices/mem_stream.h"
#include "io/message/blob.h"
#include "io/message/message_data_items.h"
#include "io/message/testing/failure_text.h"
#include "io/message/testing/hex_bytes.h"
#include "io/testing/scripted_device.h"
#include "tests/support/python_oracle.h"

namespace {

using namespace io::message;
using byte_stream_t = io::mem_stream_tt<cnt::byte_array_t>;

// Holds the one pool that the reads and writes of a test share.
class GenericMessageTest : public ::testing::Test {
protected:
    std::string Written(CGenericMessage& message) {
        byte_stream_t stream;
        message.Serialize(stream, m_pool);
        const auto buffer = stream.GetBuffer();
        return std::string(buffer->begin(), buffer->end());
    }
    // Parses the bytes as a stream of their own; consumed, when given, receives how many of them
    // the reader took, worked out from what is left.
    boost::shared_ptr<CGenericMessage> Read(const std::string& bytes, size_t* consumed = nullptr) {
        byte_stream_t stream(boost::make_shared<cnt::byte_array_t>(bytes.data(), bytes.size()));
        auto message = CGenericMessage::Deserialize(stream, m_pool);
        // Set only when Deserialize returns; after an exception the caller's value stays as it
        // was.
        if (consumed != nullptr) *consumed = bytes.size() - stream.GetRemaining();
        return message;
    }
    // Turns a bad frame, given as hex, into the text of its failure, so that cases can be compared
    // word for word.
    std::string ReadFailure(const std::string& hex) {
        return msgtest::FailureText([&] { Read(msgtest::Bytes(hex)); });
    }

    boost::shared_ptr<io::block::bufs_pool_t> m_pool = boost::make_shared<io::block::bufs_pool_t>();
};

// Pins the layout for no items, one plain item, one blob and several keys. These bytes are the
// format itself: a change here means that existing peers can no longer read the messages.
TEST_F(GenericMessageTest, FramesByteForByte) {
    CGenericMessage empty;
    // The length is 8, for the identifier and the count alone; numbers are little-endian, so
    // 0x7783710F appears as 0f 71 83 77.
    EXPECT_EQ(msgtest::Hex(Written(empty)), "ee 08 00 00 00 0f 71 83 77 00 00 00 00");
    EXPECT_EQ(empty.GetSerializedSize(), 13u);

    CGenericMessage one;
    one.Set(5, boost::make_shared<Int32>(7));
    // The length 0x11 is 17: 8 for the identifier and count, 5 for key 5 and type 6, and 4 for the
    // value 7.
    EXPECT_EQ(msgtest::Hex(Written(one)),
              "ee 11 00 00 00 0f 71 83 77 01 00 00 00 05 00 00 00 06 07 00 00 00");
    EXPECT_EQ(one.GetSerializedSize(), 22u);

    CGenericMessage blob;
    blob.Set(1, Blob::Create("abc", 3));
    // The length 0x0d is 13 and stops after the blob's key and type. The payload, a 4-byte length
    // and "abc", lies beyond it but still counts in the serialized size: 13 + 5 + 7 = 25.
    EXPECT_EQ(msgtest::Hex(Written(blob)),
              "ee 0d 00 00 00 0f 71 83 77 01 00 00 00 01 00 00 00 01 03 00 00 00 61 62 63");
    EXPECT_EQ(blob.GetSerializedSize(), 25u);

    CGenericMessage ordered;
    // Set out of order on purpose: the bytes below must show keys 2, 5 and 9. The length 0x1a is
    // 26, or 8 plus three records of 6 bytes.
    for (const uint32_t key : {9u, 2u, 5u})
        ordered.Set(key, boost::make_shared<UInt8>(static_cast<unsigned char>(key)));
    EXPECT_EQ(msgtest::Hex(Written(ordered)),
              "ee 1a 00 00 00 0f 71 83 77 03 00 00 00 02 00 00 00 03 02 05 00 00 00 03 05 09 00 00 00 03 09");
    const auto back = Read(Written(ordered));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetCount(), 3u);
    EXPECT_EQ(back->Get<UInt8>(9)->GetValue(), 9);
    EXPECT_EQ(back->ToString(), "Class: Generic message, Sequence: 0");
}

// Covers the item map without a stream: replacing, looking up, removing, and the exact text of the
// refusals.
TEST_F(GenericMessageTest, Items) {
    CGenericMessage message;
    // The second Set on the same key must replace the first, leaving one item with the value 2.
    message.Set(0x09540002, boost::make_shared<UInt32>(1));
    message.Set(0x09540002, boost::make_shared<UInt32>(2));
    EXPECT_EQ(message.GetCount(), 1u);
    EXPECT_EQ(message.Get<UInt32>(0x09540002)->GetValue(), 2u);
    EXPECT_TRUE(message.Has(0x09540002));
    EXPECT_FALSE(message.TryGet(7));
    // Failure texts show a known key by its name instead of its number, here and in the cast
    // failure below.
    EXPECT_EQ(msgtest::FailureText([&] { message.Get(0x09540001); }),
              "CGenericMessage::Get(): Key 'MessageId' not exists");
    EXPECT_EQ(msgtest::FailureText([&] { message.Get<UInt64>(0x09540002); }),
              std::string("CGenericMessage::Get<>(): Failed to cast key 'MessageType' with type {") +
                  typeid(IMessageData).name() + "} to {" + typeid(UInt64).name() + "}");
    EXPECT_EQ(msgtest::FailureText([&] { message.Set(1, {}); }),
              "CGenericMessage::Set(): Incorrect parameter <value: {null}>");
    message.Remove(0x09540002);
    // Removing a key that is already gone has no effect and does not throw.
    message.Remove(0x09540002);
    EXPECT_EQ(message.GetCount(), 0u);

    EXPECT_EQ(
        msgtest::FailureText([&] { CGenericMessage::CreateDataItemByType(0, m_pool); }),
        "CGenericMessage::CreateDataItemByType: Failed to find a creator for message data item type '0'");
    // 17 is the first code after enTime, so this pins the upper edge of the creator table.
    EXPECT_EQ(msgtest::FailureText([&] { CGenericMessage::CreateDataItemByType(17, m_pool); }),
              "CGenericMessage::CreateDataItemByType: Failed to create message data item. Unknown type "
              "specified '17'.");
    // Asks each created item for its own code, which catches a creator placed in the wrong slot of
    // the table.
    for (uint8_t type = 1; type <= 16; ++type)
        EXPECT_EQ(CGenericMessage::CreateDataItemByType(type, m_pool)->GetType(), type);
}

// Feeds broken frames, cut short at different points or holding wrong values, and pins which check
// answers for which fault.
TEST_F(GenericMessageTest, ReadFailures) {
    size_t consumed = 0;
    // A wrong first byte gives null rather than an exception, and the reader does not search on
    // for the 0xEE that follows it.
    EXPECT_FALSE(Read(msgtest::Bytes("00 ee 08 00 00 00"), &consumed));
    EXPECT_EQ(consumed, 1u);
    // The beginning of the text when the stream itself runs dry; the cases add the byte counts.
    const std::string shortRead = "Failed to retrieve value from the binary stream: received less bytes";
    // The text when a record runs past the frame's end, whatever the stream may still hold.
    const std::string frameShort =
        "CSerializationStream::Read(): Failed to read from buffer, not enough data";
    // The two large lengths take different paths. 0x7FFFFFFF is over the blob limit and is refused
    // before reading, while 0x70000000, or 1879048192, is below it and fails only once the 4 bytes
    // present have been read.
    const struct {
        const char* hex;
        std::string failure;
    } cases[] = {
        {"", shortRead + " (0) than expected (1)."},
        {"ee 08 00", shortRead + " (2) than expected (4)."},
        {"ee 00 00 00 00", "Failed to read from stream"},
        {"ee 08 00 00 00 0f 71 83 78 00 00 00 00",
         "CGenericMessage::Deserialize(): Identifier of {CGenericMessage} class is incorrect"},
        {"ee 0d 00 00 00 0f 71 83 77 01 00 00 00 05 00 00 00 00",
         "CGenericMessage::CreateDataItemByType: Failed to find a creator for message data item type '0'"},
        {"ee 0d 00 00 00 0f 71 83 77 01 00 00 00 05 00 00 00 11",
         "CGenericMessage::CreateDataItemByType: Failed to create message data item. Unknown type specified "
         "'17'."},
        // Frames whose records claim more than L holds.
        {"ee 0d 00 00 00 0f 71 83 77 01 00 00 00 05 00 00 00 06", frameShort},
        {"ee 08 00 00 00 0f 71 83 77 ff ff ff ff", frameShort},
        // L beyond the bytes left, and a blob payload that never arrives.
        {"ee ff ff ff 7f 0f 71 83 77",
         "Failed to create blob. Max blob size: [2147483643], New blob size: [2147483647]"},
        {"ee 00 00 00 70 0f 71 83 77", shortRead + " (4) than expected (1879048192)."},
        {"ee 0d 00 00 00 0f 71 83 77 01 00 00 00 01 00 00 00 01 05 00 00 00 61",
         shortRead + " (1) than expected (5)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadFailure(c.hex), c.failure) << c.hex;

    // A device that does not know its end: the frame grows as bytes arrive and fails when they stop.
    io::binary_stream_tt dribble(
        boost::make_shared<iotest::ScriptedDevice>(msgtest::Bytes("ee 00 00 00 70 0f 71 83 77")));
    // The failure must read the same as for the memory stream above, although this device cannot
    // tell in advance how much is left.
    EXPECT_EQ(msgtest::FailureText([&] { CGenericMessage::Deserialize(dribble, m_pool); }),
              shortRead + " (4) than expected (1879048192).");
}

// An encoder and decoder of the frame written from its tables, independent of the C++ code.
const char* const kPythonFrames = R"PY(
import struct, sys, uuid
G = uuid.UUID('{00112233-4455-6677-8899-aabbccddeeff}')
ITEMS = [
    (1, 1, b'\x00\x01\xfe'), (2, 2, -5), (3, 3, 200), (4, 4, -300), (5, 5, 60000), (6, 6, -70000),
    (7, 7, 4000000000), (8, 8, -5000000000000), (9, 9, 2**64 - 1), (10, 10, 1.5), (11, 11, -0.25),
    (12, 12, 'h\u00e9llo'), (13, 13, 'w\u00efde\U0001F600'), (14, 14, G), (15, 15, True), (16, 16, 0x0102030405060708),
    (0x0C000001, 1, b''),
]
FMT = {2: '<b', 3: '<B', 4: '<h', 5: '<H', 6: '<i', 7: '<I', 8: '<q', 9: '<Q', 10: '<f', 11: '<d', 16: '<Q'}

def body(t, v):
    if t in FMT: return struct.pack(FMT[t], v)
    if t == 12: b = v.encode('utf-8'); return struct.pack('<i', len(b)) + b
    if t == 13: b = v.encode('utf-16-le'); return struct.pack('<i', len(b) // 2) + b
    if t == 14: return v.bytes_le
    if t == 15: return b'\x01' if v else b'\x00'

def encode():
    records, payloads = b'', b''
    for k, t, v in sorted(ITEMS):
        records += struct.pack('<IB', k, t)
        if t == 1: payloads += struct.pack('<I', len(v)) + v
        else: records += body(t, v)
    rest = struct.pack('<II', 0x7783710F, len(ITEMS)) + records
    return b'\xee' + struct.pack('<I', len(rest)) + rest + payloads

def text(t, v):
    if t == 1: return v.hex()
    if t == 10 or t == 11: return repr(float(v))
    if t == 14: return str(v)
    if t == 15: return str(bool(v)).lower()
    return str(v)

def decode(data):
    assert data[0] == 0xEE
    (L,) = struct.unpack_from('<I', data, 1)
    ident, n = struct.unpack_from('<II', data, 5)
    assert ident == 0x7783710F
    pos, end, tail, out = 13, 5 + L, 5 + L, []
    for _ in range(n):
        k, t = struct.unpack_from('<IB', data, pos); pos += 5
        if t == 1:
            (m,) = struct.unpack_from('<I', data, tail); v = data[tail + 4:tail + 4 + m]; tail += 4 + m
        elif t in FMT:
            (v,) = struct.unpack_from(FMT[t], data, pos); pos += struct.calcsize(FMT[t])
        elif t == 12:
            (m,) = struct.unpack_from('<i', data, pos); v = data[pos + 4:pos + 4 + m].decode('utf-8'); pos += 4 + m
        elif t == 13:
            (m,) = struct.unpack_from('<i', data, pos); v = data[pos + 4:pos + 4 + 2 * m].decode('utf-16-le'); pos += 4 + 2 * m
        elif t == 14:
            v = uuid.UUID(bytes_le=bytes(data[pos:pos + 16])); pos += 16
        elif t == 15:
            v = data[pos] != 0; pos += 1
        out.append('%d|%d|%s' % (k, t, text(t, v)))
    assert pos == end and tail == len(data), (pos, end, tail, len(data))
    return out

if sys.argv[1] == 'encode':
    print(encode().hex())
else:
    for line in decode(bytes.fromhex(sys.stdin.read().strip())): print(line)
)PY";

// Runs the script once to encode and once to decode. Its items use type codes 1 to 16, plus an
// empty blob under a high key, so that two payloads follow the frame and their order matters.
TEST_F(GenericMessageTest, PythonAgreesBothWays) {
    // What Python writes, read item by item.
    const auto encoded = testsupport::RunPython(kPythonFrames, {"encode"});
    // Stops here if the script failed, with its error output in the report, instead of parsing a
    // broken frame.
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    std::string frame;
    // Two hex digits make one byte; the loop ends at the newline that print adds.
    for (size_t i = 0; i + 1 < encoded.out.size() && encoded.out[i] != '\n'; i += 2)
        frame += static_cast<char>(std::stoi(encoded.out.substr(i, 2), nullptr, 16));
    const auto message = Read(frame);
    ASSERT_TRUE(message);
    // The texts cover edge values too: the largest UInt64, negative numbers, and characters
    // outside ASCII, one of which needs two UTF-16 units.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {1, "(Blob) Length = 3, Capacity = 3"},
        {2, "(Int8) -5"},
        {3, "(UInt8) 200"},
        {4, "(Int16) -300"},
        {5, "(UInt16) 60000"},
        {6, "(Int32) -70000"},
        {7, "(UInt32) 4000000000"},
        {8, "(Int64) -5000000000000"},
        {9, "(UInt64) 18446744073709551615"},
        {10, "(Float32) 1.500000"},
        {11, "(Float64) -0.25000000000000"},
        {12, "(String) \"héllo\""},
        {13, "(WString) \"wïde😀\""},
        {14, "(Guid) {00112233-4455-6677-8899-aabbccddeeff}"},
        {15, "(Boolean) true"},
        {16, "(Time) 0102030405060708"},
        {0x0C000001, "(Blob) Length = 0, Capacity = 0"},
    };
    // Comparing the counts first makes sure that an extra item would not slip past the loop over
    // the expected keys.
    ASSERT_EQ(message->GetCount(), expected.size());
    for (const auto& [key, text] : expected)
        EXPECT_EQ(message->Get(key)->ToString(), text) << key;
    // A blob's text shows only its length and capacity, so its content is compared separately.
    EXPECT_EQ(msgtest::Hex(std::string(static_cast<const char*>(message->Get<Blob>(1)->GetData()), 3)),
              "00 01 fe");
    // Ties the size calculation to bytes that the C++ code did not produce.
    EXPECT_EQ(message->GetSerializedSize(), frame.size());

    // What we write, decoded by Python: the same items again.
    const std::string written = Written(*message);
    // Whole-byte equality is possible because the script sorts its items by key, which is also the
    // order of the map.
    EXPECT_EQ(written, frame);
    std::string hex;
    // The unsigned type matters: with a signed char, a byte such as 0xEE would be negative and the
    // shift below would give a negative index.
    for (const unsigned char c : written) {
        static const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const auto decoded = testsupport::RunPython(kPythonFrames, {"decode"}, hex);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    // Python prints keys and times in decimal: 201326593 is 0x0C000001, and 72623859790382856 is
    // 0x0102030405060708.
    EXPECT_EQ(
        decoded.out,
        "1|1|0001fe\n2|2|-5\n3|3|200\n4|4|-300\n5|5|60000\n6|6|-70000\n7|7|4000000000\n8|8|-5000000000000\n"
        "9|9|18446744073709551615\n10|10|1.5\n11|11|-0.25\n12|12|héllo\n13|13|wïde😀\n"
        "14|14|00112233-4455-6677-8899-aabbccddeeff\n15|15|true\n16|16|72623859790382856\n201326593|1|\n");
}

}  // namespace
