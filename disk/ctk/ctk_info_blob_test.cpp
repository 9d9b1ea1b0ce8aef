/*
 * Checks the blob format from both sides. A Python reader and writer, built on the documented
 * layout, stand against the C++ serializer, so an error made alike in its writing and reading
 * halves would still show. Further tests cover round trips, partial and overlong moves, logged
 * sizes, damaged blobs, refused cursors and the varint limits. The helpers carry blobs as strings,
 * and areas are compared as text in the form {block,type,endBlock}, with s and w for skip and
 * swap-filter counts.
 */
#include "disk/ctk/ctk_info_blob.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "core/util/hex_text.h"
#include "disk/ctk/multi_tracker_cursor.h"
#include "disk/ctk/testing/cursor_fakes.h"
#include "disk/ctk/tracker_cursors.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/python_oracle.h"
#include "tests/support/run_command.h"

namespace {

using io::ctk::CCtkInfoBlobSerializer;
using io::ctk::ctk_tracker_cursor_t;
using io::ctk::SCtkArea;
using io::ctk::SCtkMoveResult;
using testsupport::FailureOf;
using step_t = ctktest::ScriptedCursor::step_t;
using blob_dev_t = io::mem_dev_tt<cnt::byte_array_t>;

constexpr uint64_t kBlobBlock = 4096;

// Reads a blob from standard input by the documented layout and prints the description, the block
// size, the sparse flag and the stream size, the area stream in hex, and the areas it describes.
const char* const kBlobReader = R"(
import struct, sys, zlib
b = sys.stdin.buffer.read()
assert b[:8] == b'ctkblb75', b[:8]
n, = struct.unpack_from('<I', b, 8)
desc = b[12:12 + n].decode()
c, u, bs, sp = struct.unpack_from('<QQII', b, 12 + n)
body = b[36 + n:]
assert len(body) == c, (len(body), c)
s = zlib.decompress(body)
assert len(s) == u, (len(s), u)
def varint(i):
    v, shift = 0, 0
    while True:
        x = s[i]; i += 1
        v |= (x & 0x7f) << shift; shift += 7
        if not x & 0x80:
            return v, i
areas, i, block = [], 0, 0
while i < len(s):
    f = s[i]; i += 1
    if f & 1:
        t, n = 1, 1
    else:
        n, i = varint(i)
        t = 2 if f & 2 else 3
    sw = sk = 0
    if f & 4: sw, i = varint(i)
    if f & 8: sk, i = varint(i)
    areas.append('{%d,%d,%d}' % (block, t, block + n) + ('s%d' % sk if sk else '') + ('w%d' % sw if sw else ''))
    block += n
print(desc)
print(bs, sp, u)
print(s.hex())
print(' '.join(areas))
)";

// Builds a blob from the arguments (description, block size, sparse flag, then one record per
// argument as "type,length,skip,swap") and prints it in hex.
const char* const kBlobWriter = R"(
import struct, sys, zlib
desc, bs, sp = sys.argv[1].encode(), int(sys.argv[2]), int(sys.argv[3])
def varint(v):
    out = bytearray()
    while True:
        x = v & 0x7f; v >>= 7
        out.append(x | (0x80 if v else 0))
        if not v:
            return bytes(out)
s = bytearray()
for rec in sys.argv[4:]:
    t, n, sk, sw = map(int, rec.split(','))
    f = {1: 1, 2: 2, 3: 0}[t] | (4 if sw else 0) | (8 if sk else 0)
    s.append(f)
    if t != 1: s += varint(n)
    if sw: s += varint(sw)
    if sk: s += varint(sk)
z = zlib.compress(bytes(s), 9)
blob = b'ctkblb75' + struct.pack('<I', len(desc)) + desc + struct.pack('<QQII', len(z), len(s), bs, sp) + z
print(blob.hex())
)";

