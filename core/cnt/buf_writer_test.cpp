/*
 * Checks the writer by comparing its bytes with hand-written arrays and with the output of
 * Python's struct module, and its array size after growth. The byte comparisons read through
 * GetBuffer, so they see the written bytes alone, while the growth and reuse tests look at the
 * larger array behind them. Later tests cover cases where bytes could land in the wrong place:
 * sources inside the writer's own array, a replaced array, and direct writes that are too long,
 * interrupted or never begun. Each test builds its own writers, so their order does not matter.
 */
#include "core/cnt/buf_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/exc/exc_base.h"
#include "core/text/number_text.h"
#include "tests/support/run_command.h"

namespace {

constexpr size_t kMiB = 1048576;

// Converts to unsigned char, because a plain char may be signed and 0xff would then not equal the
// expected 255.
std::vector<unsigned char> Written(const cnt::CBufWriter& writer) {
    auto buffer = writer.GetBuffer();
    return std::vector<unsigned char>(buffer->begin(), buffer->end());
}

// One row of the layout table: write runs on a fresh writer, and bytes is everything that writer
// must then hold.
struct LayoutCase {
    const char* name;
    std::function<void(cnt::CBufWriter&)> write;
    std::vector<unsigned char> bytes;
};

TEST(BufWriterTest, ValuesHaveTheirFixedLayout) {
    const std::vector<LayoutCase> cases = {
        {"bool true", [](auto& w) { w.WriteBool(true); }, {0x01}},
        {"bool false", [](auto& w) { w.WriteBool(false); }, {0x00}},
        {"int 1", [](auto& w) { w.WriteInt(1); }, {0x01, 0x00, 0x00, 0x00}},
        {"int -2", [](auto& w) { w.WriteInt(-2); }, {0xfe, 0xff, 0xff, 0xff}},
        {"unsigned as int",
         [](auto& w) { w.WriteInt(static_cast<int32_t>(0xdeadbeefu)); },
         {0xef, 0xbe, 0xad, 0xde}},
        {"int64 1", [](auto& w) { w.WriteInt64(1); }, {0x01, 0, 0, 0, 0, 0, 0, 0}},
        {"int64 -1", [](auto& w) { w.WriteInt64(-1); }, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"uint64", [](auto& w) { w.WriteUInt64(0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"string abc", [](auto& w) { w.WriteString("abc"); }, {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
        {"empty string", [](auto& w) { w.WriteString(""); }, {0x00, 0x00, 0x00, 0x00}},
        {"string with zero",
         [](auto& w) { w.WriteString(std::string("a\0b", 3)); },
         {3, 0, 0, 0, 'a', 0, 'b'}},
        {"binary", [](auto& w) { w.WriteBinary(2, "\x00\xff"); }, {0x02, 0x00, 0x00, 0x00, 0x00, 0xff}},
        {"empty binary", [](auto& w) { w.WriteBinary(0, nullptr); }, {0x00, 0x00, 0x00, 0x00}},
        {"raw bytes", [](auto& w) { w.Write("xy", 2); }, {'x', 'y'}},
        {"sequence",
         [](auto& w) {
             w.WriteBool(true);
             // Nothing is padded for alignment: after the one-byte boolean the string's length
             // field starts at offset 1 and the integer at offset 6.
             w.WriteString("a");
             w.WriteInt(7);
         },
         {0x01, 0x01, 0x00, 0x00, 0x00, 'a', 0x07, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        cnt::CBufWriter writer;
        c.write(writer);
        EXPECT_EQ(Written(writer), c.bytes) << c.name;
        EXPECT_EQ(writer.GetSize(), c.bytes.size()) << c.name;
    }
}

// The same sequence packed by Python's struct module, as an outside oracle of the layout.
TEST(BufWriterTest, LayoutAgreesWithPythonStruct) {
    cnt::CBufWriter writer;
    writer.WriteBool(true);
    writer.WriteInt(-123456);
    writer.WriteInt(static_cast<int32_t>(3000000000u));
    writer.WriteInt64(-5);
    writer.WriteUInt64(0xfedcba9876543210ull);
    writer.WriteString("h\xc3\xa9llo");
    writer.WriteString("");
    writer.WriteBinary(3, "\x00\x01\x02");
    auto buffer = writer.GetBuffer();
    // The "<" in the format selects little-endian without alignment padding, so the five numbers
    // take 1 + 4 + 4 + 8 + 8 = 25 bytes. The helper s builds the length prefix that WriteString
    // and WriteBinary put before their bytes.
    const auto result = testsupport::RunPython(
        "import struct\n"
        "def s(b): return struct.pack('<I', len(b)) + b\n"
        "out = struct.pack('<?iIqQ', True, -123456, 3000000000, -5, 0xfedcba9876543210)\n"
        "out += s('h\\u00e9llo'.encode()) + s(b'') + s(bytes([0, 1, 2]))\n"
        "print(out.hex(' '))\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The added line break matches the one Python's print ends with.
    EXPECT_EQ(BytesToHexText(buffer->size(), buffer->data()) + "\n", result.out);
}

TEST(BufWriterTest, GrowsInWholeMebibytes) {
    cnt::CBufWriter writer;
    // A default writer holds no array bytes at all; the first write brings the first mebibyte.
    EXPECT_EQ(writer.GetArray()->size(), 0u);
    writer.WriteBool(true);
    EXPECT_EQ(writer.GetSize(), 1u);
    EXPECT_EQ(writer.GetArray()->size(), kMiB);
    EXPECT_EQ(writer.GetBuffer()->size(), 1u);

    // One byte short of 2 MiB, because the boolean above already takes the first byte.
    const std::string block(2 * kMiB - 1, 'z');
    writer.Write(block.data(), block.size());  // exactly up to 2 MiB
    EXPECT_EQ(writer.GetSize(), 2 * kMiB);
    EXPECT_EQ(writer.GetArray()->size(), 2 * kMiB);
    // One byte past 2 MiB needs a third unit.
    writer.WriteBool(false);
    EXPECT_EQ(writer.GetArray()->size(), 3 * kMiB);

    cnt::CBufWriter presized(100);
    EXPECT_EQ(presized.GetArray()->size(), 100u);
    // Fills the presized array to its last byte, which must not make it grow.
    presized.Write(block.data(), 100);
    EXPECT_EQ(presized.GetArray()->size(), 100u);
    // The 101st byte rounds the whole array up to 1 MiB; the unit is not added on top of the 100
    // bytes.
    presized.WriteBool(true);
    EXPECT_EQ(presized.GetArray()->size(), kMiB);
}

TEST(BufWriterTest, ClearResetAppendAndClone) {
    cnt::CBufWriter writer;
    writer.WriteString("abc");
    writer.AddBuffer(cnt::MakeSharedArray(3));

    cnt::CBufWriter other;
    other.WriteInt(5);
    other.AddBuffer(cnt::MakeSharedArray(1));
    // Takes the 4 bytes of the integer behind the 7 of the string, 11 in all.
    writer.Append(other);
    EXPECT_EQ(Written(writer), (std::vector<unsigned char>{3, 0, 0, 0, 'a', 'b', 'c', 5, 0, 0, 0}));
    EXPECT_EQ(writer.GetBuffers().size(), 1u);  // other's attached buffers stay with other

    auto clone = writer.Clone();
    EXPECT_EQ(clone->GetSize(), writer.GetSize());
    EXPECT_EQ(*clone->GetArray(), *writer.GetArray());  // the whole array, also beyond the size
    EXPECT_NE(clone->GetArray(), writer.GetArray());
    EXPECT_EQ(clone->GetBuffers()[0], writer.GetBuffers()[0]);  // shared, not copied
    // A write to the clone must not show in the original, whose size stays 11.
    clone->WriteBool(true);
    EXPECT_EQ(writer.GetSize(), 11u);

    writer.Reset();
    EXPECT_EQ(writer.GetSize(), 0u);
    EXPECT_TRUE(writer.GetBuffers().empty());
    EXPECT_EQ(writer.GetArray()->size(), kMiB);
    // Index 4 is the first byte of the text, right behind the length field.
    EXPECT_EQ((*writer.GetArray())[4], 'a');  // the bytes stay

    writer.Clear();
    EXPECT_EQ(writer.GetSize(), 0u);
    EXPECT_EQ(writer.GetArray()->size(), 0u);
    // The emptied array keeps its memory, so filling it again up to this capacity needs no new
    // block.
    EXPECT_GE(writer.GetArray()->capacity(), kMiB);
}

TEST(BufWriterTest, AppendingItsOwnBytesSurvivesGrowth) {
    cnt::CBufWriter writer(8);
    writer.Write("abcdefgh", 8);  // fills the array exactly
    // 16 bytes are required and 8 are there, so the array grows while it is also the source; a
    // pointer taken before the growth would be stale.
    writer.Append(writer);        // the source moves when the array grows
    EXPECT_EQ(Written(writer), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'a', 'b',
                                                           'c', 'd', 'e', 'f', 'g', 'h'}));
    cnt::CBufWriter again(4);
    again.Write("wxyz", 4);
    // Here a length field goes in front of the copied bytes: the prefix lands at offset 4 and the
    // body at offset 8, both clear of the source at 0 to 3.
    again.WriteBinary(4, again.GetArray()->data());
    EXPECT_EQ(Written(again),
              (std::vector<unsigned char>{'w', 'x', 'y', 'z', 4, 0, 0, 0, 'w', 'x', 'y', 'z'}));
}

TEST(BufWriterTest, ReplaceBufferTakesOnlyALargerArray) {
    cnt::CBufWriter writer(16);
    // Writes 6 of the 16 bytes. The comparison in ReplaceBuffer is with the array's 16, not with
    // these 6.
    writer.WriteString("hi");
    auto original = writer.GetBufferPtr();

    EXPECT_FALSE(writer.ReplaceBuffer(cnt::MakeSharedArray(16)));  // same size
    EXPECT_FALSE(writer.ReplaceBuffer(cnt::MakeSharedArray(0)));
    EXPECT_FALSE(writer.ReplaceBuffer(nullptr));
    // After three refusals the writer must still hold the very same array, not an equal one.
    EXPECT_EQ(writer.GetBufferPtr(), original);

    auto larger = cnt::MakeSharedArray(32);
    EXPECT_TRUE(writer.ReplaceBuffer(larger));
    EXPECT_EQ(writer.GetBufferPtr(), larger);
    EXPECT_EQ(Written(writer), (std::vector<unsigned char>{2, 0, 0, 0, 'h', 'i'}));

    cnt::CBufWriter empty;
    EXPECT_FALSE(empty.ReplaceBuffer(cnt::MakeSharedArray(32)));  // its own array is empty
}

TEST(BufWriterTest, DirectWriteReservesItsRoomFirst) {
    cnt::CBufWriter writer;  // an empty array: the block must not land outside it
    writer.WriteBool(true);
    // Needs 1 + 4 + 3 MiB, so the array grows to 4 MiB before the pointer is handed out.
    char* block = writer.BeginDirectWrite(3 * kMiB);
    ASSERT_GE(writer.GetArray()->size(), 1 + 4 + 3 * kMiB);
    // Offset 5 is the boolean's byte plus the 4-byte length field, which stays unset until the
    // commit.
    EXPECT_EQ(block, writer.GetArray()->data() + 5);
    std::fill(block, block + 3 * kMiB, 'd');
    // Committing less than was reserved is allowed: 3 of the 3 MiB count, and the remaining bytes
    // become free room again.
    writer.CommitDirectWrite(3);
    EXPECT_EQ(writer.GetSize(), 1u + 4 + 3);
    EXPECT_EQ(Written(writer), (std::vector<unsigned char>{1, 3, 0, 0, 0, 'd', 'd', 'd'}));

    writer.CommitDirectWrite(3);  // nothing pending any more
    EXPECT_EQ(writer.GetSize(), 8u);
}

TEST(BufWriterTest, DirectWriteRefusesMoreThanItReserved) {
    cnt::CBufWriter writer;
    writer.CommitDirectWrite(4);  // without BeginDirectWrite
    EXPECT_EQ(writer.GetSize(), 0u);

    // A refused commit leaves the size at 0, so the reserved room is not taken into the written
    // bytes.
    writer.BeginDirectWrite(4);
    EXPECT_THROW(writer.CommitDirectWrite(5), exc::exc_base_t);
    EXPECT_EQ(writer.GetSize(), 0u);

    // A new block can be begun after the refusal, since the failed commit ended the earlier one.
    writer.BeginDirectWrite(4);
    writer.WriteBool(true);  // lands where the block was reserved
    EXPECT_THROW(writer.CommitDirectWrite(1), exc::exc_base_t);
    // The boolean written in between stays; only the block is lost.
    EXPECT_EQ(writer.GetSize(), 1u);
}

// Joins all calls into one byte sequence, so the test checks the order and content of the output
// but not how it was split into calls.
class CollectingSink : public cnt::IBufferSink {
public:
    void Write(const void* buffer, uint32_t size) override {
        const auto* p = static_cast<const unsigned char*>(buffer);
        bytes.insert(bytes.end(), p, p + size);
    }
    std::vector<unsigned char> bytes;
};

TEST(BufWriterTest, AttachedBuffersGoToTheSinkWithTheirLengths) {
    cnt::CBufWriter writer;
    writer.AddBuffer(cnt::MakeSharedArray("ab", 2));
    // An empty array still puts its length field into the output, so the number of entries can be
    // told from the bytes.
    writer.AddBuffer(cnt::MakeSharedArray(0));
    writer.AddBuffer(cnt::MakeSharedArray("c", 1));
    CollectingSink sink;
    writer.WriteBuffers(sink);
    EXPECT_EQ(sink.bytes, (std::vector<unsigned char>{2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 1, 0, 0, 0, 'c'}));
    EXPECT_EQ(writer.GetSize(), 0u);  // nothing went into the main buffer
}

}  // namespace
