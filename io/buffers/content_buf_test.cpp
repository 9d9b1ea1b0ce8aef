/*
 * Tests content buffers against the real buffer pool and pools manager, which are reset before
 * each case so that block sizes, hit counts and free records start from a known state. The cases
 * follow a buffer's life: the block size each policy picks, reuse and shrinking, the serial form,
 * readers that share the block, and the return of block and record to their pools. Serial forms
 * are also decoded by a Python script, so that an error made alike in writing and reading would
 * still show. Failures are compared by their full text.
 */
#include "io/buffers/content_buf.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

#include "core/cnt/buf_reader.h"
#include "core/format/format_message.h"
#include "core/util/singleton_manager.h"
#include "io/buffers/pools_mngr.h"
#include "io/devices/mem_stream.h"
#include "io/testing/failure_of.h"
#include "tests/support/failure_lines.h"
#include "tests/support/run_command.h"

namespace {

using io::block::bufs_pool_t;
using io::block::CContentBuf;
using io::block::content_buf_ptr;
using array_stream_t = io::mem_stream_tt<cnt::byte_array_t>;

bool Aligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % CContentBuf::kAlignment == 0;
}

// Takes the size in use, not the capacity, so a test sees just what the buffer counts as content.
std::string Content(const CContentBuf& buffer) {
    return std::string(static_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

std::string SerialForm(const CContentBuf& buffer) {
    array_stream_t stream;
    buffer.Serialize(stream);
    const auto bytes = stream.GetBuffer();
    return std::string(bytes->begin(), bytes->end());
}

content_buf_ptr FromBytes(const std::string& bytes) {
    array_stream_t stream(cnt::MakeSharedArray(bytes.data(), bytes.size()));
    return CContentBuf::Deserialize(stream);
}

// Every case starts with a fresh process-wide buffer pool and pools manager.
class ContentBuf : public ::testing::Test {
protected:
    // Blocks pooled by an earlier case could serve a later one and change its block sizes and byte
    // counts, and leftover records would change the free counts.
    void SetUp() override {
        util::CSingletonManager::RemoveSingleton<bufs_pool_t>();
        util::CSingletonManager::RemoveSingleton<pool::CPoolsMngr>();
    }
    // The bound's source is set for the whole process; without this, the limit of 100 set by one
    // case would reach the cases after it.
    void TearDown() override { cnt::SetBufReaderMaxDataSizeSource(nullptr); }
};

TEST_F(ContentBuf, ThePagePolicyTakesWholePagesAndASpareOne) {
    struct case_t {
        size_t size;
        size_t block;
    };
    // 70000 bytes round up to 18 pages and take 19, which is 77824. Size 0 still takes the spare
    // page, so its data pointer is not null.
    for (const case_t& c :
         {case_t{1, 8192}, case_t{4096, 8192}, case_t{4097, 12288}, case_t{0, 4096}, case_t{70000, 77824}}) {
        SCOPED_TRACE(c.size);
        const content_buf_ptr buffer = CContentBuf::Create(c.size);
        EXPECT_EQ(buffer->GetBlockSize(), c.block);
        EXPECT_EQ(buffer->GetSize(), c.size);
        EXPECT_EQ(buffer->GetCapacity(), c.size);
        EXPECT_TRUE(Aligned(buffer->GetData()));
        EXPECT_GE(buffer->GetBlockRoom(), c.size);
    }
}

TEST_F(ContentBuf, ThePagePolicyTakesOnlyAnExactBlockFromThePool) {
    const auto pool = bufs_pool_t::Instance();
    // One page more than the 77824 bytes that 70000 needs: large enough to serve, but not an exact
    // match, so the pool must count no hit.
    pool->Put(cnt::MakeSharedArray(81920));
    EXPECT_EQ(CContentBuf::Create(70000)->GetBlockSize(), 77824u);
    EXPECT_EQ(pool->GetHits(), 0u);
    pool->Put(cnt::MakeSharedArray(77824));
    EXPECT_EQ(CContentBuf::Create(70000)->GetBlockSize(), 77824u);
    EXPECT_EQ(pool->GetHits(), 1u);
}

// One byte already costs a whole factor, 0x21000 + 0x40000 = 0x61000, and 0x40001 costs two,
// 0xA1000. Size 0 takes the reservation alone.
TEST_F(ContentBuf, TheReservePolicyRoundsUpToTheFactorAndAddsTheReservation) {
    struct case_t {
        size_t size;
        size_t block;
    };
    // Smallest first: each buffer goes back to the pool, where a larger block would serve the next.
    for (const case_t& c :
         {case_t{0, 0x21000}, case_t{1, 0x61000}, case_t{0x40000, 0x61000}, case_t{0x40001, 0xA1000}}) {
        SCOPED_TRACE(c.size);
        const content_buf_ptr buffer = CContentBuf::CreateDefault(c.size);
        EXPECT_EQ(buffer->GetBlockSize(), c.block);
        EXPECT_TRUE(Aligned(buffer->GetData()));
    }
}

TEST_F(ContentBuf, SizesThatNoBlockCanHoldAreRefused) {
    // Unchecked, adding 4095 to this size would wrap to 4084 and end in a block of a single page.
    // The expected digits assume a 64-bit size_t.
    EXPECT_EQ(testsupport::FailureLines([] { CContentBuf::Create(SIZE_MAX - 10); }, "Failed to allocate"),
              "Content size [18446744073709551605] is beyond the address range.\n"
              "Failed to allocate content buf. Content size: [18446744073709551605]");
    // Factor 0 is refused before any division, so the effective size in the message is still its
    // initial 0.
    EXPECT_EQ(
        testsupport::FailureLines([] { CContentBuf::CreateReserved(10, 0, 4096); }, "Failed to allocate"),
        "The reserve policy cannot take a block for content size [10].\n"
        "Failed to allocate content buf. Content size: [10], Allocation factor: [0], Reservation size: "
        "[4096], Effective size: [0]");
    // One unit of 4096 plus the reservation of 4096; the 10 bytes fit behind even the largest
    // shift, 4095.
    EXPECT_EQ(FormatMessage("{}", CContentBuf::CreateReserved(10, 4096, 4096)->GetBlockSize()), "8192");
}

TEST_F(ContentBuf, RecreateKeepsABufferThatCanHoldTheSize) {
    content_buf_ptr buffer = CContentBuf::Create(1000);
    std::memset(buffer->GetData(), 'q', 1000);
    // Brings the size down to 10 while the capacity stays 1000, so that the next call has to raise
    // the size again, which Resize would refuse.
    buffer->SetUsedSize(10);
    const auto* record = buffer.GetRecord();
    buffer = CContentBuf::Recreate(std::move(buffer), 900);
    // The same record shows that the buffer was kept and not replaced by an equal one.
    EXPECT_EQ(buffer.GetRecord(), record);
    EXPECT_EQ(Content(*buffer), std::string(900, 'q'));  // not cleared

    // One byte over the capacity makes a new buffer, although the old block of 8192 bytes has room
    // for 1001: the size first asked for decides, not the room.
    buffer = CContentBuf::Recreate(std::move(buffer), 1001);
    EXPECT_EQ(buffer->GetCapacity(), 1001u);
    EXPECT_EQ(buffer.GetUseCount(), 1u);
}

// The two sizes sit on either side of the limit: 317849 takes 78 + 1 pages, while 317850 takes two
// factors of 0x40000 plus the reservation of 0x21000.
TEST_F(ContentBuf, RecreateChoosesThePolicyBySize) {
    EXPECT_EQ(CContentBuf::Recreate(content_buf_ptr(), 317849)->GetBlockSize(), 323584u);  // pages
    EXPECT_EQ(CContentBuf::Recreate(content_buf_ptr(), 317850)->GetBlockSize(), 659456u);  // reserve
}

TEST_F(ContentBuf, ResizeOnlyShrinksAndClearsWhatItDrops) {
    const content_buf_ptr buffer = CContentBuf::Create(100);
    // Shrinking does not move the block, so this pointer stays good and can look at the bytes
    // beyond the new size.
    char* data = static_cast<char*>(buffer->GetData());
    std::memset(data, 'r', 100);
    buffer->Resize(40);
    EXPECT_EQ(buffer->GetSize(), 40u);
    EXPECT_EQ(std::string(data, 100), std::string(40, 'r') + std::string(60, '\0'));
    // 41 is far below the capacity of 100 and still refused: growth is measured against the size
    // in use.
    EXPECT_EQ(iotest::FailureOf([&] { buffer->Resize(41); }),
              "Failed to grow data-block buffer from [40] to [41]");
    EXPECT_EQ(iotest::FailureOf([&] { buffer->SetUsedSize(41); }),
              "Failed to grow data-block buffer from [40] to [41]");
    std::memset(data, 's', 40);
    buffer->SetUsedSize(30);
    EXPECT_EQ(std::string(data, 40), std::string(40, 's'));  // SetUsedSize clears nothing
}

TEST_F(ContentBuf, LimitsAreTheBlockBehindTheShift) {
    const content_buf_ptr buffer = CContentBuf::Create(1);
    // The shift depends on where the block happens to lie, so the limits are tested at the room
    // itself and one byte above it, not at fixed numbers.
    const size_t room = buffer->GetBlockRoom();
    EXPECT_GT(room, buffer->GetBlockSize() - CContentBuf::kAlignment);  // the shift is below a page
    EXPECT_LE(room, buffer->GetBlockSize());
    EXPECT_TRUE(buffer->CanHold(room));
    EXPECT_FALSE(buffer->CanHold(room + 1));
    EXPECT_NO_THROW(buffer->CheckLimit(room));
    EXPECT_EQ(
        iotest::FailureOf([&] { buffer->CheckLimit(room + 1); }),
        FormatMessage("The size of the content buffer [%1] is less than the limit [%2]", room, room + 1));
}

TEST_F(ContentBuf, UsedSizeOfASerialForm) {
    EXPECT_EQ(CContentBuf::GetUsedSize(4), 0u);
    EXPECT_EQ(CContentBuf::GetUsedSize(14), 10u);
    // Subtracting the header from 3 would wrap to a huge unsigned size, hence the refusal.
    EXPECT_EQ(
        iotest::FailureOf([] { CContentBuf::GetUsedSize(3); }),
        "Cannot calculate CContentBuf used size: serialized size [3] cannot be smaller than header size [4]");
    EXPECT_EQ(CContentBuf::GetSerializedSize(10), 14u);
    EXPECT_EQ(CContentBuf::Create(7)->GetSerializedSize(), 11u);
}

// Reads serial forms with Python's struct module: "<length>|<content hex>|<bytes left over>".
const char* const kSerialReader = R"(
import struct, sys
data = sys.stdin.buffer.read()
(length,) = struct.unpack_from('<I', data, 0)
content = data[4:4 + length]
assert len(content) == length
print('%d|%s|%d' % (length, content.hex(), len(data) - 4 - length))
)";

TEST_F(ContentBuf, TheSerialFormIsTheLengthAndTheBytesInUse) {
    // No content at all, a short text, and one that is longer than a page.
    const std::string texts[] = {"", "hello", std::string(5000, 'z')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        const content_buf_ptr buffer = CContentBuf::Create(text.size() + 100);
        // Marks the whole capacity, so that any byte written from beyond the size in use would
        // show up as X in the form.
        std::memset(buffer->GetData(), 'X', text.size() + 100);
        if (!text.empty()) std::memcpy(buffer->GetData(), text.data(), text.size());
        buffer->SetUsedSize(text.size());  // the tail stays 'X' in the block, but is no content
        const std::string form = SerialForm(*buffer);
        const auto decoded = testsupport::RunPython(kSerialReader, {}, form);
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        std::string hex;
        // The unsigned type keeps the shift and the table index from going negative for bytes of
        // 0x80 and above; 'h' is 0x68 and gives 6 and 8.
        for (unsigned char ch : text)
            hex += FormatMessage("{}{}", "0123456789abcdef"[ch >> 4], "0123456789abcdef"[ch & 15]);
        // The final 0 is the count of bytes after the content; a form that carried the tail along
        // would give 100 here.
        EXPECT_EQ(decoded.out, FormatMessage("%1|%2|0\n", text.size(), hex));

        const content_buf_ptr back = FromBytes(form);
        EXPECT_EQ(Content(*back), text);
        EXPECT_TRUE(Aligned(back->GetData()));
    }
}

TEST_F(ContentBuf, BytesOfAnEarlierUserNeverReachASerialForm) {
    const void* block = nullptr;
    {
        const content_buf_ptr earlier = CContentBuf::CreateDefault(300000);
        // Fills the block beyond the 300000 bytes in use, up to its very end, so that whatever
        // part is reused later holds old bytes.
        std::memset(earlier->GetData(), 'S', earlier->GetBlockRoom());
        block = earlier->GetData();
    }
    // Ten bytes ask for 0x61000, and the reserve policy accepts a larger pooled block, so the
    // 0xA1000 one just given back can serve. The page policy would not take it.
    const content_buf_ptr later = FromBytes(std::string("\x0a\x00\x00\x00", 4) + "0123456789");
    ASSERT_EQ(later->GetData(), block);  // the same pooled block, still full of the earlier bytes
    // Index 10 is the first byte after the new content, which proves that the old bytes really are
    // within reach of a mistake.
    EXPECT_EQ(static_cast<const char*>(later->GetData())[10], 'S');
    const std::string form = SerialForm(*later);
    EXPECT_EQ(form, std::string("\x0a\x00\x00\x00", 4) + "0123456789");
    const auto decoded = testsupport::RunPython(kSerialReader, {}, form);
    EXPECT_EQ(decoded.out, "10|30313233343536373839|0\n");

    const auto reader = later->CreateReader();
    char out[64] = {};
    // Asks for 64 bytes but gets the 10 in use; the next read reports the end with 0.
    EXPECT_EQ(reader->Read(out, sizeof(out)), 10u);
    EXPECT_EQ(reader->Read(out, sizeof(out)), 0u);
}

TEST_F(ContentBuf, ShortOrOversizedSerialFormsAreRefused) {
    // Lowers the bound to 100 so that 101, or 0x65, is the first length refused; the last check
    // shows that 100 itself passes.
    cnt::SetBufReaderMaxDataSizeSource([]() -> uint32_t { return 100; });
    struct case_t {
        std::string bytes;
        const char* failure;
        bool takesBlock;  // the block taken goes back to the pool when the read fails
    };
    const case_t cases[] = {
        {std::string("\x0a\x00", 2),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).",
         false},
        {std::string("\x0a\x00\x00\x00", 4) + "0123",
         "Failed to retrieve value from the binary stream: received less bytes (4) than expected (10).",
         true},
        {std::string("\x65\x00\x00\x00", 4) + std::string(101, 'a'),
         "The announced length [101] of the buffer exceeds the limit [100].", false},
        {std::string("\xff\xff\xff\xff", 4),
         "The announced length [4294967295] of the buffer exceeds the limit [100].", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.failure);
        // Taken before the attempt, so that the difference afterwards is what this case alone gave
        // back.
        const size_t pooled = bufs_pool_t::Instance()->GetPooledBytes();
        EXPECT_EQ(testsupport::FailureLines([&] { FromBytes(c.bytes); }, "Failed to unserialize"),
                  std::string(c.failure) + "\nFailed to unserialize buffer with data.");
        // A length of 10 passes the bound and takes one factor plus the reservation, 0x61000,
        // before its content runs short. The other cases fail before a block is asked for.
        EXPECT_EQ(bufs_pool_t::Instance()->GetPooledBytes() - pooled, c.takesBlock ? 0x61000u : 0u);
        // Starts the next case with an empty pool, so that it cannot draw on the block this one
        // gave back.
        util::CSingletonManager::RemoveSingleton<bufs_pool_t>();
    }
    EXPECT_EQ(Content(*FromBytes(std::string("\x64\x00\x00\x00", 4) + std::string(100, 'a'))),
              std::string(100, 'a'));
}

