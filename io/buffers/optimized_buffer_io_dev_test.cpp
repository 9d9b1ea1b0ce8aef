/*
 * Checks the gathering device against a scripted target that records the size offered in each
 * write and the bytes it took. The tests move from the in-memory device underneath, through the
 * size threshold and flushes that stop halfway, to destruction and the stream on top. Caps and
 * failure counts set on the target decide how much it takes, so one flush can be followed call by
 * call.
 */
#include "io/buffers/optimized_buffer_io_dev.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "io/buffers/data_buffer_io_dev.h"
#include "io/buffers/fast_buffer.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "io/testing/scripted_device.h"
#include "logging/log_capture.h"

namespace {

using buffers::CDataBufferIoDev;
using buffers::COptimizedBufferedStream;
using buffers::COptimizedBufferIoDev;
using iotest::FailureOf;
using iotest::ScriptedDevice;

// Repeats the 26 letters from first on, so Letters(60) ends in 'h' (59 % 26 = 7). Neighbouring
// bytes differ, and a 25-byte piece sent twice or dropped changes the text, as 25 is no multiple
// of 26.
std::string Letters(size_t n, char first = 'a') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(first + i % 26);
    return s;
}

boost::shared_ptr<buffers::CFastBuffer> BufferOf(const std::string& bytes) {
    return boost::make_shared<buffers::CFastBuffer>(bytes.data(), bytes.size());
}

TEST(DataBufferIoDevTest, ReadsWritesAndTheUnreadWindow) {
    auto buffer = BufferOf("0123456789");
    CDataBufferIoDev dev(buffer);
    char got[4];
    EXPECT_EQ(dev.Read(got, 4), 4u);
    EXPECT_EQ(std::string(got, 4), "0123");
    EXPECT_EQ(dev.GetRemainingSize(), 6u);
    const auto rest = dev.GetRemainingBuffer();
    EXPECT_EQ(rest->GetSize(), 6u);
    EXPECT_EQ(rest->GetData(), static_cast<char*>(buffer->GetData()) + 4);  // a window, not a copy

    // Reads and writes share one position. It stands at 4, so the ten letters replace the six
    // unread digits and extend the buffer to 4 + 10 = 14 bytes; the read that follows starts at 14
    // and finds nothing.
    EXPECT_EQ(dev.Write("ABCDEFGHIJ", 10), 10u);
    EXPECT_EQ(buffer->GetSize(), 14u);
    EXPECT_EQ(std::string(static_cast<char*>(buffer->GetData()), 14), "0123ABCDEFGHIJ");
    EXPECT_EQ(dev.Read(got, 4), 0u);

    // Another holder shrinks the shared buffer below the position: the end of the data for reads.
    buffer->Resize(3);
    EXPECT_EQ(dev.Read(got, 4), 0u);
    // The position is still 14 while the size is 3. The remaining size would be negative, which
    // size_t cannot hold, so this call fails where a read just returns 0.
    EXPECT_EQ(FailureOf([&] { dev.GetRemainingSize(); }), "Invalid current offset in fast buffer device.");
    EXPECT_EQ(CDataBufferIoDev().GetBuffer()->GetSize(), 0u);
}

TEST(OptimizedBufferIoDevTest, SmallWritesGatherLargeOnesGoDirect) {
    struct Case {
        const char* name;
        std::function<void(COptimizedBufferIoDev&)> run;
        std::vector<size_t> targetWrites;
    };
    // The two lengths lie on either side of kDirectWriteSize: 1535 is the largest write that is
    // gathered, 1536 the smallest that goes straight to the target.
    const std::string small = Letters(1535);
    const std::string large = Letters(1536, 'A');
    char readBuffer[8];
    const std::vector<Case> cases = {
        {"1535 bytes wait", [&](auto& d) { d.Write(small.data(), small.size()); }, {}},
        {"1535 bytes leave with a flush",
         [&](auto& d) {
             d.Write(small.data(), small.size());
             d.Flush();
         },
         {1535}},
        {"1535 bytes leave before a read",
         [&](auto& d) {
             d.Write(small.data(), small.size());
             d.Read(readBuffer, sizeof(readBuffer));
         },
         {1535}},
        {"1535 bytes leave before a large write, which follows without a copy",
         [&](auto& d) {
             d.Write(small.data(), small.size());
             d.Write(large.data(), large.size());
         },
         {1535, 1536}},
        {"10, 20 and 30 bytes are one write",
         [&](auto& d) {
             for (size_t n : {10, 20, 30})
                 d.Write(small.data(), n);
             d.Flush();
         },
         {60}},
        {"an empty flush makes no call", [&](auto& d) { d.Flush(); }, {}},
    };
    for (const auto& c : cases) {
        auto target = boost::make_shared<ScriptedDevice>("reply");
        COptimizedBufferIoDev dev(target);
        c.run(dev);
        // Must be checked while dev is alive: its destructor flushes, which would add a write of
        // 1535 bytes to the case that expects none.
        EXPECT_EQ(target->writeSizes, c.targetWrites) << c.name;
    }
}

