/*
 * Checks the blob's size limit, its storage rules, its behaviour under a CSerializationStream and
 * its form on binary streams. Many failures are compared by their full text through
 * msgtest::FailureText, so a changed wording breaks these tests. Memory streams and a scripted
 * device supply the input for the two read paths: one fails before taking storage, the other grows
 * as bytes arrive.
 */
#include "io/message/blob.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/cnt/array.h"
#include "io/devices/mem_stream.h"
#include "io/message/serialization_stream.h"
#include "io/message/testing/failure_text.h"
#include "io/testing/scripted_device.h"

namespace {

using io::message::Blob;
using io::message::CSerializationStream;

TEST(BlobTest, SizeLimit) {
    const auto pool = boost::make_shared<io::block::bufs_pool_t>();
    // 2147483643 is kSizeLimit itself, the smallest size refused.
    EXPECT_EQ(msgtest::FailureText([&] { Blob(2147483643, Blob::kNoFill, pool); }),
              "Failed to create blob. Max blob size: [2147483643], New blob size: [2147483643]");
    // The source has only 4 bytes, so this case relies on the size check coming before the copy.
    EXPECT_EQ(msgtest::FailureText([&] { Blob(std::string(4, 'x').data(), 2147483643); }),
              "Failed to create blob. Max blob size: [2147483643], New blob size: [2147483643]");
    Blob blob(3, Blob::kZeroFill, pool);
    EXPECT_EQ(msgtest::FailureText([&] { blob.Resize(2147483643); }),
              "Failed to resize buffer. Max blob size: [2147483643], New blob size: [2147483643]");
    // 4294967296 is 2^32, which would become 0 if the size were cut to 32 bits before the
    // comparison.
    EXPECT_EQ(msgtest::FailureText([&] { blob.Reserve(4294967296); }),
              "Failed to reserve buffer. Max blob size: [2147483643], Reserve size: [4294967296]");
    EXPECT_EQ(blob.GetLength(), 3u);
    EXPECT_EQ(msgtest::FailureText([] { Blob(Blob::pool_ptr()); }),
              "boost::shared_ptr<io::block::bufs_pool_t> is null");
    EXPECT_EQ(msgtest::FailureText([] { Blob(boost::shared_ptr<io::block::CPooledBuf>(), 0); }),
              "boost::shared_ptr<io::block::bufs_pool_t> is null");
}

TEST(BlobTest, StorageFollowsTheLength) {
    const auto pool = boost::make_shared<io::block::bufs_pool_t>();
    Blob blob(100, Blob::kZeroFill, pool);
    EXPECT_EQ(std::string(static_cast<const char*>(blob.GetData()), 100), std::string(100, '\0'));
    void* const data = blob.GetData();
    const size_t capacity = blob.GetCapacity();
    EXPECT_GE(capacity, 100u);
    blob.Resize(10);
    EXPECT_EQ(blob.GetLength(), 10u);
    EXPECT_EQ(blob.GetCapacity(), capacity);
    // Growing to exactly the capacity must stay in the same block; only a larger size may replace
    // it.
    blob.Resize(capacity);
    EXPECT_EQ(blob.GetData(), data);
    blob.Reserve(capacity + 50);
    EXPECT_GE(blob.GetCapacity(), capacity + 50);
    EXPECT_EQ(blob.GetLength(), capacity);

    blob.Resize(0);
    EXPECT_EQ(blob.GetData(), nullptr);
    EXPECT_EQ(blob.GetCapacity(), 0u);
    EXPECT_EQ(blob.GetLength(), 0u);
    EXPECT_EQ(blob.ToString(), "(Blob) Length = 0, Capacity = 0");
    EXPECT_FALSE(blob.Detach());

    Blob copy("abcdef", 6);
    copy.Resize(4);
    // The block was taken for 6 bytes, so "abcd" with a matching GetSize shows that Detach cut it
    // to the length.
    const auto detached = copy.Detach();
    ASSERT_TRUE(detached);
    EXPECT_EQ(std::string(static_cast<const char*>(detached->GetData()), detached->GetSize()), "abcd");
    EXPECT_EQ(copy.GetData(), nullptr);
    EXPECT_EQ(copy.GetLength(), 0u);
    EXPECT_EQ(Blob(pool).GetSize(), 4u);
}

TEST(BlobTest, SerializationStreamBounds) {
    const auto blob = Blob::Create(13, Blob::kZeroFill);
    CSerializationStream out(blob);
    const char bytes[4] = {1, 2, 3, 4};
    // 1 + 4 + 4 + 4 fills the 13 bytes exactly, so one byte more must be refused even if the
    // pooled block is larger.
    out.Write(bytes, 1);
    out.Write(bytes, 4);
    out.Write(bytes, 4);
    out.Write(bytes, 4);
    EXPECT_EQ(msgtest::FailureText([&] { out.Write(bytes, 1); }),
              "CSerializationStream::Write(): Failed to write into buffer, not enough space");
    EXPECT_EQ(out.GetPosition(), 13);
    char back[4] = {};
    out.Read(back, 0);

    CSerializationStream in(blob);
    in.Read(back, 1);
    EXPECT_EQ(back[0], 1);
    in.Read(back, 4);
    // 5 of 13 bytes are consumed and 8 are left, so 9 is one too many. back holds only 4 bytes, so
    // the check has to precede the copy.
    EXPECT_EQ(msgtest::FailureText([&] { in.Read(back, 9); }),
              "CSerializationStream::Read(): Failed to read from buffer, not enough data");
    EXPECT_EQ(in.GetPosition(), 5);  // a failed transfer moves nothing

    CSerializationStream empty(Blob::Create());
    EXPECT_THROW(empty.Write(bytes, 1), exc::runtime_exc_t);
    EXPECT_THROW(empty.Read(back, 1), exc::runtime_exc_t);
    EXPECT_EQ(msgtest::FailureText([] { CSerializationStream(boost::shared_ptr<Blob>()); }),
              "CSerializationStream::CSerializationStream(): Incorrect parameter <data: {null}>");
}

TEST(BlobTest, DeviceForm) {
    io::mem_stream_tt<cnt::byte_array_t> stream;
    Blob::Create()->Write(stream);
    Blob::Create("xyz", 3)->Write(stream);
    // The empty blob gives just its 4-byte zero length, the second gives 4 + 3 bytes. The explicit
    // count of 11 keeps the embedded zeros.
    EXPECT_EQ(std::string(stream.GetBuffer()->begin(), stream.GetBuffer()->end()),
              std::string("\0\0\0\0\3\0\0\0xyz", 11));

    io::mem_stream_tt<cnt::byte_array_t> in(stream.GetBuffer());
    auto first = Blob::Create();
    first->Read(in);
    EXPECT_EQ(first->GetLength(), 0u);
    auto second = Blob::Create();
    second->Read(in);
    EXPECT_EQ(std::string(static_cast<const char*>(second->GetData()), second->GetLength()), "xyz");

    // Over memory a length beyond the bytes left fails before a block is taken for it.
    const std::string corrupt(
        "\xF0\xFF\xFF\x7F"
        "ab",
        6);
    // The length bytes read as 0x7FFFFFF0 = 2147483632, 11 below the limit, so the limit check
    // passes and the short read is what fails. The literal is split because the hex escape would
    // otherwise take in "ab".
    io::mem_stream_tt<cnt::byte_array_t> corruptIn(boost::make_shared<cnt::byte_array_t>(corrupt.data(), 6));
    auto blob = Blob::Create();
    EXPECT_EQ(msgtest::FailureText([&] { blob->Read(corruptIn); }),
              "Failed to retrieve value from the binary stream: received less bytes (2) than expected "
              "(2147483632).");
    EXPECT_EQ(blob->GetCapacity(), 0u);
    // Elsewhere the block grows as the bytes arrive.
    io::binary_stream_tt dribble(boost::make_shared<iotest::ScriptedDevice>(corrupt));
    EXPECT_EQ(msgtest::FailureText([&] { blob->Read(dribble); }),
              "Failed to retrieve value from the binary stream: received less bytes (2) than expected "
              "(2147483632).");
    // One piece of 1048576 bytes was requested before the 2 bytes ran out.
    EXPECT_LE(blob->GetCapacity(), 1048576u);
    // 0x7FFFFFFB equals the limit, so Read refuses it through Resize before asking for any content
    // bytes.
    const std::string tooLong("\xFB\xFF\xFF\x7F", 4);
    io::binary_stream_tt limit(boost::make_shared<iotest::ScriptedDevice>(tooLong));
    EXPECT_EQ(msgtest::FailureText([&] { blob->Read(limit); }),
              "Failed to resize buffer. Max blob size: [2147483643], New blob size: [2147483643]");
}

}  // namespace