TEST_F(ContentBuf, AReaderSeesTheContentOfItsTimeAndCannotWrite) {
    content_buf_ptr buffer = CContentBuf::Create(8);
    std::memcpy(buffer->GetData(), "abcdefgh", 8);
    const auto reader = buffer->CreateReader();
    // The reader keeps its end at 8 but shares the bytes, so it still delivers eight of them, the
    // last four now zero.
    buffer->Resize(4);
    EXPECT_TRUE(reader->HasData());
    char out[3];
    EXPECT_EQ(reader->Read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(reader->Read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), std::string("d\0\0", 3));  // cleared by the shrink
    EXPECT_EQ(reader->Read(out, 3), 2u);
    EXPECT_FALSE(reader->HasData());
    EXPECT_EQ(iotest::FailureOf([&] { reader->Write("x", 1); }), FormatMessage("CContentBufReader", "write"));
}

TEST_F(ContentBuf, ABlockAReaderStillHoldsIsNotPooledAgain) {
    const auto pool = bufs_pool_t::Instance();
    content_buf_ptr buffer = CContentBuf::CreateDefault(100);
    std::memcpy(buffer->GetData(), "kept", 4);
    buffer->SetUsedSize(4);
    const auto reader = buffer->CreateReader();
    // The reader's reference makes the use count 2, so the block stays out of the pool and its
    // content stays readable.
    buffer.reset();
    EXPECT_EQ(pool->GetPooledBytes(), 0u);
    char out[4];
    EXPECT_EQ(reader->Read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "kept");

    // The counterpart without a reader: the same release now puts the whole block of 0x61000 bytes
    // into the pool.
    content_buf_ptr other = CContentBuf::CreateDefault(100);
    other.reset();
    EXPECT_EQ(pool->GetPooledBytes(), 0x61000u);
}

