/*
 * Checks the sparse memory file in three ways: its bytes against a real sparse file, the moments
 * at which it merges its blocks, and the messages of refused calls. A table of steps goes through
 * ExpectSameAsARealFile, which applies each step to both files and compares size and content at
 * the end. That comparison reads the memory file, and a read compacts it, so the table expects
 * merged block ranges.
 */
#include "fs/filesys/sparse_memory_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace sparse_memory_file_test {

using filesys::CSparseMemoryFileObject;
using testsupport::FailureOf;
using util::rangeset_t;

// One step of a sequence: bytes written at an offset, a seek, or a resize.
struct write_t {
    uint64_t offset;
    std::string bytes;
};
struct seek_t {
    uint64_t position;
};
struct resize_t {
    uint64_t size;
};
using step_t = std::variant<write_t, seek_t, resize_t>;

// The sequence applied to the memory file and, with pwrite and ftruncate, to a real sparse file;
// the two must hold the same bytes.
void ExpectSameAsARealFile(const std::vector<step_t>& steps, CSparseMemoryFileObject& memory) {
    testsupport::TempDir dir("smf");
    const std::string path = dir / "oracle.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    for (const step_t& step : steps) {
        if (const auto* w = std::get_if<write_t>(&step)) {
            memory.WriteAt(w->offset, w->bytes.data(), static_cast<uint32_t>(w->bytes.size()));
            ASSERT_EQ(::pwrite(fd, w->bytes.data(), w->bytes.size(), static_cast<off_t>(w->offset)),
                      static_cast<ssize_t>(w->bytes.size()));
        } else if (const auto* s = std::get_if<seek_t>(&step)) {
            // A seek past the end makes a hole up to the position.
            if (s->position > memory.GetSize()) {
                // The size is compared before ngiSeek below grows the memory file; afterwards it
                // would equal the position and the real file would stay short.
                ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(s->position)), 0);
            }
            memory.ngiSeek(s->position);
        } else {
            const auto& r = std::get<resize_t>(step);
            // ngiResize refuses a size below the position, and WriteAt leaves the position behind
            // its bytes, so without this seek a cut from 100 to 40 would fail.
            memory.ngiSeek(0);
            memory.ngiResize(r.size);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(r.size)), 0);
        }
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ASSERT_EQ(memory.GetSize(), static_cast<uint64_t>(size));
    std::string expected(static_cast<size_t>(size), '\0');
    ASSERT_EQ(::pread(fd, expected.data(), expected.size(), 0), size);
    ::close(fd);
    // Filled with a byte that no case writes: a hole that ReadAt skipped instead of zeroing would
    // show up as a difference.
    std::string actual(static_cast<size_t>(size), '\x55');
    memory.ReadAt(0, actual.data(), static_cast<uint32_t>(actual.size()));
    EXPECT_TRUE(actual == expected);
}

