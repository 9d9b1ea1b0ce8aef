/*
 * Checks the mask through its raw bytes, its answers and its failure texts. Small cases worked out
 * by hand run from a table, while separate tests cover refused sizes, reading from streams and
 * devices, and cloning. Random masks are also written in binary form and passed to a Python
 * script, whose answers must equal the mask's own. FailureOf turns a failure into text, so it can
 * be compared like any other result.
 */
#include "io/containers/blocks_bit_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/number_text.h"
#include "io/devices/mem_stream.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "io/testing/scripted_device.h"
#include "logging/log_capture.h"
#include "tests/support/run_command.h"

namespace {

using cnt::CBlocksBitMask;
using iotest::FailureOf;
using mask_ptr = CBlocksBitMask::ptr_t;

mask_ptr Make(uint64_t total, uint64_t block, bool initial = false) {
    return boost::make_shared<CBlocksBitMask>(total, block, initial);
}

// Shows all bytes, including bits beyond the block count. Byte 0 comes first and block 0 is its
// lowest bit, so "02 00" means that block 1 alone is set.
std::string Hex(const CBlocksBitMask& m) {
    return BytesToHexText(m.GetDataSize(), reinterpret_cast<const char*>(m.GetData()));
}

std::string Serialized(const CBlocksBitMask& m) {
    io::mem_stream_tt<cnt::byte_array_t> stream;
    m.Serialize(stream);
    const auto buffer = stream.GetBuffer();
    return std::string(buffer->begin(), buffer->end());
}

// Counterpart of Serialized; it takes any bytes, so damaged forms can be fed in as well.
mask_ptr FromBytes(const std::string& bytes) {
    io::mem_stream_tt<cnt::byte_array_t> stream(cnt::MakeSharedArray(bytes.data(), bytes.size()));
    return CBlocksBitMask::Unserialize(stream);
}

// Each case builds its own masks and returns one string, so values, bytes and a failure text can
// be checked together and no case depends on another.
TEST(BlocksBitMaskTest, EdgeCases) {
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"10 bytes of 4: three set blocks, trailing bits ignored by searches",
         [] {
             // The byte is ff because the five bits beyond block 2 took the initial value too.
             // CountBits still gives 3, and FindNext gives 3, the block count, meaning that no
             // clear block was found.
             auto m = Make(10, 4, true);
             return ToString(m->GetBlocksCount()) + " " + Hex(*m) + " " + ToString(m->CountBits(true)) + " " +
                    ToString(m->FindNext(0, false));
         },
         "3 ff 3 3"},
        {"total 0: no blocks, no bytes",
         [] {
             // FindNext gives 0 here as the block count, meaning not found, and not as the index
             // of a block.
             auto m = Make(0, 4);
             return ToString(m->GetBlocksCount()) + " " + ToString(m->GetDataSize()) + " " +
                    ToString(m->FindNext(0, true)) + " " + ToString(m->CountBits(false)) + " " +
                    FailureOf([&] { m->SetBit(0, true); });
         },
         "0 0 0 0 Out of the array bound. Index of the requested array element: [0]. Array size: [0]."},
        {"SetBytesRange (5, 2) sets only block 1",
         [] {
             // Bytes 5 and 6 both lie in block 1, which covers bytes 4 to 7.
             auto m = Make(64, 4);
             m->SetBytesRange(5, 2, true);
             return Hex(*m);
         },
         "02 00"},
        {"SetBytesRange (3, 2) sets blocks 0 and 1",
         [] {
             // Byte 3 is the last of block 0 and byte 4 the first of block 1, so two bytes touch
             // two blocks.
             auto m = Make(64, 4);
             m->SetBytesRange(3, 2, true);
             return Hex(*m);
         },
         "03 00"},
        {"SetBytesRange (4, 0) sets nothing, (5, 0) the block holding 5",
         [] {
             auto m = Make(64, 4);
             m->SetBytesRange(4, 0, true);
             const std::string before = Hex(*m);
             // The end rounds up to block 2 while the start rounds down to block 1, so an empty
             // range inside a block still selects it.
             m->SetBytesRange(5, 0, true);
             return before + " / " + Hex(*m);
         },
         "00 00 / 02 00"},
        {"TestBytesRange of zero bytes fails; a clear mask answers 1, a set one 2, a mixed range 0",
         [] {
             auto m = Make(64, 4);
             const std::string zero = FailureOf([&] { m->TestBytesRange(0, 0); });
             const int clear = m->TestBytesRange(0, 1);
             // Block 2 covers bytes 8 to 11, so the range (8, 4) sees only a set block, while (4,
             // 8) sees block 1 clear and block 2 set.
             m->SetBit(2, true);
             return zero + " " + ToString(clear) + " " + ToString(m->TestBytesRange(8, 4)) + " " +
                    ToString(m->TestBytesRange(4, 8));
         },
         "Data size cannot be zero 1 2 0"},
        {"SetBit past the last byte fails, a trailing bit of the last byte is addressable",
         [] {
             auto m = Make(10, 4);
             // Bit 10 would be in byte 1, but three blocks need only byte 0. Bit 7 is in byte 0
             // and past the block count, hence 80 in the bytes and a count of 0.
             const std::string failure = FailureOf([&] { m->SetBit(10, true); });
             m->SetBit(7, true);
             return failure + " " + Hex(*m) + " " + ToString(m->CountBits(true));
         },
         "Out of the array bound. Index of the requested array element: [1]. Array size: [1]. 80 0"},
        {"a range that runs out of bytes changes the bits before the missing byte, then fails",
         [] {
             auto m = Make(10, 4);
             // The range is bits 5 to 14. Bits 5 to 7 make e0, and bit 8 is the first without a
             // byte, so index 1 is reported.
             const std::string failure = FailureOf([&] { m->SetBitsRange(5, 10, true); });
             return failure + " " + Hex(*m);
         },
         "Out of the array bound. Index of the requested array element: [1]. Array size: [1]. e0"},
        {"Resize from 16 to 8 blocks keeps byte 0 only; from 8 to 24 with true appends ff ff",
         [] {
             auto m = Make(16, 1);
             m->SetBit(0, true);
             m->SetBit(9, true);
             // Drops byte 1 with block 9 in it. Growing again appends fresh ff bytes, so nothing
             // of the old byte returns.
             m->Resize(8, false);
             const std::string shrunk = Hex(*m) + " " + ToString(m->GetBlocksCount());
             m->Resize(24, true);
             return shrunk + " / " + Hex(*m) + " " + ToString(m->GetTotalSize());
         },
         "01 8 / 01 ff ff 24"},
        {"GetPart one byte past the end fails; the whole range reproduces the bits",
         [] {
             auto m = Make(100, 4);
             m->SetBits(3, 20, true);
             // 50 + 51 is 101, one more than the total. The 25 blocks take 4 bytes, and bits 3 to
             // 19 read f8 ff 0f 00.
             const std::string failure = FailureOf([&] { m->GetPart(50, 51); });
             return failure + " " + Hex(*m->GetPart(0, 100)) + " / " + Hex(*m);
         },
         "Invalid bitmask part. f8 ff 0f 00 / f8 ff 0f 00"},
        {"GetPart on a block boundary shifts by whole blocks",
         [] {
             auto m = Make(64, 4);
             m->SetBit(3, true);
             m->SetBit(5, true);
             // Offset 8 is two blocks, so blocks 3 and 5 become 1 and 3, which is 0a.
             return Hex(*m->GetPart(8, 32));
         },
         "0a"},
        {"GetPart off a block boundary marks every part block a set block overlaps",
         [] {
             auto m = Make(64, 4);
             m->SetBit(3, true);  // bytes 12..15: part bytes 10..13, part blocks 2 and 3
             return Hex(*m->GetPart(2, 20));
         },
         "0c"},
        {"And of 3 and 5 blocks of 4 bytes (one byte each) combines the bytes",
         [] {
             auto a = Make(12, 4, true);
             auto b = Make(20, 4);
             b->SetBit(1, true);
             b->SetBit(4, true);
             // ff AND 12 is 12. Bit 4 is past the three blocks of the first mask, so the result
             // shows that trailing bits are combined too.
             a->And(b);
             return Hex(*a);
         },
         "12"},
        {"And of masks that differ in count and block size fails",
         [] { return FailureOf([] { Make(12, 4)->And(Make(12, 2)); }); },
         "This is masks for different essences. Blocks num 3 and block size 4 of this bitMask. Blocks num 6 "
         "and block size 2 of another bitMask"},
        {"binary form of total 10, block 4, blocks 0 and 2",
         [] {
             auto m = Make(10, 4);
             m->SetBit(0, true);
             m->SetBit(2, true);
             // Eight bytes of total, four of block size and eight of block count, each lowest byte
             // first, then one data byte: bits 0 and 2 make 05.
             const std::string form = Serialized(*m);
             return BytesToHexText(form.size(), form.data());
         },
         "0a 00 00 00 00 00 00 00 04 00 00 00 03 00 00 00 00 00 00 00 05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Sizes a peer or a caller cannot be trusted with, and the combinations that used to give a wrong
// answer or a half-changed mask.
TEST(BlocksBitMaskTest, RefusedSizesAndCombinations) {
    const std::string zeroBlock = "Block size of a blocks bit mask cannot be zero.";
    EXPECT_EQ(FailureOf([] { Make(10, 0); }), zeroBlock);

    // Equal block counts of different block sizes are refused too.
    auto a = Make(12, 4, true);
    // 12 bytes in blocks of 4 and 6 bytes in blocks of 2 both make 3 blocks, so only the block
    // size can tell the masks apart.
    EXPECT_NE(FailureOf([&] { a->And(Make(6, 2)); }).find("This is masks for different essences."),
              std::string::npos);
    // The other mask must cover every byte: checked before the first byte changes.
    auto wide = Make(16, 1, true);
    const std::string failure = FailureOf([&] { wide->And(Make(8, 1)); });
    EXPECT_EQ(failure, "Out of the array bound. Index of the requested array element: [1]. Array size: [1].");
    // The other mask is clear, so combining byte 0 before noticing the missing byte 1 would have
    // left 00 ff.
    EXPECT_EQ(Hex(*wide), "ff ff");
    // Checks only that a null mask is refused, without fixing the text.
    EXPECT_NE(FailureOf([&] { wide->And(nullptr); }), "(no failure)");

    // A block size that the binary form cannot hold is refused instead of being cut to its low bits.
    EXPECT_NE(FailureOf([] { Serialized(*Make(10, 1ull << 32)); }).find("Unable to cast value"),
              std::string::npos);
}

TEST(BlocksBitMaskTest, ReadingFromAStream) {
    // 1000 bytes in blocks of 7 make 143 blocks in 18 bytes, so neither the last block nor the
    // last byte is full.
    auto m = Make(1000, 7);
    for (uint64_t i = 0; i < m->GetBlocksCount(); i += 3)
        m->SetBit(i, true);
    const auto back = FromBytes(Serialized(*m));
    EXPECT_EQ(Hex(*back), Hex(*m));
    EXPECT_EQ(back->GetTotalSize(), 1000u);
    EXPECT_EQ(back->GetBlocksCount(), m->GetBlocksCount());

    // The header's block count is not used; sizes from the stream are checked before any allocation.
    const std::string header10 = std::string("\x0a\0\0\0\0\0\0\0\x04\0\0\0\x63\0\0\0\0\0\0\0", 20);
    // The header claims 0x63, or 99, blocks, but 10 bytes in blocks of 4 give 3, and one data byte
    // is enough.
    EXPECT_EQ(FromBytes(header10 + "\x05")->GetBlocksCount(), 3u);
    struct Case {
        const char* name;
        std::string bytes;
        std::string failure;
    };
    // The expected numbers follow from the headers: 2^40 blocks need 2^37 = 137438953472 bytes;
    // 0x50 is 80 blocks, so 10 bytes, of which 3 are there; and a header of 10 bytes leaves 2 of
    // the 4 bytes of the block size.
    const std::vector<Case> cases = {
        {"block size 0", std::string("\x0a\0\0\0\0\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\x05", 21),
         "Block size of a blocks bit mask cannot be zero."},
        {"2^40 one-byte blocks need more bytes than the bound",
         std::string("\0\0\0\0\x00\x01\0\0\x01\0\0\0\0\0\0\0\0\0\0\0", 20),
         "Invalid length of the binary data '137438953472'."},
        {"bytes cut short", std::string("\x50\0\0\0\0\0\0\0\x01\0\0\0\x50\0\0\0\0\0\0\0abc", 23),
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (10)."},
        {"header cut short", header10.substr(0, 10),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so that the single line expected below belongs to this
        // failure.
        logging::log_capture_t log;
        const std::string failure = FailureOf([&] { FromBytes(c.bytes); });
        // Searches within the text, because it must also carry the context checked next.
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
        EXPECT_NE(failure.find("Failed to unserialize BlockBitMask."), std::string::npos) << c.name;
        EXPECT_EQ(iotest::LinesWith(log, "Unserializing BlockBitMask Failed.").size(), 1u) << c.name;
    }
}

TEST(BlocksBitMaskTest, ReadingFromADeviceWaitsForEveryByte) {
    // A device that hands out one byte per call still fills the whole mask.
    iotest::ScriptedDevice slow(std::string("\x01\x02\x03", 3));
    // 24 blocks of one byte need 3 mask bytes, so the read loop has to go round three times.
    slow.readCap = 1;
    EXPECT_EQ(Hex(*CBlocksBitMask::Unserialize(24, 1, slow)), "01 02 03");

    // One that ends early is a failure, not a mask with its last blocks silently clear.
    iotest::ScriptedDevice shortDevice(std::string("\x01\x02", 2));
    const std::string failure = FailureOf([&] { CBlocksBitMask::Unserialize(24, 1, shortDevice); });
    EXPECT_NE(failure.find("received less bytes (2) than expected (3)."), std::string::npos) << failure;
    EXPECT_NE(failure.find("Failed to unserialize BlockBitMask."), std::string::npos);
    // The mask is built before the device is read, so the block size is refused whatever the
    // device holds.
    iotest::ScriptedDevice any("x");
    EXPECT_NE(FailureOf([&] {
                  CBlocksBitMask::Unserialize(24, 0, any);
              }).find("Block size of a blocks bit mask cannot be zero."),
              std::string::npos);
}

// Python's integers as the oracle of the searches: the mask travels in its binary form, which the
// script unpacks with struct, so the form is checked on the way.
TEST(BlocksBitMaskTest, SearchesAgreeWithPythonIntegers) {
    // The format '<QIQ' has no padding and takes 20 bytes, and -(-a // b) rounds up. Bit i of the
    // integer x is block i, and the lists of ones and zeros stop at the block count, so trailing
    // bits do not count. For each query the script prints the answers expected from FindNext,
    // FindNth and TestBytesRange, in that order.
    const char* const oracle = R"(
import struct, sys
for line in sys.stdin:
    form_hex, queries = line.split('|')
    form = bytes.fromhex(form_hex)
    total, block, count = struct.unpack('<QIQ', form[:20])
    data = form[20:]
    assert count == -(-total // block) and len(data) == -(-count // 8), 'sizes'
    x = int.from_bytes(data, 'little')
    bit = lambda i: (x >> i) & 1
    ones = [i for i in range(count) if bit(i)]
    zeros = [i for i in range(count) if not bit(i)]
    out = [len(ones), len(zeros)]
    q = [int(v) for v in queries.split()]
    for i in range(0, len(q), 3):
        a, b, v = q[i], q[i + 1], q[i + 2]
        found = [p for p in (ones if v else zeros) if p >= a]
        out.append(found[0] if found else count)
        chosen = ones if v else zeros
        out.append(chosen[a] if a < len(chosen) else count)
        span = [bit(j) for j in range(a // block, -(-(a + b) // block))]
        out.append(0 if len(set(span)) > 1 else span[0] + 1)
    print(' '.join(map(str, out)))
)";
    // The fixed seed lets a failing run be repeated.
    std::mt19937_64 random(20240611);
    std::string input;
    std::string ours;
    for (int round = 0; round < 60; ++round) {
        // Block sizes of 1 to 9 and totals of 1 to 3000 give masks of less than a word as well as
        // many words, mostly with a partly used last byte.
        const uint64_t block = 1 + random() % 9;
        const uint64_t total = 1 + random() % 3000;
        auto m = Make(total, block, random() % 2 == 0);
        const uint64_t bits = m->GetDataSize() * 8;  // trailing bits take part in the shuffle too
        // Noise puts matches close together, runs give long uniform stretches with borders
        // anywhere, and the nearly uniform masks make the searches pass over many whole words.
        const int pattern = round % 3;
        for (uint64_t i = 0; i < bits; ++i) {
            if (pattern == 0) m->SetBit(i, random() % 2 == 0);  // noise
            // The end is capped at the bits held, since SetBits fails beyond them.
            if (pattern == 1 && random() % 97 == 0)             // runs
                m->SetBits(i, std::min(bits, i + random() % 200), random() % 2 == 0);
            if (pattern == 2 && random() % 500 == 0) m->SetBit(i, !m->TestBit(i));  // almost uniform
        }
        std::ostringstream queries;
        std::ostringstream answers;
        answers << m->CountBits(true) << ' ' << m->CountBits(false);
        for (int q = 0; q < 12; ++q) {
            const uint64_t a = random() % total;
            // b is at least 1 and a + b at most the total, so TestBytesRange gets neither an empty
            // range nor one past the end.
            const uint64_t b = 1 + random() % (total - a);
            const bool v = random() % 2 == 0;
            queries << a << ' ' << b << ' ' << v << ' ';
            // a serves as a block index, as a number of matches to pass and as a byte offset. With
            // larger blocks it often exceeds the block count, which tests the not-found answers.
            answers << ' ' << m->FindNext(a, v) << ' ' << m->FindNth(a, v) << ' ' << m->TestBytesRange(a, b);
            EXPECT_EQ(m->FindNextNot(a, v), m->FindNext(a, !v));
        }
        const std::string form = Serialized(*m);
        std::string hex = BytesToHexText(form.size(), form.data());
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        input += hex + "|" + queries.str() + "\n";
        ours += answers.str() + "\n";
    }
    // One run answers all rounds, one line of output for each line of input, so the two texts can
    // be compared whole.
    const auto result = testsupport::RunPython(oracle, {}, input);
    // Stops here if the script failed, for instance on its own check of the sizes, and shows its
    // error text instead of a useless comparison.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, ours);
}

TEST(BlocksBitMaskTest, CloneIsIndependent) {
    auto m = Make(40, 2);
    m->SetBits(0, 5, true);
    auto copy = m->Clone();
    // Clears block 0 in the copy only: 1f becomes 1e there and must stay 1f in the original, which
    // shows that the bytes are not shared.
    copy->SetBit(0, false);
    EXPECT_EQ(Hex(*m), "1f 00 00");
    EXPECT_EQ(Hex(*copy), "1e 00 00");
    EXPECT_EQ(copy->GetTotalSize(), 40u);
}

}  // namespace