TEST_F(ContentBuf, ReleaseBlockGivesTheBlockBackAtOnce) {
    const auto pool = bufs_pool_t::Instance();
    const content_buf_ptr buffer = CContentBuf::CreateDefault(100);
    buffer->ReleaseBlock();
    EXPECT_EQ(buffer->GetCapacity(), 0u);
    EXPECT_EQ(buffer->GetSize(), 0u);
    EXPECT_EQ(buffer->GetData(), nullptr);
    EXPECT_FALSE(buffer->CanHold(1));
    EXPECT_EQ(pool->GetPooledBytes(), 0x61000u);
    // The second call finds no block and does nothing; giving the same block back twice would let
    // the pool hand it to two buffers.
    buffer->ReleaseBlock();
    EXPECT_EQ(pool->GetPooledBytes(), 0x61000u);
}

TEST_F(ContentBuf, ContentBuffersLiveInTheManagersRecords) {
    const auto records = pool::CPoolsMngr::Instance()->GetContentBufPool();
    { const content_buf_ptr buffer = CContentBuf::Create(10); }
    // The buffer above ended with its scope and left its record free; the next buffer takes that
    // record, which brings the count back to 0.
    EXPECT_EQ(records->GetFreeCount(), 1u);
    const content_buf_ptr buffer = CContentBuf::Create(10);
    EXPECT_EQ(records->GetFreeCount(), 0u);
    EXPECT_EQ(buffer.GetPool(), records);
}

}  // namespace
