/*
 * Checks the identifier's text, blob, stream, device and raw forms, and then its equality and
 * ordering. Python serves as an independent reader for the text and binary forms, so an error
 * shared by the writer and the reader here would still show. Failure cases compare whole messages,
 * which makes the exact wording part of the tested behaviour. Memory streams supply truncated
 * input, and a device with a transfer limit supplies short calls.
 */
#include "crypto/key_set_id.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/format/format_message.h"
#include "io/devices/mem_stream.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/limited_memory_stream.h"
#include "tests/support/python_oracle.h"

namespace {

using crypto::CKeySetId;
using crypto::key_set_id_ptr;
using crypto::SRawKeySetId;
using stream_t = io::mem_stream_tt<cnt::byte_array_t>;

// Bytes not given stay zero, so Raw({0x01, 0x00}) is 01 followed by fifteen zeros. The list must
// not exceed 16 entries, because the copy has no bound of its own.
SRawKeySetId Raw(std::initializer_list<uint8_t> bytes) {
    SRawKeySetId raw;
    std::copy(bytes.begin(), bytes.end(), raw.bytes.begin());
    return raw;
}

// Values wrap at 8 bits: Sequence(0xf0, 0x07) runs f0, f7, fe, 05. A step of 0 fills the whole
// identifier with one value.
SRawKeySetId Sequence(uint8_t first, uint8_t step) {
    SRawKeySetId raw;
    for (size_t i = 0; i < raw.bytes.size(); ++i)
        raw.bytes[i] = static_cast<uint8_t>(first + i * step);
    return raw;
}

TEST(KeySetId, TextFormsAgreeWithPython) {
    // The samples cover all zeros, where leading zeros must not be dropped, and bytes with the
    // high bit set, which a signed conversion would spoil.
    const std::vector<SRawKeySetId> ids = {SRawKeySetId{}, Sequence(0x00, 0x11), Sequence(0xf0, 0x07),
                                           Sequence(0x80, 0x9b)};
    // One identifier per line, so output line i belongs to ids[i].
    std::string input;
    for (const SRawKeySetId& raw : ids)
        input += CKeySetId::ToString(raw) + "\n";
    // The oracle parses our text with bytes.fromhex and prints it back with bytes.hex.
    const auto lines = testsupport::PythonOracle(
        "import sys\n"
        "for line in sys.stdin.read().split():\n"
        "    b = bytes.fromhex(line)\n"
        "    print('%d|%s' % (len(b), b.hex()))\n",
        input, ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string text = CKeySetId::ToString(ids[i]);
        EXPECT_EQ(lines[i], "16|" + text);
        EXPECT_EQ(CKeySetId::FromString(text).bytes, ids[i].bytes);
    }
    EXPECT_EQ(CKeySetId::ToString(SRawKeySetId{}), std::string(32, '0'));
    EXPECT_EQ(CKeySetId(Sequence(0, 0x11)).ToString(), "00112233445566778899aabbccddeeff");
    // Upper-case digits are accepted on input, but the text form comes back in lower case.
    EXPECT_EQ(CKeySetId::ToString(CKeySetId::FromString("00112233445566778899AABBCCDDEEFF")),
              "00112233445566778899aabbccddeeff");
}

TEST(KeySetId, FromStringConvertsEachPairAsStrtoulDoes) {
    struct case_t {
        std::string text;
        std::string result;  // the text form, or the failure
    };
    // Thirty zeros fill bytes 1 to 15, so only the first pair differs between the cases that use
    // the tail.
    const std::string tail(30, '0');
    // Locations count characters, not bytes. In "0011-" the pairs at 0 and 2 convert, and the one
    // at 4 fails because only one character is left.
    const case_t cases[] = {
        {" f" + tail, "0f" + tail},  // a blank before one digit
        {"+f" + tail, "0f" + tail},  // a plus sign
        {"-1" + tail, "ff" + tail},  // minus one, cut to 8 bits
        {"00112233445566778899aabbccddeeff0123456789",
         "00112233445566778899aabbccddeeff"},  // 40: the rest unread
        {"zz" + tail, "Cannot decode keyset id from string 'zz" + tail + "' at location 0."},
        {"0z" + tail, "Cannot decode keyset id from string '0z" + tail + "' at location 0."},
        {std::string(31, 'a'),
         "Cannot decode keyset id from string '" + std::string(31, 'a') + "' at location 30."},
        {std::string(30, 'a'),
         "Cannot decode keyset id from string '" + std::string(30, 'a') + "' at location 30."},
        {"", "Cannot decode keyset id from string '' at location 0."},
        {"0011-", "Cannot decode keyset id from string '0011-' at location 4."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        std::string result;
        // Result and failure text land in the same string, so a case that throws unexpectedly
        // shows its message in the comparison.
        try {
            result = CKeySetId::ToString(CKeySetId::FromString(c.text));
        } catch (const std::exception& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.result);
    }
}

TEST(KeySetId, BlobsAndBytesMustHoldSixteenBytes) {
    // An empty pointer stays empty; it becomes neither a null identifier nor an error.
    EXPECT_FALSE(CKeySetId::FromBlob(cnt::byte_array_ptr()));
    const SRawKeySetId raw = Sequence(1, 3);
    const cnt::byte_array_ptr blob = CKeySetId::ToBlob(CKeySetId(raw));
    ASSERT_EQ(blob->size(), 16u);
    EXPECT_EQ(CKeySetId::FromBlob(blob)->GetRaw().bytes, raw.bytes);
    EXPECT_EQ(CKeySetId::FromBytes(*blob)->GetRaw().bytes, raw.bytes);
    // One byte too few here and one too many below. The expected texts differ in the blank after
    // the parenthesis, which tells the FromBlob check from the FromBytes one.
    EXPECT_EQ(testsupport::FailureOf([] { CKeySetId::FromBlob(cnt::MakeSharedArray(15)); }),
              "Cannot initialize keyset id by blob: unexpected length of the blob '15' ( expected: '16').");
    EXPECT_EQ(testsupport::FailureOf([] { CKeySetId::FromBytes(std::vector<char>(17)); }),
              "Cannot initialize keyset id by blob: unexpected length of the blob '17' (expected: '16').");
}

TEST(KeySetId, TheBinaryFormIsTheLengthAndTheBytes) {
    stream_t stream;
    CKeySetId(Sequence(0, 0x11)).Serialize(stream);
    const auto bytes = stream.GetBuffer();
    ASSERT_EQ(bytes->size(), CKeySetId::GetSerializedSize());
    // The '<I' format reads the prefix as little-endian whatever the host. The total length is
    // printed too, so stray bytes after the identifier would be noticed: 4 + 16 = 20.
    const auto lines = testsupport::PythonOracle(
        "import struct, sys\n"
        "d = sys.stdin.buffer.read()\n"
        "(n,) = struct.unpack_from('<I', d, 0)\n"
        "print('%d|%s|%d' % (n, d[4:4 + n].hex(), len(d)))\n",
        std::string(bytes->begin(), bytes->end()), 1);
    EXPECT_EQ(lines[0], "16|00112233445566778899aabbccddeeff|20");

    stream_t reader(bytes);
    EXPECT_EQ(CKeySetId::Deserialize(reader)->ToString(), "00112233445566778899aabbccddeeff");
}

TEST(KeySetId, BadBinaryFormsFailWithTheirTexts) {
    struct case_t {
        std::string bytes;
        std::string failure;
    };
    // The explicit sizes are needed because the literals contain zero bytes, at which a plain
    // string constructor would stop. The second case has no payload at all, yet fails on its
    // length, which shows that the length is judged first.
    const case_t cases[] = {
        {std::string("\x14\x00\x00\x00", 4) + std::string(16, 'k'),
         "Serialized size of the SRawKeySetId is unexpected (20). Expected size: '16'."},
        {std::string("\xff\xff\xff\xff", 4),
         "Serialized size of the SRawKeySetId is unexpected (-1). Expected size: '16'."},
        {std::string("\x10\x00", 2),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
        // The identifier bytes are read whole: a short stream is no identifier of zeros.
        {std::string("\x10\x00\x00\x00", 4) + "abc",
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (16)."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.failure);
        stream_t stream(cnt::MakeSharedArray(c.bytes.data(), c.bytes.size()));
        // The original failure comes first and the line added by Deserialize follows it.
        EXPECT_EQ(testsupport::FailureLines([&] { CKeySetId::Deserialize(stream); }, "Failed to deserialize"),
                  c.failure + "\nFailed to deserialize keyset.");
    }
}

// One-way devices, as a data block hands them over: each call moves at most `limit` bytes.
struct one_way_device_t : io::IReadOnlyDev, io::IWriteOnlyDev {
    // Both directions share this memory, so bytes written through the device can be read back from
    // the same object.
    testsupport::LimitedMemoryStream memory;
    size_t Read(void* buf, size_t size) override { return memory.Read(buf, size); }
    size_t Write(const void* buf, size_t size) override { return memory.Write(buf, size); }
};

TEST(KeySetId, DeviceFormsAreTheBinaryForm) {
    one_way_device_t device;
    // Larger than either transfer, 4 or 16 bytes, so the limit cuts nothing here.
    device.memory.limit = 64;
    CKeySetId::WriteToDevice(&device, Sequence(0, 0x11));
    stream_t stream;
    CKeySetId(Sequence(0, 0x11)).Serialize(stream);
    const auto expected = stream.GetBuffer();
    EXPECT_EQ(device.memory.bytes, std::vector<unsigned char>(expected->begin(), expected->end()));

    SRawKeySetId raw;
    CKeySetId::ReadFromDevice(&device, raw);
    EXPECT_EQ(CKeySetId::ToString(raw), "00112233445566778899aabbccddeeff");
}

// A device that moves fewer bytes than a field fails as the stream forms do, and the caller's value
// keeps what it held.
TEST(KeySetId, ShortDevicesFailAndLeaveTheValue) {
    one_way_device_t writer;
    // Two bytes cannot hold the 4-byte length, so the write fails on its first field. The short
    // call is reported and not continued with a second one.
    writer.memory.limit = 2;
    EXPECT_EQ(testsupport::FailureOf([&] { CKeySetId::WriteToDevice(&writer, Sequence(1, 1)); }),
              "Failed to write value to the binary stream: written less bytes (2) than expected (4).");

    struct case_t {
        std::string bytes;
        size_t limit;
        std::string failure;
    };
    const std::string length("\x10\x00\x00\x00", 4);
    // A limit of 3 cuts the length itself; a limit of 8 lets the length through and cuts the
    // identifier. With 64 the device cuts nothing, so the data decides: three payload bytes, then
    // a wrong length.
    const case_t cases[] = {
        {length + std::string(16, 'k'), 3,
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4)."},
        {length + std::string(16, 'k'), 8,
         "Failed to retrieve value from the binary stream: received less bytes (8) than expected (16)."},
        {length + "abc", 64,
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (16)."},
        {std::string("\x14\x00\x00\x00", 4) + std::string(16, 'k'), 64,
         "Serialized size of the SRawKeySetId is unexpected (20). Expected size: '16'."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.failure);
        one_way_device_t reader;
        reader.memory.bytes.assign(c.bytes.begin(), c.bytes.end());
        reader.memory.limit = c.limit;
        // A filler that is not zero, so a value that was reset can be told from one that was left
        // alone.
        SRawKeySetId raw = Sequence(9, 0);
        EXPECT_EQ(testsupport::FailureLines([&] { CKeySetId::ReadFromDevice(&reader, raw); },
                                            "Failed to deserialize"),
                  c.failure + "\nFailed to deserialize keyset.");
        EXPECT_EQ(raw.bytes, Sequence(9, 0).bytes);
    }
}

TEST(KeySetId, SharedEqualityTakesEmptyAndNullAsAlike) {
    const key_set_id_ptr empty;
    const key_set_id_ptr null = CKeySetId::CreateNull();
    const key_set_id_ptr one = CKeySetId::Create(Sequence(1, 0));
    // A separate object with the same bytes, so equality by address would fail the case that pairs
    // it with the first.
    const key_set_id_ptr oneAgain = CKeySetId::Create(Sequence(1, 0));
    const key_set_id_ptr two = CKeySetId::Create(Sequence(2, 0));
    struct case_t {
        key_set_id_ptr a;
        key_set_id_ptr b;
        bool equal;
    };
    const case_t cases[] = {
        {empty, empty, true}, {empty, null, true},   {null, null, true}, {empty, one, false},
        {null, one, false},   {one, oneAgain, true}, {one, two, false},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(CKeySetId::IsEqual(c.a, c.b), c.equal);
        EXPECT_EQ(CKeySetId::IsEqual(c.b, c.a), c.equal);
        // The mixed overload takes a reference on the left, so an empty left side is replaced by
        // the null constant and must give the same answer.
        EXPECT_EQ(CKeySetId::IsEqual(c.a ? *c.a : CKeySetId::GetNull(), c.b), c.equal);
    }
    EXPECT_TRUE(CKeySetId::IsNull(empty));
    EXPECT_TRUE(CKeySetId::IsNull(null));
    EXPECT_FALSE(CKeySetId::IsNull(one));
    EXPECT_EQ(CKeySetId::RawOrNull(empty).bytes, CKeySetId::GetNull().GetRaw().bytes);
}

TEST(KeySetId, OrderIsByUnsignedBytesAndEmptyPointersComeFirst) {
    // The first byte decides: 00 ff sorts before 01 00, although comparing from the last byte
    // would reverse them.
    const CKeySetId low(Raw({0x00, 0xff}));
    const CKeySetId high(Raw({0x01, 0x00}));
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    // As signed bytes 0x80 would be negative and come first.
    EXPECT_TRUE(CKeySetId(Raw({0x7f})) < CKeySetId(Raw({0x80})));

    // The empty pointer and the null identifier must both survive as separate keys, although
    // IsEqual calls them alike; a comparator that merged them would leave three entries.
    std::set<key_set_id_ptr, crypto::KeySetIdPtrLess> ordered = {CKeySetId::Create(high.GetRaw()),
                                                                 key_set_id_ptr(), CKeySetId::CreateNull(),
                                                                 CKeySetId::Create(low.GetRaw())};
    std::vector<std::string> texts;
    for (const key_set_id_ptr& id : ordered)
        texts.push_back(id ? id->ToString().substr(0, 4) : "empty");
    EXPECT_EQ(texts, (std::vector<std::string>{"empty", "0000", "00ff", "0100"}));
}

TEST(KeySetId, RawFormsAreTheSixteenBytesAlone) {
    stream_t stream;
    // Sixteen and not twenty: this form has no length prefix.
    EXPECT_EQ(CKeySetId::WriteRaw(Sequence(5, 1), stream), 16u);
    EXPECT_EQ(stream.GetBuffer()->size(), 16u);
    stream_t reader(stream.GetBuffer());
    EXPECT_EQ(CKeySetId::ReadRaw(reader).bytes, Sequence(5, 1).bytes);
}

}  // namespace
