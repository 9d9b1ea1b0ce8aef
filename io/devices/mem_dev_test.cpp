/*
 * Runs one set of memory device tests over four buffer types, partly through the device itself and
 * partly through a stream on top of it. A Buffers specialization for each type makes a buffer from
 * text, reads it back as text and shrinks it, so the test bodies never touch a type's own
 * interface. The tests check the contents, the position and the remaining count after reads,
 * writes, skips and seeks, at the end of the buffer above all.
 */
#include "io/devices/mem_dev.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>

#include "core/cnt/array.h"
#include "core/cnt/sec_allocator.h"
#include "io/buffers/fast_buffer.h"
#include "io/buffers/pooled_buf.h"
#include "io/devices/mem_stream.h"
#include "io/testing/failure_of.h"

namespace {

using iotest::FailureOf;

// The operations behave the same over every buffer kind; only the way to reach the bytes differs.
template <class B>
struct Buffers;
template <>
struct Buffers<cnt::array_t<char>> {
    static boost::shared_ptr<cnt::array_t<char>> Make(const std::string& s) {
        return boost::make_shared<cnt::array_t<char>>(s.data(), s.size());
    }
    static std::string Text(const cnt::array_t<char>& b) { return std::string(b.begin(), b.end()); }
    static void Shrink(cnt::array_t<char>& b, size_t n) { b.resize(n); }
};
template <>
struct Buffers<cnt::sec_byte_array_t> {
    static boost::shared_ptr<cnt::sec_byte_array_t> Make(const std::string& s) {
        return boost::make_shared<cnt::sec_byte_array_t>(s.data(), s.size());
    }
    static std::string Text(const cnt::sec_byte_array_t& b) { return std::string(b.begin(), b.end()); }
    // Cut by erase: resize would bring in its growing path, on which g++ 12 at -O3 reports a write
    // past a block it cannot see is large enough.
    static void Shrink(cnt::sec_byte_array_t& b, size_t n) { b.erase(b.begin() + n, b.end()); }
};
template <>
struct Buffers<buffers::CFastBuffer> {
    static boost::shared_ptr<buffers::CFastBuffer> Make(const std::string& s) {
        return boost::make_shared<buffers::CFastBuffer>(s.data(), s.size());
    }
    static std::string Text(const buffers::CFastBuffer& b) {
        return std::string(static_cast<const char*>(b.GetData()), b.GetSize());
    }
    static void Shrink(buffers::CFastBuffer& b, size_t n) { b.Resize(n); }
};

template <>
struct Buffers<io::block::CPooledBuf> {
    // This type is filled in two steps: Resize first gives the block its length, then the bytes
    // are copied in. GetData has to be called after Resize, so that the pointer belongs to the
    // resized block.
    static boost::shared_ptr<io::block::CPooledBuf> Make(const std::string& s) {
        auto buffer = boost::make_shared<io::block::CPooledBuf>();
        buffer->Resize(s.size());
        std::copy(s.begin(), s.end(), static_cast<char*>(buffer->GetData()));
        return buffer;
    }
    static std::string Text(const io::block::CPooledBuf& b) {
        return std::string(static_cast<const char*>(b.GetData()), b.GetSize());
    }
    static void Shrink(io::block::CPooledBuf& b, size_t n) { b.Resize(n); }
};

template <class B>
class MemDevTest : public ::testing::Test {
protected:
    using dev_t = io::mem_dev_tt<B>;
    using helper = Buffers<B>;
};

using BufferKinds =
    ::testing::Types<cnt::array_t<char>, cnt::sec_byte_array_t, buffers::CFastBuffer, io::block::CPooledBuf>;
// Each typed test below is instantiated once per listed type. A type added to the list also needs
// a Buffers specialization, because the primary template is only declared and the tests would not
// compile without one.
TYPED_TEST_SUITE(MemDevTest, BufferKinds);

TYPED_TEST(MemDevTest, ANewStreamHoldsWhatWasWritten) {
    io::mem_stream_tt<TypeParam> stream;
    stream << uint32_t{7};
    // The length 4 is passed explicitly, since the literal holds zero bytes at which a plain C
    // string would stop. The value 7 is stored with its lowest byte first.
    EXPECT_EQ(TestFixture::helper::Text(*stream.GetBuffer()), std::string("\x07\x00\x00\x00", 4));
    EXPECT_EQ(stream.GetRemaining(), 0u);
    EXPECT_EQ(stream.GetDevice()->GetPosition(), 4u);
}

// Follows the position through a buffer of 10 bytes: 4 after the read, 10 after the skip, still 10
// after the failed calls, then 8, and 10 again after the last read.
TYPED_TEST(MemDevTest, ReadsSkipsAndSeeksStayInsideTheBuffer) {
    typename TestFixture::dev_t dev(TestFixture::helper::Make("0123456789"));
    char buf[8] = {};
    EXPECT_EQ(dev.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(dev.GetRemaining(), 6u);
    dev.Skip(6);  // to exactly the end
    EXPECT_EQ(dev.Read(buf, 1), 0u);
    // The message is compared in full, so the size, offset and skip count must each land in the
    // right place.
    EXPECT_EQ(
        FailureOf([&] { dev.Skip(1); }),
        "Failed to seek memory stream pointer : out of the buffer (buffer size '10', current offset '10', "
        "seek size '1').");

    dev.Seek(10);
    EXPECT_EQ(
        FailureOf([&] { dev.Seek(11); }),
        "Failed to seek memory stream pointer : out of the buffer (buffer size '10', current offset '10', "
        "seek offset '11').");
    // A failed seek must leave the position where it was.
    EXPECT_EQ(dev.GetPosition(), 10u);
    dev.Seek(8);
    EXPECT_EQ(dev.Read(buf, 8), 2u);  // only what is left
    EXPECT_EQ(std::string(buf, 2), "89");
}

TYPED_TEST(MemDevTest, WritesGrowButNeverShrinkTheBuffer) {
    auto buffer = TestFixture::helper::Make("0123456789");
    typename TestFixture::dev_t dev(buffer);
    dev.Write("ab", 2);  // a device over existing data starts at its beginning
    EXPECT_EQ(TestFixture::helper::Text(*buffer), "ab23456789");
    dev.Seek(8);
    // Three bytes at position 8 end at 11, so the buffer of 10 grows by one. The two-byte write at
    // 2 further down ends inside the buffer and must leave the size at 11.
    EXPECT_EQ(dev.Write("xyz", 3), 3u);
    EXPECT_EQ(TestFixture::helper::Text(*buffer), "ab234567xyz");
    dev.Seek(2);
    dev.Write("--", 2);
    EXPECT_EQ(TestFixture::helper::Text(*buffer), "ab--4567xyz");
    EXPECT_EQ(dev.GetPosition(), 4u);
    // The current pointer is the data start plus the position, so here it points at index 4 of the
    // text above.
    EXPECT_EQ(dev.GetCurrentPtr()[0], '4');
}

// The buffer is cut to 5 bytes while the device stays at position 8. Remaining must then come out
// as 0 rather than as 5 - 8 wrapped around to a huge size.
TYPED_TEST(MemDevTest, ABufferShrunkBehindThePositionReadsAsTheEnd) {
    auto buffer = TestFixture::helper::Make("0123456789");
    typename TestFixture::dev_t dev(buffer);
    dev.Seek(8);
    TestFixture::helper::Shrink(*buffer, 5);
    char buf[4];
    EXPECT_EQ(dev.GetRemaining(), 0u);
    EXPECT_EQ(dev.Read(buf, 4), 0u);
    EXPECT_THROW(dev.Skip(1), std::exception);
    dev.Write("!", 1);  // writing there grows the buffer again, zero-filling the gap for the arrays
    // Only the first five bytes and the total size (8 + 1 = 9) are compared, because what lies in
    // the gap at indexes 5 to 7 depends on the buffer type.
    EXPECT_EQ(TestFixture::helper::Text(*buffer).substr(0, 5), "01234");
    EXPECT_EQ(TestFixture::helper::Text(*buffer).size(), 9u);
}

TYPED_TEST(MemDevTest, AStreamOverAReceivedBufferParsesIt) {
    // Seven bytes: a four-byte length of 2, the text "hi" and one byte of value 5. Reading them in
    // that order must use up the buffer exactly.
    io::mem_stream_tt<TypeParam> stream(TestFixture::helper::Make(std::string("\x02\x00\x00\x00hi\x05", 7)));
    std::string text;
    uint8_t tail = 0;
    stream >> text >> tail;
    EXPECT_EQ(text, "hi");
    EXPECT_EQ(tail, 5u);
    EXPECT_EQ(stream.GetRemaining(), 0u);
}

// Only the array type is covered here: its accessor turns an empty array into a null pointer. The
// zero-length read and write must return before they use that pointer, and the write must not grow
// the array.
TEST(MemDevTest, AnEmptyArrayHasNoCurrentPointer) {
    io::mem_dev_tt<cnt::array_t<char>> dev;
    EXPECT_EQ(dev.GetCurrentPtr(), nullptr);
    char buf[1];
    EXPECT_EQ(dev.Read(buf, 1), 0u);
    EXPECT_EQ(dev.Write(buf, 0), 0u);
    EXPECT_EQ(dev.GetBuffer()->size(), 0u);
}

}  // namespace