// Runs the serializer into a memory device and copies the bytes out, so tests can cut and patch
// the blob as a string.
std::string Serialize(const ctk_tracker_cursor_t::ptr_t& cursor) {
    const auto device = boost::make_shared<blob_dev_t>();
    CCtkInfoBlobSerializer(cursor).Serialize(device);
    const auto buffer = device->GetBuffer();
    return std::string(buffer->begin(), buffer->end());
}

ctk_tracker_cursor_t::ptr_t Deserialize(const std::string& blob) {
    return CCtkInfoBlobSerializer::Deserialize(
        boost::make_shared<blob_dev_t>(cnt::MakeSharedArray(blob.data(), blob.size())));
}

std::vector<std::string> ReadWithPython(const std::string& blob) {
    const auto result = testsupport::RunPython(kBlobReader, {}, blob);
    EXPECT_EQ(0, result.exitCode) << result.err;
    auto lines = testsupport::SplitLines(result.out);
    // The reader prints four lines, of which the last two are empty for an empty stream. Fixing
    // the count at four keeps the comparison with the expected vectors independent of how trailing
    // empty lines are split.
    lines.resize(4);
    return lines;
}

// The blob crosses the process boundary as hex text and is turned back into bytes here, two digits
// at a time.
std::string BuildWithPython(const std::vector<std::string>& args) {
    const auto result = testsupport::RunPython(kBlobWriter, args);
    EXPECT_EQ(0, result.exitCode) << result.err;
    const auto lines = testsupport::SplitLines(result.out);
    // The exit code check above only records a failure and goes on, so lines[0] needs this guard
    // when the script printed nothing.
    if (lines.empty()) return {};
    std::string blob;
    for (size_t i = 0; i + 1 < lines[0].size(); i += 2)
        blob.push_back(static_cast<char>(util::FromHex2(std::string_view(lines[0]).substr(i, 2))));
    return blob;
}

// The walk with the counts each move returns, in the python reader's notation.
std::string WalkWithCounts(ctk_tracker_cursor_t& cursor) {
    std::string text;
    while (!cursor.IsEof()) {
        SCtkArea area;
        cursor.GetCurrentArea(area);
        // A new result for each move, because the replayed cursor adds to what it is given; a
        // shared one would show running totals instead of each area's own counts.
        SCtkMoveResult moved;
        cursor.MoveTo(area.endBlock, moved);
        if (!text.empty()) text += " ";
        text += "{" + std::to_string(area.block) + "," + std::to_string(area.type) + "," +
                std::to_string(area.endBlock) + "}";
        if (moved.skipCount != 0) text += "s" + std::to_string(moved.skipCount);
        if (moved.swapFilterCount != 0) text += "w" + std::to_string(moved.swapFilterCount);
    }
    return text;
}

// The Part's example: unchanged 2, changed, unchanged 1, sparse 1, sparse 1.
ctk_tracker_cursor_t::ptr_t ExampleCursor() {
    // A step gives the type and the end block; the start is the end of the step before. So {3, 2},
    // {1, 3} walks as {0,3,2} {2,1,3}. The two sparse steps at the end touch and must still stay
    // two records.
    return boost::make_shared<ctktest::ScriptedCursor>(
        std::vector<step_t>{{3, 2}, {1, 3}, {3, 4}, {2, 5}, {2, 6}}, kBlobBlock, false, "example");
}

// The length is passed apart from the text so that a test can state one the text does not have.
std::string BlobHeader(uint32_t descriptionLength, const std::string& description) {
    std::string blob = "ctkblb75";
    blob.append(reinterpret_cast<const char*>(&descriptionLength), 4);
    return blob + description;
}

// Takes the first bytes of the value as they lie in memory, which is the blob's order on a
// little-endian host. Fewer than 8 bytes cut the value: Le(9, 4) is the first half of a 64-bit 9.
std::string Le(uint64_t value, size_t bytes) {
    return std::string(reinterpret_cast<const char*>(&value), bytes);
}

