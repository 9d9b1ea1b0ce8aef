/*
 * Tests the extent operations, the list that merges on insertion, and the vector with its stored
 * form. Extents are compared as text of the form offset+length, which shows order and merging at
 * once. Output vectors are often filled beforehand, to tell replacing from appending. The binary
 * form is checked against Python's struct module, so that a mistake shared by Write and Read
 * cannot hide.
 */
#include "disk/ctk/extents.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/cnt/array.h"
#include "io/devices/mem_dev.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"

namespace {

using disklib::CExtentList;
using disklib::CExtentVector;
using disklib::SBlockRange;
using disklib::SExtent;
using extent_dev_t = io::mem_dev_tt<cnt::byte_array_t>;

std::string Text(const std::vector<SExtent>& extents) {
    std::string text;
    for (const SExtent& e : extents)
        text += (text.empty() ? "" : " ") + std::to_string(e.offset) + "+" + std::to_string(e.length);
    return text;
}

std::string ListAfter(const std::vector<std::pair<uint64_t, uint64_t>>& added) {
    CExtentList list;
    for (const auto& [offset, length] : added)
        list.Add(offset, length);
    // The extent put in beforehand must vanish, since ToVector replaces the content.
    std::vector<SExtent> out{{7, 7}};
    list.ToVector(out);
    return Text(out);
}

TEST(ExtentListTest, Add) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> added;
        std::string expected;
    };
    // The cases cover each way through Add: appending past the end, growing the last extent, and
    // the walk for an offset before the last one. In the touching case 10+10 meets 0+10 by its
    // start and 20+10 by its end, so three extents become 0+30.
    const std::vector<Case> cases = {
        {"nothing: ToVector clears what the vector held", {}, ""},
        {"touching extents merge", {{0, 1048576}, {1048576, 1048576}}, "0+2097152"},
        {"merge into the first of two", {{0, 10}, {100, 10}, {5, 10}}, "0+15 100+10"},
        {"insert between", {{0, 10}, {100, 10}, {50, 10}}, "0+10 50+10 100+10"},
        {"insert in front", {{100, 10}, {0, 10}}, "0+10 100+10"},
        {"one extent covering several", {{10, 5}, {30, 5}, {50, 5}, {70, 5}, {12, 40}}, "10+45 70+5"},
        {"touching both neighbours", {{0, 10}, {20, 10}, {40, 10}, {10, 10}}, "0+30 40+10"},
        {"inside the last", {{0, 100}, {10, 5}}, "0+100"},
        {"growing the last", {{0, 10}, {5, 20}}, "0+25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ListAfter(c.added)) << c.name;
}

TEST(ExtentListTest, AppendOrMergeLast) {
    CExtentList list;
    EXPECT_TRUE(list.AppendOrMergeLast(100, 10));
    // Starts exactly at the end of 100+10, so it grows that extent to 100+20.
    EXPECT_TRUE(list.AppendOrMergeLast(110, 10));
    EXPECT_TRUE(list.AppendOrMergeLast(200, 1));
    // Refused although it overlaps 200+1, because it starts before it; the list text below shows
    // that nothing changed.
    EXPECT_FALSE(list.AppendOrMergeLast(150, 100));
    EXPECT_TRUE(list.AppendOrMergeLast(200, 5));
    std::vector<SExtent> out;
    list.ToVector(out);
    EXPECT_EQ("100+20 200+5", Text(out));
    EXPECT_EQ(2u, list.Count());
    list.Clear();
    EXPECT_EQ(0u, list.Count());
}

TEST(ExtentTest, Operations) {
    SBlockRange range{9, 9};
    EXPECT_TRUE(SExtent(100, 8192).GetWholeBlocks(4096, range));
    EXPECT_EQ((SBlockRange{1, 1}), range);
    // No whole block fits: the start rounds up to block 1 and the end 4097 rounds down to block 1.
    // The next check shows that range keeps its earlier value.
    EXPECT_FALSE(SExtent(1, 4096).GetWholeBlocks(4096, range));
    EXPECT_EQ((SBlockRange{1, 1}), range);
    EXPECT_TRUE(SExtent(0, 8192).GetWholeBlocks(4096, range));
    EXPECT_EQ((SBlockRange{0, 2}), range);
    EXPECT_FALSE(SExtent(0, 8192).GetWholeBlocks(0, range));

    EXPECT_TRUE(SExtent(0, 10).OverlapsOrTouches(SExtent(10, 5)));
    EXPECT_TRUE(SExtent(10, 5).OverlapsOrTouches(0, 10));
    // One byte lies between end 10 and offset 11, so these do not touch.
    EXPECT_FALSE(SExtent(0, 10).OverlapsOrTouches(11, 5));
    EXPECT_EQ(SExtent(0, 30), SExtent(20, 10).Union(SExtent(0, 5)));
    EXPECT_EQ(SExtent(5, 5), SExtent(0, 10).Intersect(SExtent(5, 100)));
    // Touching is not sharing: the common stretch from 10 to 10 is empty, which gives the default
    // extent.
    EXPECT_EQ(SExtent(), SExtent(0, 10).Intersect(SExtent(10, 100)));
    EXPECT_EQ(30u, SExtent(20, 10).GetEnd());
}

TEST(ExtentVectorTest, NormalizeAndGaps) {
    // Unsorted, with a touching pair, an overlapping pair and an empty extent. The empty one
    // survives, and it splits the free space at 100 into two gaps.
    CExtentVector extents{{50, 10}, {0, 10}, {10, 5}, {55, 20}, {100, 0}};
    extents.Normalize();
    EXPECT_EQ("0+15 50+25 100+0", Text(extents));
    // The entry already present must stay in front, since GetGaps appends.
    std::vector<SExtent> gaps{{1, 1}};
    extents.GetGaps(200, gaps);
    EXPECT_EQ("1+1 15+35 75+25 100+100", Text(gaps));
    gaps.clear();
    CExtentVector{{0, 200}}.GetGaps(200, gaps);
    EXPECT_EQ("", Text(gaps));
}

TEST(ExtentVectorTest, WriteAndReadAgainstPythonStruct) {
    // The offset 2^40 needs more than 32 bits, so a narrower field would show.
    const CExtentVector extents{{0, 4096}, {1048576, 65536}, {uint64_t{1} << 40, 1}};
    const auto device = boost::make_shared<extent_dev_t>();
    extents.Write(device);
    const auto buffer = device->GetBuffer();
    // The script also asserts the total size of 8 + 16 * n bytes, so nothing may follow the last
    // extent.
    const auto parsed = testsupport::RunPython(R"(
import struct, sys
b = sys.stdin.buffer.read()
n, = struct.unpack_from('<Q', b, 0)
assert len(b) == 8 + 16 * n
print(' '.join('%d+%d' % struct.unpack_from('<QQ', b, 8 + 16 * i) for i in range(n)))
)",
                                               {}, std::string(buffer->begin(), buffer->end()));
    EXPECT_EQ(0, parsed.exitCode) << parsed.err;
    EXPECT_EQ(Text(extents) + "\n", parsed.out);

    // Writing left the position behind the last extent, so it goes back to the count first.
    device->Seek(0);
    CExtentVector read{{1, 2}};
    read.Read(device);
    EXPECT_EQ("1+2 " + Text(extents), Text(read));
}

TEST(ExtentVectorTest, ReadDoesNotTrustTheCount) {
    // A count of 2^60 extents followed by one: the read fails on the missing bytes instead of
    // reserving for the count.
    const auto packed = testsupport::RunPython(
        "import struct, sys; sys.stdout.buffer.write(struct.pack('<QQQ', 1 << 60, 5, 6) + b'abc')");
    ASSERT_EQ(0, packed.exitCode) << packed.err;
    const auto device =
        boost::make_shared<extent_dev_t>(cnt::MakeSharedArray(packed.out.data(), packed.out.size()));
    CExtentVector read;
    EXPECT_EQ("Failed to retrieve value from the binary stream: received less bytes (3) than expected (8).",
              testsupport::FailureOf([&] { read.Read(device); }));
    // The extent read before the failure stays in the vector; the three bytes left over are too
    // few for the next offset.
    EXPECT_EQ("5+6", Text(read));
}

}  // namespace
