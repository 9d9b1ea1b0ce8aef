#include "io/blocks/fib_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/format/format_message.h"
#include "io/blocks/testing/block_bytes.h"
#include "io/devices/mem_stream.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/python_oracle.h"

namespace fibtest {
namespace {

using blocktest::Content;
using blocktest::Hex;

using io::block::CContentBuf;
using io::block::CDataBlock;
using io::block::CFibBlock;
using io::block::content_buf_ptr;
using io::block::fib_block_ptr;
using io::block::SBlockIdentity;
using stream_t = io::mem_stream_tt<cnt::byte_array_t>;

std::string Form(const CFibBlock& block) {
    stream_t stream;
    block.Serial(stream);
    return std::string(stream.GetBuffer()->begin(), stream.GetBuffer()->end());
}

fib_block_ptr FromForm(const std::string& bytes) {
    stream_t stream(cnt::MakeSharedArray(bytes.data(), bytes.size()));
    return CFibBlock::Unserialize(stream);
}

// ordinal|offset|size|flag|bytes after the flag, from the table of the form.
const char* const kFibReader = R"(
import struct, sys
for line in sys.stdin.read().split():
    d = bytes.fromhex(line)
    ordinal, offset, size, flag = struct.unpack_from('<QQII', d, 0)
    print('%d|%d|%d|%d|%d' % (ordinal, offset, size, flag, len(d) - 24))
)";

TEST(FibBlock, BinaryFormsAgreeWithAStructReader) {
    const fib_block_ptr sparse = CFibBlock::Create(4096, 7, 1024);
    const fib_block_ptr withData = CFibBlock::Create(8192, 8, Content("payload"));
    const std::string sparseForm = Form(*sparse);
    const std::string dataForm = Form(*withData);
    EXPECT_EQ(sparseForm.size(), 24u);
    EXPECT_EQ(sparse->GetSerializedDataSize(), 4u);
    EXPECT_EQ(withData->GetSerializedDataSize(), 4u + 16 + 4 + 7);
    EXPECT_EQ(dataForm.size(), 20 + withData->GetSerializedDataSize());

    const auto lines =
        testsupport::PythonOracle(kFibReader, Hex(sparseForm) + "\n" + Hex(dataForm) + "\n", 2);
    EXPECT_EQ(lines[0], "7|4096|1024|0|0");
    EXPECT_EQ(lines[1], "8|8192|7|1|27");

    EXPECT_TRUE(FromForm(sparseForm)->IsSparse());
    const fib_block_ptr back = FromForm(dataForm);
    ASSERT_FALSE(back->IsSparse());
    EXPECT_EQ(back->GetIdentity().GetOffset(), 8192u);
    EXPECT_EQ(std::string(static_cast<const char*>(back->GetDataBlockRef().GetBuffer()->GetData()), 7),
              "payload");

    std::string flagTwo = dataForm;
    flagTwo[20] = 2;  // any flag but 0 reads a data block
    EXPECT_FALSE(FromForm(flagTwo)->IsSparse());
}

TEST(FibBlock, TextForms) {
    EXPECT_EQ(CFibBlock::Create(4096, 7, 1024)->ToString(),
              "Block ID:[7],offset:[4096],size:[1024],Sparse block");
    EXPECT_EQ(CFibBlock::Create(0, 1, Content("ab"))->ToString(),
              "Block ID:[1],offset:[0],size:[2],Data block");
    EXPECT_EQ(SBlockIdentity(1, 2, 3).ToString(), "Ordinal number: 1, offset: 2, size: 3");
}

TEST(FibBlock, BadFormsAndSizesFail) {
    EXPECT_EQ(testsupport::FailureLines([] { FromForm(std::string(19, '\0')); }, "Failed to unserialize"),
              "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).\n"
              "Failed to unserialize block identity.\nFailed to unserialize FIB block.");
    EXPECT_EQ(testsupport::FailureLines([] { FromForm(std::string(22, '\0')); }, "Failed to unserialize"),
              "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).\n"
              "Failed to unserialize FIB block.");
    EXPECT_EQ(testsupport::FailureLines(
                  [] { FromForm(std::string(20, '\0') + std::string("\x01\x00\x00\x00", 4)); },
                  "Failed to unserialize"),
              "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).\n"
              "Failed to unserialize data block.\nFailed to unserialize FIB block.");

    const fib_block_ptr huge = CFibBlock::Create(0, 1, uint64_t{1} << 32);
    stream_t stream;
    EXPECT_EQ(testsupport::FailureLines([&] { huge->Serial(stream); }, "Failed to serialize"),
              "Block size [4294967296] does not fit the 32-bit field of the block identity.\n"
              "Failed to serialize block identity.");
    EXPECT_EQ(stream.GetBuffer()->size(), 0u);
    EXPECT_EQ(testsupport::FailureOf([] { CFibBlock::Create(0, 1, content_buf_ptr()); }), "nullptr");
    EXPECT_EQ(testsupport::FailureOf([] { CFibBlock::Create(0, 1, 5)->GetDataBlockRef(); }),
              "Sparse block does not have attached data-block.");
}

TEST(FibBlock, SizeComesFromTheDataBlock) {
    const auto data = CDataBlock::Create(500, 2, Content("zz"), digest::digest_t(), nullptr);
    const fib_block_ptr block = CFibBlock::Create(10, 11, data);
    EXPECT_EQ(block->GetIdentity().GetSize(), 500u);
    EXPECT_EQ(block->GetDataBlock(), data);  // shared
}

TEST(FibBlock, APooledBlockComesBackWithoutItsDataBlock) {
    const CFibBlock* first = nullptr;
    {
        const fib_block_ptr block = CFibBlock::Create(0, 1, Content("data"));
        first = block.get();
    }
    const fib_block_ptr again = CFibBlock::Create(4096, 2, 4096);
    EXPECT_EQ(again.get(), first);
    EXPECT_TRUE(again->IsSparse());
    EXPECT_EQ(again->GetIdentity().GetOrdinal(), 2u);
}

TEST(FibBlock, AClonedBlockSharesTheContentButNotTheDataBlock) {
    const fib_block_ptr block = CFibBlock::Create(0, 1, Content("data"));
    const fib_block_ptr clone = CFibBlock::Clone(*block);
    EXPECT_NE(clone.get(), block.get());
    EXPECT_NE(clone->GetDataBlock().get(), block->GetDataBlock().get());
    EXPECT_EQ(clone->GetDataBlockRef().GetBuffer(), block->GetDataBlockRef().GetBuffer());
    EXPECT_EQ(clone->GetIdentity().GetSize(), 4u);
    clone->GetDataBlockRef().ClearDigest();
    clone->ReleaseDataBlock();
    EXPECT_TRUE(clone->IsSparse());
    EXPECT_FALSE(block->IsSparse());
    EXPECT_TRUE(CFibBlock::Clone(*CFibBlock::Create(1, 2, 3))->IsSparse());
}

TEST(FibBlock, PointerCopiesAndReleasesFromThreads) {
    const fib_block_ptr shared = CFibBlock::Create(0, 1, Content("shared"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const fib_block_ptr copy = shared;
                const auto data = copy->GetDataBlock();
                if (data->GetOriginalSize() != 6) ++wrong;
                const fib_block_ptr own =
                    CFibBlock::Create(static_cast<uint64_t>(t), static_cast<uint64_t>(i), Content("x"));
                if (own->GetIdentity().GetOrdinal() != static_cast<uint64_t>(i)) ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every copy and every block made on the way is gone: the content is the data block's and this
    // pointer's only.
    EXPECT_EQ(shared->GetDataBlockRef().GetBufferPtr().GetUseCount(), 2u);
}

}  // namespace
}  // namespace fibtest