// The expected lines are the description; the block size, sparse flag and stream size; the stream
// in hex; and the areas. In the first case 0002 is unchanged for 2 blocks, 01 a changed block,
// 0001 unchanged for 1, and each 0201 sparse for 1: nine bytes in all.
TEST(CtkInfoBlobTest, PythonReadsOurBlob) {
    struct Case {
        const char* name;
        std::function<ctk_tracker_cursor_t::ptr_t()> cursor;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"the example",
         ExampleCursor,
         {"example", "4096 0 9", "000201000102010201", "{0,3,2} {2,1,3} {3,3,4} {4,2,5} {5,2,6}"}},
        {"a 300-block run of a sparse tracker",
         [] {
             // The tracker reports no block and is sparse, so the whole disk of 300 * 512 bytes is
             // one sparse area of 300 blocks: flags 02, then 300 as ac 02.
             return boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(ctktest::Tracker({}, true), 512,
                                                                              300 * 512);
         },
         {"list", "512 1 3", "02ac02", "{0,2,300}"}},
        {"a cursor at EOF",
         [] {
             // A disk size of 0 puts EOF at block 0. The area stream is empty, but the reader
             // still has to find a valid zlib stream to decompress.
             return boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(ctktest::Tracker({}),
                                                                              kBlobBlock, 0);
         },
         {"list", "4096 0 0", "", ""}},
        {"counts of the moves",
         [] {
             // The third member of a step holds the skip and swap-filter counts. 080505 is
             // unchanged, 5 blocks, skip 5. The changed step's 9 and 9 leave no trace beyond 01.
             // 0601c801 is sparse, 1 block, swap 200. 0c010301 has both flags and shows swap 3
             // stored before skip 1.
             return boost::make_shared<ctktest::ScriptedCursor>(
                 std::vector<step_t>{{3, 5, {5, 0}}, {1, 6, {9, 9}}, {2, 7, {0, 200}}, {3, 8, {1, 3}}},
                 kBlobBlock, true, "counted");
         },
         {"counted", "4096 1 12", "080505010601c8010c010301", "{0,3,5}s5 {5,1,6} {6,2,7}w200 {7,3,8}s1w3"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ReadWithPython(Serialize(c.cursor()))) << c.name;
}

// Block numbers are not stored but summed from the lengths: 2, 1, 300, 1 and 2 blocks end at 2, 3,
// 303, 304 and 306. The arguments give skip before swap, while the stream holds them the other way
// round.
TEST(CtkInfoBlobTest, ReplaysWhatPythonBuilt) {
    const auto cursor = Deserialize(BuildWithPython(
        {"from python", "65536", "1", "3,2,2,0", "1,1,0,0", "2,300,0,0", "3,1,0,4", "2,2,7,8"}));
    EXPECT_EQ("from python, deserialized", cursor->ToString());
    EXPECT_EQ(65536u, cursor->GetBlockSize());
    EXPECT_TRUE(cursor->IsSparse());
    EXPECT_EQ("{0,3,2}s2 {2,1,3} {3,2,303} {303,3,304}w4 {304,2,306}s7w8", WalkWithCounts(*cursor));
}

// The replayed cursor's ToString becomes the stored description of the second blob, so the mark is
// added once per round while the areas stay the same.
TEST(CtkInfoBlobTest, RoundTripKeepsAreasAndAddsTheMarkAgain) {
    const auto once = Deserialize(Serialize(ExampleCursor()));
    const auto twice = Deserialize(Serialize(once));
    EXPECT_EQ("example, deserialized, deserialized", twice->ToString());
    EXPECT_EQ("{0,3,2} {2,1,3} {3,3,4} {4,2,5} {5,2,6}", ctktest::Walk(*twice));
}

TEST(CtkInfoBlobTest, ReplayedMoves) {
    const std::string blob = Serialize(boost::make_shared<ctktest::ScriptedCursor>(
        std::vector<step_t>{{3, 2, {2, 0}}, {1, 3}, {2, 10, {0, 5}}}, kBlobBlock, false, "moves"));

    const auto cursor = Deserialize(blob);
    SCtkMoveResult moved;
    cursor->MoveTo(1, moved);  // inside the first area: nothing passed
    EXPECT_EQ(SCtkMoveResult{}, moved);
    SCtkArea area;
    cursor->GetCurrentArea(area);
    EXPECT_EQ((SCtkArea{1, 3, 2}), area);
    // The refusal comes before the cursor changes anything, so the moves below go on from block 1.
    EXPECT_EQ("Unable to move CTK tracker backwards.", FailureOf([&] { cursor->MoveTo(0, moved); }));
    // Preset to 1 and 1 to show that the move adds to the result: skip 1 + 2 = 3 and swap 1 + 5 =
    // 6. The 2 belongs to the first area, which the move to block 1 had not yet left.
    moved = SCtkMoveResult{1, 1};
    cursor->MoveTo(50, moved);  // past the last area: every record is consumed and counted
    EXPECT_EQ((SCtkMoveResult{3, 6}), moved);
    EXPECT_TRUE(cursor->IsEof());
    EXPECT_EQ("Unable to get current tracker position: EOF reached.",
              FailureOf([&] { cursor->GetCurrentArea(area); }));

    const auto empty = Deserialize(Serialize(
        boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(ctktest::Tracker({}), kBlobBlock, 0)));
    EXPECT_TRUE(empty->IsEof());
}

TEST(CtkInfoBlobTest, LogsTheSizes) {
    logging::log_capture_t log;
    Deserialize(Serialize(ExampleCursor()));
    EXPECT_EQ(1u, iotest::LinesWith(log, "Serialized tracker data size (compressed): [").size());
    // The exact figure is checked only for the uncompressed stream, whose nine bytes follow from
    // the format; the compressed size depends on the deflate implementation.
    EXPECT_EQ(1u, iotest::LinesWith(log, "Deserialized tracker data size: [9].").size());
}

TEST(CtkInfoBlobTest, RefusedBlobs) {
    const std::string good = Serialize(ExampleCursor());
    const std::string header = BlobHeader(7, "example");
    // The length is given because the stream starts with a zero byte, at which a plain C string
    // would end.
    const std::string stream = std::string("\x00\x02\x01\x00\x01\x02\x01\x02\x01", 9);
    // 24 bytes lie between the description and the stream: two 8-byte sizes, the 4-byte block size
    // and the 4-byte sparse flag.
    const std::string packed = good.substr(header.size() + 24);  // the zlib stream
    // Builds a blob whose stated sizes need not match its body, so a case can falsify one field
    // and keep the rest valid.
    const auto withSizes = [&](uint64_t c, uint64_t u, uint32_t blockSize, const std::string& body) {
        return header + Le(c, 8) + Le(u, 8) + Le(blockSize, 4) + Le(0, 4) + body;
    };
    struct Case {
        const char* name;
        std::string blob;
        std::string expected;
    };
    // The true stream size is 9, so a stated 8 is too small and 2^40 too large; both must fail. A
    // compressed size of 2^40 must end in a short read that names the bytes really present, and a
    // description length near 2^32 likewise.
    const std::vector<Case> cases = {
        {"wrong magic", "ctkblb76" + good.substr(8), "CTK information blob version is not supported."},
        {"shorter than the magic", "ctkb",
         "Failed to retrieve value from the binary stream: received less bytes (4) than expected (8)."},
        {"description longer than the device", BlobHeader(0xFFFFFFF0, "abc"),
         "Failed to retrieve string from the IO device: received less bytes (3) than expected (4294967280)."},
        {"sizes cut short", header + Le(5, 8) + Le(9, 4),
         "Failed to retrieve value from the binary stream: received less bytes (4) than expected (8)."},
        {"compressed size beyond the device", withSizes(uint64_t{1} << 40, 9, 4096, packed),
         "Failed to retrieve value from the binary stream: received less bytes (" +
             std::to_string(packed.size()) + ") than expected (1099511627776)."},
        {"stream longer than stated", withSizes(packed.size(), 8, 4096, packed),
         "Failed to decompress CTK information blob."},
        {"stream shorter than stated", withSizes(packed.size(), uint64_t{1} << 40, 4096, packed),
         "Failed to decompress CTK information blob."},
        {"not a zlib stream", withSizes(stream.size(), 9, 4096, stream), "Zlib decompression error: '-3'."},
        {"block size 0", withSizes(packed.size(), 9, 0, packed),
         "Invalid block size of the CTK tracker cursor: [0]."},
    };
    // Only the beginning of each failure text is compared, so text that follows the expected part
    // does not matter.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, FailureOf([&] { Deserialize(c.blob); }).substr(0, c.expected.size())) << c.name;
    // The counter-check: the same builder with the true sizes and a valid block size yields a
    // readable blob, so the refusals above come from the altered fields.
    EXPECT_EQ("{0,3,2} {2,1,3} {3,3,4} {4,2,5} {5,2,6}",
              ctktest::Walk(*Deserialize(withSizes(packed.size(), 9, 4096, packed))));
}

// Covers a cursor reporting type 4, which the format has no code for, and a block size of 2^32,
// one more than a 32-bit field holds. The second cursor has no steps, so its walk succeeds and the
// failure comes from writing the header.
TEST(CtkInfoBlobTest, RefusedWalks) {
    EXPECT_EQ("Unexpected area type.", FailureOf([] {
                  Serialize(boost::make_shared<ctktest::ScriptedCursor>(std::vector<step_t>{{4, 1}}));
              }));
    const std::string castFailure = "Unable to cast value from [m] to [j]. Value: [4294967296]";
    EXPECT_EQ(castFailure, FailureOf([] {
                               Serialize(boost::make_shared<ctktest::ScriptedCursor>(std::vector<step_t>{},
                                                                                     uint64_t{1} << 32));
                           }).substr(0, castFailure.size()));
}

// The values sit at the edges: 127 is the largest in one byte, 128 the smallest in two, and 2^56 -
// 1 fills all eight. The stream and the device share one position, hence the seek back to 0 before
// reading.
TEST(CtkInfoBlobTest, Varints) {
    struct Case {
        uint64_t value;
        std::string hex;
    };
    const std::vector<Case> cases = {
        {0, "00"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {(uint64_t{1} << 56) - 1, "ffffffffffffff7f"}};
    for (const Case& c : cases) {
        const auto device = boost::make_shared<blob_dev_t>();
        io::binary_stream_tt stream(device);
        io::ctk::ctk_blob_detail::WriteVarint(stream, c.value);
        const auto buffer = device->GetBuffer();
        EXPECT_EQ(c.hex, util::ToHexString(buffer->data(), buffer->size())) << c.value;
        device->Seek(0);
        EXPECT_EQ(c.value, io::ctk::ctk_blob_detail::ReadVarint(stream)) << c.value;
    }
    const auto device = boost::make_shared<blob_dev_t>();
    io::binary_stream_tt stream(device);
    // The refusal comes before any byte is written, so the device is still empty when the
    // malformed value is put on it next.
    EXPECT_EQ("Value is too large.",
              FailureOf([&] { io::ctk::ctk_blob_detail::WriteVarint(stream, uint64_t{1} << 56); }));
    // Eight bytes that each announce another one: the reader takes its limit of eight without
    // finding an end.
    const std::string tooLong(8, '\x80');
    device->Write(tooLong.data(), tooLong.size());
    device->Seek(0);
    EXPECT_EQ("Encoded value is too large.",
              FailureOf([&] { io::ctk::ctk_blob_detail::ReadVarint(stream); }));
    // The failed read above consumed all eight bytes, so this one starts at the end of the device
    // and gets 0 of the 1 byte it asks for.
    EXPECT_EQ("Failed to retrieve value from the binary stream: received less bytes (0) than expected (1).",
              FailureOf([&] { io::ctk::ctk_blob_detail::ReadVarint(stream); }));
}

}  // namespace