TEST(SparseMemoryFile, SequencesReadAsARealSparseFile) {
    struct case_t {
        const char* name;
        std::vector<step_t> steps;
        std::vector<rangeset_t> blocksAfterRead;
    };
    // Ranges are half-open and leave holes out: "head" at 100 gives {100, 104}. When 100 bytes are
    // cut to 40 and a seek goes to 200, bytes 40 to 199 read as zeroes and the only block is {0,
    // 40}.
    const std::vector<case_t> cases = {
        {"hole", {seek_t{1000}}, {}},
        {"overlap, newest wins", {write_t{0, "abc"}, write_t{1, "XY"}}, {{0, 3}}},
        {"touching", {write_t{0, std::string(10, 'a')}, write_t{10, std::string(10, 'b')}}, {{0, 20}}},
        {"separate",
         {write_t{0, std::string(10, 'a')}, write_t{20, std::string(10, 'b')}},
         {{0, 10}, {20, 30}}},
        {"under and over",
         {write_t{5, "middle"}, write_t{0, "0123456789abcdef"}, write_t{3, "x"}},
         {{0, 16}}},
        {"hole then data",
         {seek_t{4096}, write_t{8000, "tail"}, write_t{100, "head"}},
         {{100, 104}, {8000, 8004}}},
        // Cut bytes must not come back when the file grows again.
        {"resize down then grow", {write_t{0, std::string(100, 'z')}, resize_t{40}, seek_t{200}}, {{0, 40}}},
        {"resize down to nothing", {write_t{10, "abc"}, resize_t{0}, write_t{20, "d"}}, {{20, 21}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        CSparseMemoryFileObject memory(L"case");
        ExpectSameAsARealFile(c.steps, memory);
        // Reached even when an ASSERT in the helper failed, since that returns from the helper
        // alone.
        EXPECT_EQ(memory.GetBlockRanges(), c.blocksAfterRead);
    }
}

TEST(SparseMemoryFile, CompactsBeforeThe257thWriteAndBeforeReads) {
    CSparseMemoryFileObject memory(L"many");
    std::vector<step_t> steps;
    // One byte at each even offset from 0 to 510: the gaps keep the blocks from merging, so 256
    // writes give 256 blocks.
    for (int i = 0; i < 256; ++i)
        memory.WriteAt(static_cast<uint64_t>(i) * 2, "w", 1);
    EXPECT_EQ(memory.GetWritesSinceCompaction(), 256);
    EXPECT_EQ(memory.GetBlockRanges().size(), 256u);
    // The 257th write compacts first and is then counted itself, which leaves the counter at 1.
    memory.WriteAt(10000, "x", 1);
    EXPECT_EQ(memory.GetWritesSinceCompaction(), 1);
    EXPECT_EQ(memory.GetBlockRanges().size(), 257u);  // 256 separate runs, then the new block
    // Fills the gap between the bytes at 0 and 2; the read that follows merges the three into {0,
    // 3}.
    memory.WriteAt(1, "y", 1);
    char byte = 0;
    memory.ReadAt(0, &byte, 1);
    EXPECT_EQ(memory.GetWritesSinceCompaction(), 0);
    EXPECT_EQ(memory.GetBlockRanges().front(), rangeset_t(0, 3));

    // Front-to-back writes stay one block and read back whole.
    CSparseMemoryFileObject sequential(L"seq");
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string chunk(100, static_cast<char>('a' + i % 26));
        // ngiWrite takes no offset and goes on from the position, so 1000 chunks of 100 bytes end
        // at 100000.
        sequential.ngiWrite(chunk.data(), 100);
        expected += chunk;
    }
    std::string actual(expected.size(), '\0');
    sequential.ReadAt(0, actual.data(), static_cast<uint32_t>(actual.size()));
    EXPECT_TRUE(actual == expected);
    EXPECT_EQ(sequential.GetBlockRanges(), (std::vector<rangeset_t>{{0, 100000}}));
}

TEST(SparseMemoryFile, ParameterRulesAndFailures) {
    CSparseMemoryFileObject memory(L"rules");
    EXPECT_EQ(memory.ToString(), "SparseMemoryFile{rules}");
    EXPECT_EQ(memory.GetSize(), 0u);
    char buffer[8];
    EXPECT_EQ(FailureOf([&] { memory.ngiRead(buffer, 1); }),
              "CSparseMemoryFileObject::ngiRead(): There is not enough data");
    // The first length that is negative as a signed 32-bit number. It must be refused before any
    // copying, as buffer holds only 8 bytes.
    EXPECT_EQ(FailureOf([&] { memory.ngiRead(buffer, 0x80000000u); }),
              "CSparseMemoryFileObject::ngiRead(): Incorrect parameter <length: {<0}>");
    EXPECT_EQ(FailureOf([&] { memory.ngiWrite(buffer, 0xffffffffu); }),
              "CSparseMemoryFileObject::ngiWrite(): Incorrect parameter <length: {<0}>");
    EXPECT_EQ(FailureOf([&] { memory.ngiSeek(UINT64_MAX); }),
              "CSparseMemoryFileObject::ngiSeek(): Failed to set file pointer position: Incorrect parameter "
              "<position: {<0}>");

    memory.WriteAt(0, "0123456789", 10);
    const int32_t writes = memory.GetWritesSinceCompaction();
    // An empty write is not counted and does not move the position. The size of 10 also shows that
    // the refused write and seek above added nothing.
    memory.ngiWrite("", 0);
    EXPECT_EQ(memory.GetWritesSinceCompaction(), writes);
    EXPECT_EQ(memory.GetSize(), 10u);
    EXPECT_EQ(memory.GetPosition(), 10u);

    memory.ngiSeek(4);
    // The limit is the position, not the size: at position 4, size 3 is refused, while 6 is
    // accepted although it cuts four bytes.
    EXPECT_EQ(FailureOf([&] { memory.ngiResize(3); }),
              "CSparseMemoryFileObject::ngiResize(): Trimming is not supported");
    memory.ngiResize(6);
    EXPECT_EQ(memory.GetSize(), 6u);
    // Three bytes from 4 would end at 7, past the size of 6. The failed read leaves the position
    // at 4, so the next one still gets "45".
    EXPECT_EQ(FailureOf([&] { memory.ngiRead(buffer, 3); }),
              "CSparseMemoryFileObject::ngiRead(): There is not enough data");
    EXPECT_EQ(memory.GetPosition(), 4u);
    memory.ngiRead(buffer, 2);
    EXPECT_EQ(std::string(buffer, 2), "45");
    // The primitives go through the same operations.
    EXPECT_EQ(memory.DoRead(0, buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "012");
    EXPECT_EQ(memory.DoGetSize(), 6u);
}

}  // namespace sparse_memory_file_test
