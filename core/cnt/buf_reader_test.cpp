#include "core/cnt/buf_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cnt/buf_writer.h"
#include "core/exc/runtime_exc.h"

namespace {

cnt::CBufReader::buffer_ptr Bytes(const std::vector<unsigned char>& bytes) {
    return cnt::MakeSharedArray(bytes.data(), bytes.size());
}

// The failure's text and the context line the reader added.
template <class F>
std::string FailureOf(F&& f) {
    try {
        f();
    } catch (const exc::exc_base_t& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(BufReaderTest, ReadsBackWhatTheWriterWrote) {
    cnt::CBufWriter writer;
    writer.WriteBool(true);
    writer.WriteBool(false);
    writer.WriteInt(-7);
    writer.WriteInt(static_cast<int32_t>(4000000000u));
    writer.WriteInt64(-1234567890123ll);
    writer.WriteUInt64(18446744073709551615ull);
    writer.WriteString("text");
    writer.WriteString("");
    writer.WriteBinary(3, "\x01\x00\x02");

    cnt::CBufReader reader(writer.GetBuffer());
    EXPECT_TRUE(reader.ExtractBool());
    EXPECT_FALSE(reader.ExtractBool());
    EXPECT_EQ(reader.ExtractInt(), -7);
    EXPECT_EQ(reader.ExtractUInt(), 4000000000u);
    EXPECT_EQ(reader.ExtractInt64(), -1234567890123ll);
    EXPECT_EQ(reader.ExtractUInt64(), 18446744073709551615ull);
    EXPECT_EQ(reader.ExtractString(), "text");
    EXPECT_EQ(reader.ExtractString(), "");
    cnt::array_t<char> binary(10, 'x');
    reader.ExtractBinary(binary);
    EXPECT_EQ(binary, (cnt::array_t<char>{1, 0, 2}));
    EXPECT_EQ(reader.GetRemaining(), 0u);
}

TEST(BufReaderTest, DecodesFixedBytes) {
    cnt::CBufReader reader(Bytes({0x02, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00, 0x00,
                                  0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}));
    EXPECT_TRUE(reader.ExtractBool());  // any non-zero byte
    EXPECT_EQ(reader.ExtractString(), "abc");
    EXPECT_EQ(reader.ExtractString(), "");
    EXPECT_EQ(reader.ExtractInt64(), static_cast<int64_t>(0x8000000000000001ull));
}

TEST(BufReaderTest, ShortReadsFailWithTheirTexts) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::function<void(cnt::CBufReader&)> extract;
        std::string what;
        uint64_t positionAfter;
    };
    const std::vector<Case> cases = {
        {"int from empty",
         {},
         [](auto& r) { r.ExtractInt(); },
         "Out of the buffer, buffer size '0', struct size '4', buffer pointer '0'.\n"
         "--tr:Failed to extract integer value from buffer.",
         0},
        {"bool from empty",
         {},
         [](auto& r) { r.ExtractBool(); },
         "Out of the buffer, buffer size '0', struct size '1', buffer pointer '0'.\n"
         "--tr:Failed to extract boolean value from buffer.",
         0},
        {"uint from 3 bytes",
         {1, 2, 3},
         [](auto& r) { r.ExtractUInt(); },
         "Out of the buffer, buffer size '3', struct size '4', buffer pointer '0'.\n"
         "--tr:Failed to extract unsigned integer value from buffer.",
         0},
        {"int64 from 7 bytes",
         {1, 2, 3, 4, 5, 6, 7},
         [](auto& r) { r.ExtractInt64(); },
         "Out of the buffer, buffer size '7', struct size '8', buffer pointer '0'.\n"
         "--tr:Failed to extract integer value from buffer.",
         0},
        {"string body short",
         {5, 0, 0, 0, 'a', 'b'},
         [](auto& r) { r.ExtractString(); },
         "Out of the buffer, buffer size '6', struct size '5', buffer pointer '4'.\n"
         "--tr:Failed to extract multi-byte string from buffer .",
         4},
        {"binary body short",
         {5, 0, 0, 0, 'a'},
         [](auto& r) {
             cnt::array_t<char> out;
             r.ExtractBinary(out);
         },
         "Out of the buffer, buffer size '5', struct size '5', buffer pointer '4'.\n"
         "--tr:Failed to extract binary content from buffer.",
         4},
        {"length prefix short",
         {5, 0},
         [](auto& r) { r.ExtractString(); },
         "Out of the buffer, buffer size '2', struct size '4', buffer pointer '0'.\n"
         "--tr:Failed to extract multi-byte string from buffer .",
         0},
    };
    for (const auto& c : cases) {
        cnt::CBufReader reader(Bytes(c.bytes));
        EXPECT_EQ(FailureOf([&] { c.extract(reader); }), c.what) << c.name;
        EXPECT_EQ(reader.GetPosition(), c.positionAfter) << c.name;
    }
}

TEST(BufReaderTest, ReaderWithoutBufferFailsEveryExtraction) {
    cnt::CBufReader reader;
    EXPECT_EQ(FailureOf([&] { reader.ExtractInt(); }),
              "CBufReader buffer not initialized.\n--tr:Failed to extract integer value from buffer.");
    EXPECT_EQ(FailureOf([&] { reader.ExtractString(); }),
              "CBufReader buffer not initialized.\n--tr:Failed to extract multi-byte string from buffer .");
    const void* data = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(FailureOf([&] { reader.ExtractBinary(data, size); }),
              "CBufReader buffer not initialized.\n--tr:Failed to extract binary content from buffer.");
    reader.SetBuffer(Bytes({9, 0, 0, 0}));
    EXPECT_EQ(reader.ExtractInt(), 9);
}

TEST(BufReaderTest, LengthsAboveTheMaximumAreRefusedBeforeTheBody) {
    // The default bound refuses one above 500 MiB without any body behind it.
    cnt::CBufReader byDefault(Bytes({0x01, 0x00, 0x40, 0x1f}));  // 524288001
    EXPECT_EQ(byDefault.GetMaxDataSize(), 524288000u);
    EXPECT_EQ(
        FailureOf([&] { byDefault.ExtractString(); }),
        "Invalid length of the string '524288001'.\n--tr:Failed to extract multi-byte string from buffer .");
    EXPECT_EQ(byDefault.GetPosition(), 4u);
    cnt::CBufReader atLimit(Bytes({0x00, 0x00, 0x40, 0x1f}));  // exactly 524288000: only the body is missing
    EXPECT_NE(FailureOf([&] { atLimit.ExtractString(); }).find("Out of the buffer"), std::string::npos);

    cnt::CBufReader reader(Bytes({4, 0, 0, 0, 'a', 'b', 'c', 'd', 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}));
    reader.SetMaxDataSize(4);
    EXPECT_EQ(reader.ExtractString(), "abcd");  // equal to the maximum is accepted
    cnt::array_t<char> out;
    EXPECT_EQ(FailureOf([&] { reader.ExtractBinary(out); }),
              "Invalid length of the binary data '5'.\n--tr:Failed to extract binary content from buffer.");
    EXPECT_EQ(reader.GetPosition(), 12u);
    EXPECT_TRUE(out.empty());
}

uint32_t SmallLimit() {
    return 8;
}

TEST(BufReaderTest, TheBoundIsTakenFromTheOptionWhenTheReaderIsMade) {
    cnt::CBufReader before;
    cnt::SetBufReaderMaxDataSizeSource(&SmallLimit);
    cnt::CBufReader after;
    cnt::SetBufReaderMaxDataSizeSource(nullptr);
    EXPECT_EQ(before.GetMaxDataSize(), cnt::kDefaultBufReaderMaxDataSize);
    EXPECT_EQ(after.GetMaxDataSize(), 8u);
    EXPECT_EQ(cnt::CBufReader().GetMaxDataSize(), cnt::kDefaultBufReaderMaxDataSize);
}

TEST(BufReaderTest, AStringEndsAtAStoredZeroButConsumesAllItsBytes) {
    cnt::CBufReader reader(Bytes({5, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 1}));
    EXPECT_EQ(reader.ExtractString(), "ab");
    EXPECT_EQ(reader.GetPosition(), 9u);
    EXPECT_TRUE(reader.ExtractBool());
}

TEST(BufReaderTest, BinaryIntoAFixedDestinationNeverWritesPastIt) {
    cnt::CBufReader reader(Bytes({3, 0, 0, 0, 'x', 'y', 'z', 2, 0, 0, 0, 'p', 'q'}));
    char destination[4] = {'-', '-', '-', '-'};
    EXPECT_EQ(FailureOf([&] { reader.ExtractBinary(destination, 2); }),
              "Binary data of 3 bytes does not fit into the destination of 2 bytes.\n"
              "--tr:Failed to extract binary content from buffer.");
    EXPECT_EQ(std::string(destination, 4), "----");
    EXPECT_EQ(reader.GetPosition(), 4u);  // past the refused length, as for any refused length

    reader.SetBuffer(Bytes({3, 0, 0, 0, 'x', 'y', 'z', 2, 0, 0, 0, 'p', 'q'}));
    EXPECT_EQ(reader.ExtractBinary(destination, 3), 3u);
    EXPECT_EQ(std::string(destination, 4), "xyz-");
    EXPECT_EQ(reader.ExtractBinary(destination, sizeof(destination)), 2u);
    EXPECT_EQ(std::string(destination, 4), "pqz-");
}

TEST(BufReaderTest, BinaryWithoutCopyPointsIntoTheBuffer) {
    auto buffer = Bytes({2, 0, 0, 0, 'h', 'i', 0, 0, 0, 0});
    cnt::CBufReader reader(buffer);
    const void* data = nullptr;
    uint64_t size = 99;
    reader.ExtractBinary(data, size);
    EXPECT_EQ(data, buffer->data() + 4);
    EXPECT_EQ(size, 2u);
    reader.ExtractBinary(data, size);
    EXPECT_EQ(size, 0u);
}

class ScriptedSource : public cnt::IBufferSource {
public:
    explicit ScriptedSource(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}
    void Read(void* buffer, uint32_t size, uint32_t timeLimit) override {
        timeLimits.push_back(timeLimit);
        if (size > m_bytes.size() - m_position) throw exc::runtime_exc_t("source ran dry");
        std::memcpy(buffer, m_bytes.data() + m_position, size);
        m_position += size;
    }
    std::vector<uint32_t> timeLimits;

private:
    std::vector<unsigned char> m_bytes;
    size_t m_position = 0;
};

class CountingAllocator : public cnt::IBufferAllocator {
public:
    explicit CountingAllocator(size_t shortBy = 0) : m_shortBy(shortBy) {}
    boost::shared_ptr<cnt::array_t<char>> Allocate(uint32_t size) override {
        requests.push_back(size);
        return cnt::MakeSharedArray(size - std::min<size_t>(size, m_shortBy));
    }
    std::vector<uint32_t> requests;

private:
    size_t m_shortBy;
};

TEST(BufReaderTest, AttachedBuffersComeFromTheSourceInOrder) {
    ScriptedSource source({2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 1, 0, 0, 0, 'c'});
    auto allocator = boost::make_shared<CountingAllocator>();
    cnt::CBufReader reader(allocator);
    reader.ReadBuffers(source, 3);
    EXPECT_EQ(allocator->requests, (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(source.timeLimits, (std::vector<uint32_t>{180, 1800, 180, 180, 1800}));
    ASSERT_EQ(reader.GetBuffersCount(), 3u);
    EXPECT_EQ(*reader.ReadBufferPtr(), (cnt::array_t<char>{'a', 'b'}));
    EXPECT_TRUE(reader.ReadBufferPtr()->empty());
    EXPECT_EQ(*reader.ReadBufferPtr(), (cnt::array_t<char>{'c'}));
    EXPECT_EQ(FailureOf([&] { reader.ReadBufferPtr(); }), "ReadBufferPtr: index out of range");
}

TEST(BufReaderTest, AttachedBufferLengthsAreBoundedBeforeAllocation) {
    ScriptedSource source({1, 0, 0, 0, 'a', 0xff, 0xff, 0xff, 0xff});
    auto allocator = boost::make_shared<CountingAllocator>();
    cnt::CBufReader reader(allocator);
    EXPECT_EQ(FailureOf([&] { reader.ReadBuffers(source, 2); }),
              "Invalid length of the binary data '4294967295'.");
    EXPECT_EQ(allocator->requests, (std::vector<uint32_t>{1}));  // the huge one was never asked for
    EXPECT_EQ(reader.GetBuffersCount(), 1u);                     // the one before the failure stays

    ScriptedSource dry({4, 0, 0, 0, 'a'});
    cnt::CBufReader plain;
    EXPECT_EQ(FailureOf([&] { plain.ReadBuffers(dry, 1); }), "source ran dry");
    EXPECT_EQ(plain.GetBuffersCount(), 0u);
}

TEST(BufReaderTest, AShortArrayFromTheAllocatorIsRefused) {
    ScriptedSource source({4, 0, 0, 0, 'a', 'b', 'c', 'd'});
    cnt::CBufReader reader(boost::make_shared<CountingAllocator>(1));
    EXPECT_EQ(FailureOf([&] { reader.ReadBuffers(source, 1); }),
              "CBufReader: Failed to read attached buffer: the allocator gave 3 bytes for 4.");
}

TEST(BufReaderTest, WriterAndReaderCarryAttachedBuffersThroughASinkAndASource) {
    cnt::CBufWriter writer;
    writer.AddBuffer(cnt::MakeSharedArray("first", 5));
    writer.AddBuffer(cnt::MakeSharedArray("2nd", 3));
    struct Pipe : cnt::IBufferSink {
        std::vector<unsigned char> bytes;
        void Write(const void* b, uint32_t n) override {
            bytes.insert(bytes.end(), static_cast<const unsigned char*>(b),
                         static_cast<const unsigned char*>(b) + n);
        }
    } pipe;
    writer.WriteBuffers(pipe);
    ScriptedSource source(pipe.bytes);
    cnt::CBufReader reader;
    reader.ReadBuffers(source, 2);
    EXPECT_EQ(*reader.ReadBufferPtr(), *writer.GetBuffers()[0]);
    EXPECT_EQ(*reader.ReadBufferPtr(), *writer.GetBuffers()[1]);
}

}  // namespace
