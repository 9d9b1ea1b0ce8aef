/*
 * Drives each partition type with small reads and writes and compares what reaches the layer below
 * with an exact, ordered list. The in-memory file and the recording partition log a call as a
 * letter with its numbers, such as "W 10 65536" for a write of 65536 bytes at offset 10, "S" for a
 * size change and "F" for a flush. Tests clear that log between steps, so an expectation covers
 * one step only. Failures are compared as text through FailureLines, the cause on the first line
 * and the context after it.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <numeric>
#include <vector>

#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/base/zero_writer.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "tests/support/failure_lines.h"

namespace disklib::vhdx::base {
namespace {

using testing::counting_parent_t;
using testing::memory_file_t;
using testing::recording_partition_t;
using testsupport::FailureLines;

using testing::kMiB;

// Keeps the logged calls whose first letter is kind, in their order, for tests that count one sort
// of call.
std::vector<std::string> Calls(const std::vector<std::string>& all, char kind) {
    std::vector<std::string> out;
    for (const std::string& c : all)
        if (c[0] == kind) out.push_back(c);
    return out;
}

// The bytes are put into the file before the partition is made, so the partition starts over a
// file that already has that size. The 0xAB fill tells file bytes apart from zero-filled ones and
// from the 0x55 that tests put into their buffers.
struct file_rig_t {
    boost::shared_ptr<memory_file_t> file = boost::make_shared<memory_file_t>();
    boost::shared_ptr<CVhdxFilePartition> partition;
    explicit file_rig_t(size_t size = 0, uint8_t fill = 0xAB) {
        file->data.assign(size, fill);
        partition = boost::make_shared<CVhdxFilePartition>(file);
    }
};

TEST(VhdxFilePartition, ReadsInsideTheLogicalSizeAndZerosBeyondTheRealSize) {
    file_rig_t rig(100);
    rig.partition->ExpandLogicalSize(300);
    std::vector<uint8_t> buffer(150, 0x55);
    // The read covers [50, 200): bytes 50 to 99 come from the file, the other 100 lie between the
    // real size 100 and the logical size 300. The 0x55 prefill shows that those zeros are really
    // stored in the buffer.
    rig.partition->Read(50, buffer.data(), 150);
    EXPECT_EQ(std::vector<uint8_t>(50, 0xAB), std::vector<uint8_t>(buffer.begin(), buffer.begin() + 50));
    EXPECT_EQ(std::vector<uint8_t>(100, 0), std::vector<uint8_t>(buffer.begin() + 50, buffer.end()));

    // The end passes the logical size although the start lies inside: nothing is read.
    std::fill(buffer.begin(), buffer.end(), 0x55);
    EXPECT_EQ(
        "Attempted to read beyond logical VHDX file boundary. Logical file size: [300]. Requested offset: "
        "[200]. "
        "Buffer size: [150].\nFailed to read data from VHDX file. Read offset: [200]. Buffer size: [150].",
        FailureLines([&] { rig.partition->Read(200, buffer.data(), 150); }, "Failed to read"));
    // The bounds are checked before the buffer is touched, so the prefill survives the failed
    // read.
    EXPECT_EQ(0x55, buffer[0]);
    // UINT64_MAX + 2 wraps round to 1, which a plain comparison of the sum with the logical size
    // would let through.
    EXPECT_NE(testsupport::kNoFailure,
              FailureLines([&] { rig.partition->Read(UINT64_MAX, buffer.data(), 2); }, "Failed"));
}

TEST(VhdxFilePartition, WritesBeyondTheEndGrowTheFileWithoutWritingTheGap) {
    file_rig_t rig(1000);
    rig.file->resizable = true;
    const std::vector<uint8_t> data(10, 0x77);
    rig.partition->Write(2 * kMiB + 1500, data.data(), 10);
    // 2 MiB + 1500 is 2098652. The size is set to the write's offset, not to its end; the write
    // itself adds the last 10 bytes, which gives the real size 2 MiB + 1510.
    EXPECT_EQ((std::vector<std::string>{"S 2098652", "W 2098652 10"}), rig.file->calls);
    EXPECT_EQ(2 * kMiB + 1510, rig.partition->GetRealSize());
    // Byte 1000 is the first of the gap and byte 999 the last of the old content, so the growth
    // neither leaves garbage nor clears too much.
    EXPECT_EQ(0, rig.file->data[1000]);
    EXPECT_EQ(0xAB, rig.file->data[999]);

    // Flush sets the size to a raised logical size, then flushes the file.
    rig.file->calls.clear();
    // Raising the logical size logs no call; the size change appears only with the flush, and
    // ahead of it.
    rig.partition->ExpandLogicalSize(3 * kMiB);
    rig.partition->Flush();
    EXPECT_EQ((std::vector<std::string>{"S 3145728", "F"}), rig.file->calls);
    EXPECT_EQ(3 * kMiB, rig.partition->GetRealSize());

    // A file already longer than the real size we know of is never cut back.
    rig.file->data.resize(5 * kMiB, 0xCD);
    rig.file->calls.clear();
    // The partition last knew 3 MiB while the file now has 5 MiB. Growing to the write's offset
    // from the old figure would set the size to 4 MiB and lose the last 1 MiB, so no "S" may be
    // logged.
    rig.partition->Write(4 * kMiB, data.data(), 10);
    EXPECT_EQ((std::vector<std::string>{"W 4194304 10"}), rig.file->calls);
    EXPECT_EQ(5 * kMiB, rig.file->data.size());
}

// A block handed out past the end of the file: the first write into it sets the file's size to the
// block's end once, so that no write into the block extends the file; where the size cannot be set,
// zeros go up to the write's offset only, never over the whole block.
TEST(VhdxFilePartition, AWriteIntoSpaceHandedOutSetsTheSizeToItsEndOnce) {
    const std::vector<uint8_t> data(10, 0x77);
    for (const bool resizable : {true, false}) {
        SCOPED_TRACE(resizable ? "resizable" : "fixed size");
        file_rig_t rig(kMiB);
        rig.file->resizable = resizable;
        // Real size 1 MiB, logical size 4 MiB: both writes below land between the two.
        rig.partition->ExpandLogicalSize(4 * kMiB);
        rig.partition->Write(kMiB + 4096, data.data(), 10);
        rig.partition->Write(3 * kMiB, data.data(), 10);
        if (resizable) {
            // The first write raises the size to 4 MiB, so the second finds its range already
            // inside the file and needs no size change.
            EXPECT_EQ((std::vector<std::string>{"S 4194304", "W 1052672 10", "W 3145728 10"}),
                      rig.file->calls);
            EXPECT_EQ(4 * kMiB, rig.partition->GetRealSize());
        } else {
            // The first gap is the 4096 bytes from 1 MiB on. The second runs from 1052682, the end
            // of the first data, to 3145728: 2093046 bytes, written as 1048576 + 1044470. The data
            // already written is not zeroed over.
            EXPECT_EQ((std::vector<std::string>{"W 1048576 4096", "W 1052672 10", "W 1052682 1048576",
                                                "W 2101258 1044470", "W 3145728 10"}),
                      rig.file->calls);
            // Without resizing, the file ends with the last write and stays behind the logical
            // size of 4 MiB.
            EXPECT_EQ(3 * kMiB + 10, rig.partition->GetRealSize());
        }
        EXPECT_EQ(4 * kMiB, rig.partition->GetSize());
        EXPECT_EQ(0, rig.file->data[kMiB]);
        EXPECT_EQ(0x77, rig.file->data[3 * kMiB + 9]);
        // Reads see the data and zeros around it, up to the logical size.
        std::vector<uint8_t> back(4 * kMiB - kMiB);
        // In the fixed-size case the file ends at 3 MiB + 10, so the tail of this read comes from
        // zero-filling in the partition, not from the file. Index 0 of the buffer is file offset 1
        // MiB, hence 2 MiB for the second write.
        rig.partition->Read(kMiB, back.data(), static_cast<uint32_t>(back.size()));
        EXPECT_EQ(0x77, back[4096]);
        EXPECT_EQ(0, back[4096 + 10]);
        EXPECT_EQ(0x77, back[2 * kMiB]);
        EXPECT_EQ(0, back.back());
    }
    // A write that passes the logical size extends the file by itself, as before.
    file_rig_t rig(kMiB);
    rig.file->resizable = true;
    rig.partition->ExpandLogicalSize(2 * kMiB);
    // The write ends 5 bytes past the logical size, so the size is not raised to the logical size
    // first. It goes to the write's offset, 2097147, and the logical size follows the write's end.
    rig.partition->Write(2 * kMiB - 5, data.data(), 10);
    EXPECT_EQ((std::vector<std::string>{"S 2097147", "W 2097147 10"}), rig.file->calls);
    EXPECT_EQ(2 * kMiB + 5, rig.partition->GetSize());
}

TEST(VhdxFilePartition, AFileThatCannotBeResizedGetsTheGapAsZerosInPiecesOfOneMiB) {
    file_rig_t rig(1000);
    const std::vector<uint8_t> data(10, 0x77);
    rig.partition->Write(2 * kMiB + 1000 + 500, data.data(), 10);
    // The gap runs from 1000 to 2098652, which makes two pieces of 1048576 and a rest of 500
    // before the data.
    EXPECT_EQ(
        (std::vector<std::string>{"W 1000 1048576", "W 1049576 1048576", "W 2098152 500", "W 2098652 10"}),
        rig.file->calls);
    EXPECT_EQ(2 * kMiB + 1510, rig.partition->GetRealSize());
    EXPECT_EQ(2 * kMiB + 1510, rig.partition->GetSize());
    EXPECT_EQ(0, rig.file->data[1000]);

    // Flush writes the zeros up to a raised logical size, then flushes the file.
    rig.file->calls.clear();
    rig.partition->ExpandLogicalSize(3 * kMiB);
    rig.partition->Flush();
    // The zeros start at the end of the last write, 2098662, and 3145728 - 2098662 is 1047066.
    // They must come before the flush to be covered by it.
    EXPECT_EQ((std::vector<std::string>{"W 2098662 1047066", "F"}), rig.file->calls);
    EXPECT_EQ(3 * kMiB, rig.partition->GetRealSize());
}

TEST(VhdxFilePartition, ShortWriteAdvancesTheSizesAndFailsWithBothTexts) {
    file_rig_t rig(100);
    // The file takes 6 of the 10 bytes. Both sizes must advance by those 6 although the call
    // fails, or they would no longer match the file.
    rig.file->shortBy = 4;
    const std::vector<uint8_t> data(10, 0x77);
    EXPECT_EQ(
        "Failed to write data into VHDX file. Committed data size: [10]. Written data size: [6].\nFailed to "
        "write "
        "data into VHDX file. Write offset: [100]. Data size: [10].",
        FailureLines([&] { rig.partition->Write(100, data.data(), 10); }, "Failed to write"));
    EXPECT_EQ(106u, rig.partition->GetSize());
    EXPECT_EQ(106u, rig.partition->GetRealSize());
}

TEST(VhdxFilePartition, AsyncReadRegistersOnlyWhatTheFileServesLater) {
    file_rig_t rig(4096);
    // The file keeps asynchronous reads until the test completes them, which makes the moment of
    // completion visible.
    rig.file->holdAsync = true;
    rig.partition->ExpandLogicalSize(16384);
    auto parent = boost::make_shared<counting_parent_t>();
    std::vector<uint8_t> buffer(8192, 0x55);
    auto request = boost::make_shared<CVhdxDiskAsyncIoTask>(0, 8192, buffer.data(), parent);
    rig.partition->ReadAsync(8192, buffer.data(), 4096, request);  // beyond the real size: zeros now
    // The range [2048, 6144) crosses the real size 4096, so the file is asked for 2048 bytes only.
    // The read above it lies wholly past the real size and registers no piece, which leaves one
    // held read in total.
    rig.partition->ReadAsync(2048, buffer.data() + 4096, 4096, request);
    EXPECT_EQ(std::vector<uint8_t>(4096, 0), std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4096));
    EXPECT_EQ(0, buffer[4096 + 2048]);  // the part past the real size is zero-filled at once
    ASSERT_EQ(1u, rig.file->held.size());
    EXPECT_EQ(2048u, rig.file->held[0].length);
    // Ends the dispatch. One piece is still pending, so the parent must not hear of completion
    // yet.
    request->AllSubTasksAdded();
    EXPECT_EQ(0, parent->completed);
    auto held = rig.file->held[0];
    rig.file->held.clear();
    // The read fills the buffer and its byte count goes to the task; the count has to match the
    // piece's length for the request to complete.
    held.task->Complete(rig.file->DoRead(held.offset, held.buffer, held.length));
    // Dropping the task after its completion must not produce a second report, hence the exact
    // count of 1 below.
    held.task.reset();
    EXPECT_EQ(1, parent->completed);
    EXPECT_EQ(0xAB, buffer[4096]);
}

TEST(VhdxMemCachedPartition, GrowsByWholeChunksAndReadsInChunkPieces) {
    CMemCachedPartition memory;
    std::vector<uint8_t> buffer(2 * kMiB, 0x55);
    // Nothing has been written yet, so the read lies past the end; it yields zeros and does not
    // fail.
    memory.Read(7 * kMiB, buffer.data(), 16);
    EXPECT_EQ(0, buffer[0]);
    const uint8_t one = 0x11;
    // One byte at 5 MiB brings in chunks 0 to 5, not just the chunk it falls into, so the size
    // becomes 6 MiB.
    memory.Write(5 * kMiB, &one, 1);
    EXPECT_EQ(6 * kMiB, memory.GetSize());

    std::vector<uint8_t> pattern(2 * kMiB);
    std::iota(pattern.begin(), pattern.end(), 0);
    // Starting 1 byte before a chunk boundary, the 2 MiB fall into three chunks: 1 byte, 1048576
    // bytes and 1048575 bytes.
    memory.Write(kMiB - 1, pattern.data(), static_cast<uint32_t>(pattern.size()));
    recording_partition_t target;
    memory.CopyTo(target);
    // CopyTo writes zero chunks too: six writes, although the data touches only chunks 0, 1, 2 and
    // 5.
    EXPECT_EQ(6u, Calls(target.calls, 'W').size());
    EXPECT_EQ("F", target.calls.back());
    memory.Read(kMiB - 1, buffer.data(), static_cast<uint32_t>(buffer.size()));
    EXPECT_EQ(pattern, buffer);

    // The pieces of a 2 MiB access that starts 1 byte before a chunk boundary.
    std::vector<uint32_t> pieces;
    // The visitor is called once per chunk with the full chunk length, whatever accesses filled
    // the chunk.
    memory.ForEachChunk([&](uint64_t, uint32_t length, const void*) { pieces.push_back(length); });
    EXPECT_EQ(6u, pieces.size());
    CMemCachedPartition empty;
    recording_partition_t emptyTarget;
    // Even without a chunk the target is flushed once.
    empty.CopyTo(emptyTarget);
    EXPECT_EQ(std::vector<std::string>{"F"}, emptyTarget.calls);
}

// Into a target that reads as zeros, only the pages holding something are written, runs of them in
// one call; the target then holds every byte the memory does.
TEST(VhdxMemCachedPartition, CopiesOnlyTheNonZeroPagesIntoAZeroTarget) {
    CMemCachedPartition memory;
    const std::vector<uint8_t> ones(5000, 0x11);
    memory.Write(10, ones.data(), static_cast<uint32_t>(ones.size()));  // pages 0 and 1
    const uint8_t one = 0x22;
    memory.Write(kMiB - 1, &one, 1);         // the last page of chunk 0
    memory.Write(kMiB + 3 * 4096, &one, 1);  // one page of chunk 1
    memory.Write(3 * kMiB + 100, &one, 1);   // chunk 3; chunk 2 is all zeros
    // The target already has its full size and holds zeros, as the page copy requires: skipped
    // pages are left as they are.
    file_rig_t rig(4 * kMiB, 0);
    memory.CopyNonZeroPagesTo(*rig.partition);
    // Bytes 10 to 5009 touch pages 0 and 1, which join into one write of 8192. 1044480 is the last
    // page of chunk 0, and 1060864 is 1 MiB + 3 * 4096.
    EXPECT_EQ(
        (std::vector<std::string>{"W 0 8192", "W 1044480 4096", "W 1060864 4096", "W 3145728 4096", "F"}),
        rig.file->calls);
    std::vector<uint8_t> expected(4 * kMiB);
    memory.Read(0, expected.data(), static_cast<uint32_t>(expected.size()));
    EXPECT_TRUE(expected == rig.file->data);

    CMemCachedPartition empty;
    recording_partition_t emptyTarget;
    empty.CopyNonZeroPagesTo(emptyTarget);
    EXPECT_EQ(std::vector<std::string>{"F"}, emptyTarget.calls);

    // With a head, the pages below it come last, after a flush of the rest, and are flushed again
    // (a head length inside a page takes the whole page).
    file_rig_t headed(4 * kMiB, 0);
    memory.CopyNonZeroPagesTo(*headed.partition, 4000);
    // A head of 4000 rounds up to 4096, which splits the run of pages 0 and 1: page 1 goes with
    // the first pass, page 0 follows between the two flushes.
    EXPECT_EQ((std::vector<std::string>{"W 4096 4096", "W 1044480 4096", "W 1060864 4096", "W 3145728 4096",
                                        "F", "W 0 4096", "F"}),
              headed.file->calls);
    EXPECT_TRUE(expected == headed.file->data);
}

TEST(VhdxBufferPartition, ChecksEveryAccessAgainstTheWindow) {
    auto inner = boost::make_shared<recording_partition_t>();
    CVhdxBufferPartition window(inner, 8192, 4096);
    uint8_t buffer[4096];
    // In order: a start at the window's end, an end one byte past it, an empty access at the end,
    // which is refused as well, and a sum that wraps round to 1.
    const std::vector<std::pair<uint64_t, uint32_t>> invalid = {
        {4096, 1}, {1, 4096}, {4096, 0}, {UINT64_MAX, 2}};
    for (const auto& [offset, length] : invalid)
        EXPECT_EQ(
            "Invalid read request.\nFailed to read data from region [8192, 12288). In-region offset: [" +
                std::to_string(offset) + "], buffer size: [" + std::to_string(length) + "].",
            FailureLines([&] { window.Read(offset, buffer, length); }, "Failed"));
    EXPECT_EQ(
        "Invalid write request.\nFailed to write data into region [8192, 12288). In-region offset: [1], "
        "buffer size: [4096].",
        FailureLines([&] { window.Write(1, buffer, 4096); }, "Failed"));
    EXPECT_TRUE(inner->calls.empty());
    // The last valid byte: 8192 + 4095 is 12287 in the inner partition.
    window.Read(4095, buffer, 1);
    EXPECT_EQ(std::vector<std::string>{"R 12287 1"}, inner->calls);
    // Intersects takes offsets of the inner partition, unlike Read and Write, which count from the
    // window's start. The window is half open, so 12287 belongs to it and 12288 does not.
    EXPECT_TRUE(window.Intersects(12287, 1));
    EXPECT_FALSE(window.Intersects(12288, 10));
    EXPECT_FALSE(window.Intersects(0, 8192));
    // Offset plus length overflows 64 bits here and must not be mistaken for an overlap.
    EXPECT_TRUE(window.Intersects(UINT64_MAX - 1, UINT64_MAX) == false);
}

TEST(VhdxBufferPartition, RelocatesInPiecesOfOneMiBAndOnlyToAFreePlace) {
    auto inner = boost::make_shared<recording_partition_t>();
    CVhdxBufferPartition window(inner, 4 * kMiB, 5 * kMiB / 2);
    const uint8_t mark = 0x42;
    window.Write(0, &mark, 1);
    inner->calls.clear();
    // The window covers [4 MiB, 6.5 MiB), so a move to 5 MiB would overwrite source bytes not yet
    // copied. It is refused before any read or write.
    EXPECT_EQ("Unable to relocate region.\nFailed to relocate VHDX region. New region offset: [5242880].",
              FailureLines([&] { window.Relocate(5 * kMiB); }, "Failed"));
    EXPECT_EQ(4 * kMiB, window.GetOffset());
    EXPECT_TRUE(inner->calls.empty());

    window.Relocate(4 * kMiB + 5 * kMiB / 2);  // adjacent
    // 2.5 MiB go as two pieces of 1 MiB and one of 512 KiB, each read from the old place and then
    // written to the new one.
    EXPECT_EQ((std::vector<std::string>{"R 4194304 1048576", "W 6815744 1048576", "R 5242880 1048576",
                                        "W 7864320 1048576", "R 6291456 524288", "W 8912896 524288"}),
              inner->calls);
    uint8_t read = 0;
    window.Read(0, &read, 1);
    EXPECT_EQ(0x42, read);

    // A failed copy leaves the window where it was.
    inner->failWrites = true;
    // The offset may change only after the whole copy has succeeded; otherwise the window would
    // point at incomplete data.
    EXPECT_NE(testsupport::kNoFailure, FailureLines([&] { window.Relocate(20 * kMiB); }, "Failed"));
    EXPECT_EQ(4 * kMiB + 5 * kMiB / 2, window.GetOffset());
}

TEST(VhdxBufferPartition, ResizeZerosWhatItGivesUpOrTakesOn) {
    auto inner = boost::make_shared<recording_partition_t>();
    CVhdxBufferPartition window(inner, kMiB, 3 * kMiB);
    window.Resize(kMiB);
    EXPECT_EQ(32u, Calls(inner->calls, 'W').size());  // 2 MiB in 64 KiB pieces
    // The window starts at 1 MiB, so shrinking it from 3 MiB to 1 MiB gives up [2 MiB, 4 MiB). The
    // zeroing begins at 2097152, and growing back zeros from the same offset.
    EXPECT_EQ("W 2097152 65536", inner->calls.front());
    EXPECT_EQ(kMiB, window.GetSize());
    inner->calls.clear();
    window.Resize(3 * kMiB);
    EXPECT_EQ("W 2097152 65536", inner->calls.front());
    EXPECT_EQ(3 * kMiB, window.GetSize());
}

TEST(VhdxRingBufferPartition, WrapsAccessesAroundTheRing) {
    auto inner = boost::make_shared<recording_partition_t>();
    CRingBufferPartition ring(inner, 0, static_cast<uint32_t>(kMiB));
    std::vector<uint8_t> buffer(4096);
    ring.Read(kMiB - 1024, buffer.data(), 4096);
    ring.Read(3 * kMiB + 10, buffer.data(), 1);
    ring.Write(kMiB, buffer.data(), 0);
    // The first read has 1024 bytes left before the ring's end and takes the other 3072 from its
    // start. 3 MiB + 10 modulo 1 MiB is 10. The empty write reaches the inner partition not at
    // all.
    EXPECT_EQ((std::vector<std::string>{"R 1047552 1024", "R 0 3072", "R 10 1"}), inner->calls);

    // A ring of size zero has no position to wrap to, so the access must fail with this text
    // instead of dividing by zero.
    CRingBufferPartition empty(inner, 0, 0);
    EXPECT_EQ("Attempted to access data beyond ring buffer region.",
              FailureLines([&] { empty.Read(0, buffer.data(), 1); }, "Failed"));
    // The ring's start plus its size passes UINT64_MAX, so even offset 0 is refused.
    CRingBufferPartition overflowing(inner, UINT64_MAX - 10, 4096);
    EXPECT_EQ("Attempted to access data beyond ring buffer region.",
              FailureLines([&] { overflowing.Read(0, buffer.data(), 1); }, "Failed"));
}

TEST(VhdxRingBufferPartition, AWrappingAsyncReadRegistersTwoPieces) {
    file_rig_t rig(static_cast<size_t>(2 * kMiB), 0x66);
    rig.file->holdAsync = true;
    CRingBufferPartition ring(rig.partition, kMiB, static_cast<uint32_t>(kMiB));
    auto parent = boost::make_shared<counting_parent_t>();
    std::vector<uint8_t> buffer(4096);
    auto request = boost::make_shared<CVhdxDiskAsyncIoTask>(0, 4096, buffer.data(), parent);
    ring.ReadAsync(kMiB - 1024, buffer.data(), 4096, request);
    // The ring starts at 1 MiB in the file: 1048576 + 1047552 is 2096128 for the first piece, and
    // the second goes back to 1048576.
    EXPECT_EQ((std::vector<std::string>{"A 2096128 1024", "A 1048576 3072"}), rig.file->calls);
    request->AllSubTasksAdded();
    std::vector<memory_file_t::held_read_t> held;
    held.swap(rig.file->held);
    // The pieces complete in reverse order; the parent hears only after the last one outstanding,
    // whichever that is.
    held[1].task->Complete(3072);
    EXPECT_EQ(0, parent->completed);
    held[0].task->Complete(1024);
    EXPECT_EQ(1, parent->completed);
}

TEST(VhdxZeroWriter, WritesZerosInPiecesAndRecognisesThem) {
    auto target = boost::make_shared<recording_partition_t>();
    CVhdxZeroWriter writer(target);
    writer.Write(0, 5 * kMiB / 2);
    writer.Write(0, 0);
    // The writer object works in pieces of 1 MiB, and its empty write adds no call. The free
    // function below uses 64 KiB pieces: 65536 + 34464 = 100000.
    EXPECT_EQ((std::vector<std::string>{"W 0 1048576", "W 1048576 1048576", "W 2097152 524288"}),
              target->calls);
    target->calls.clear();
    WriteZeroes(*target, 10, 100000);
    EXPECT_EQ((std::vector<std::string>{"W 10 65536", "W 65546 34464"}), target->calls);
    EXPECT_EQ("VHDX partition object is null.",
              FailureLines([] { CVhdxZeroWriter(boost::shared_ptr<IVhdxPartition>()); }, "-"));
    EXPECT_EQ("Stream object is null.",
              FailureLines([] { CVhdxZeroWriter(filesys::filesys_object_ptr_t()); }, "-"));

    // 14 is no multiple of 8, so a check that compares whole words must still look at the tail:
    // index 13 tests the end and index 3 the beginning. An empty buffer counts as zero.
    std::vector<uint8_t> bytes(14, 0);
    EXPECT_TRUE(IsZeroBuffer(bytes.data(), 0));
    EXPECT_TRUE(IsZeroBuffer(bytes.data(), bytes.size()));
    bytes[13] = 1;
    EXPECT_FALSE(IsZeroBuffer(bytes.data(), bytes.size()));
    bytes[13] = 0;
    bytes[3] = 1;
    EXPECT_FALSE(IsZeroBuffer(bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace disklib::vhdx::base