TEST(OptimizedBufferIoDevTest, AFlushHandsOverEveryByteOrFails) {
    const std::string data = Letters(60);
    // A target that takes 25 bytes a call gets them all in three calls.
    auto partial = boost::make_shared<ScriptedDevice>();
    partial->writeCap = 25;
    {
        COptimizedBufferIoDev dev(partial);
        dev.Write(data.data(), data.size());
        dev.Flush();
    }
    // The sizes are those offered, not those taken: 60 offered and 25 taken, 35 offered and 25
    // taken, then the last 10.
    EXPECT_EQ(partial->writeSizes, (std::vector<size_t>{60, 35, 10}));
    EXPECT_EQ(partial->written, data);

    // One that takes part and then nothing fails the flush; the next flush sends only what is left.
    auto stalling = boost::make_shared<ScriptedDevice>();
    stalling->writeCap = 25;
    // The first call takes 25 bytes and the second throws, so the failed flush leaves 35 bytes in
    // the buffer.
    stalling->writesBeforeFailure = 1;
    COptimizedBufferIoDev dev(stalling);
    dev.Write(data.data(), data.size());
    EXPECT_EQ(FailureOf([&] { dev.Flush(); }), "inner write failed");
    stalling->writesBeforeFailure = -1;
    // Now the target returns 0 instead of throwing. The message counts from the start of this
    // flush, hence 0 of 35 and not 25 of 60, and the 35 bytes stay for the next attempt.
    stalling->takeNothing = true;
    EXPECT_EQ(FailureOf([&] { dev.Flush(); }),
              "Failed to write value to the binary stream: written less bytes (0) than expected (35).");
    stalling->takeNothing = false;
    stalling->writeCap = 100;
    dev.Flush();
    // Equal to the full text only if the 25 bytes taken by the first flush were not sent again and
    // none of the other 35 were lost.
    EXPECT_EQ(stalling->written, data);
}

TEST(OptimizedBufferIoDevTest, GivenBufferStartsEmptyAndDestructionFlushesOrLogs) {
    auto target = boost::make_shared<ScriptedDevice>();
    auto gathering = BufferOf(Letters(100));
    {
        COptimizedBufferIoDev dev(target, gathering);
        EXPECT_EQ(gathering->GetSize(), 0u);
        dev.Write("xy", 2);
    }
    EXPECT_EQ(target->written, "xy");

    logging::log_capture_t log;
    auto failing = boost::make_shared<ScriptedDevice>();
    // The write of "lost" succeeds, as four bytes are only gathered. The target fails when the
    // temporary is destroyed at the end of its statement, and the destructor turns that into one
    // log line.
    failing->writesBeforeFailure = 0;
    { COptimizedBufferIoDev(failing).Write("lost", 4); }
    EXPECT_EQ(iotest::LinesWith(log, "Failed to flush fast buffer data.").size(), 1u);
}

// A stream whose device was swapped for another kind, as a derived stream could do.
struct SwappedStream : COptimizedBufferedStream {
    // The base constructor installs a buffered device and the body replaces it with the plain one,
    // so the cast in Flush yields null.
    explicit SwappedStream(const boost::shared_ptr<io::io_dev_t>& dev) : COptimizedBufferedStream(dev) {
        m_device = dev;
    }
};

TEST(OptimizedBufferIoDevTest, TheStreamFlushesItsDevice) {
    auto target = boost::make_shared<ScriptedDevice>();
    COptimizedBufferedStream stream(target);
    // Twelve bytes in all: 4 for the first number, 4 for the string's length, 2 for its letters
    // and 2 for the last number. They stay in memory until the flush sends them as one write.
    stream << uint32_t{1} << std::string("ab") << uint16_t{2};
    EXPECT_TRUE(target->writeSizes.empty());
    stream.Flush();
    EXPECT_EQ(target->writeSizes, (std::vector<size_t>{12}));

    SwappedStream swapped(target);
    EXPECT_EQ(FailureOf([&] { swapped.Flush(); }),
              "Failed to cast binary stream device to buffered device object.");
}

}  // namespace
