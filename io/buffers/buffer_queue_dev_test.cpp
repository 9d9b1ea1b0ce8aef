/*
 * Drives the device from one or two threads against a real completion port. The single-threaded
 * tests queue everything and complete the port first, because a read that wants more than is
 * queued would otherwise block. The threaded tests are written so that their result is the same
 * whether the other thread is already waiting or has not started yet. Failures are compared by
 * their text.
 */
#include "io/buffers/buffer_queue_dev.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "io/buffers/fast_buffer.h"
#include "io/testing/failure_of.h"
#include "threads/synch/completion_port.h"
#include "threads/testing/await.h"

namespace {

using buffers::CBufferQueueDev;
using iotest::FailureOf;

boost::shared_ptr<buffers::IConstDataBuffer> Chunk(const std::string& bytes) {
    return boost::make_shared<buffers::CFastBuffer>(bytes.data(), bytes.size());
}

struct QueueFixture : ::testing::Test {
    boost::shared_ptr<synch::completion_port_t> port = boost::make_shared<synch::completion_port_t>();
    boost::shared_ptr<CBufferQueueDev> queue = CBufferQueueDev::Create(port, 8);

    std::string ReadAll() {
        std::string all;
        // Seven bytes is an odd size for the chunks used here, so reads begin and end in the
        // middle of buffers.
        char buffer[7];
        for (size_t n; (n = queue->Read(buffer, sizeof(buffer))) != 0;)
            all.append(buffer, n);
        return all;
    }
};

TEST_F(QueueFixture, BuffersReadAsOneRunOfBytes) {
    queue->Push(Chunk("abc"));
    queue->Push(Chunk(""));
    queue->Push(Chunk("defgh"));
    port->SetCompleted();
    char buffer[16];
    EXPECT_EQ(queue->Read(buffer, 16), 8u);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
    EXPECT_EQ(queue->Read(buffer, 16), 0u);
    EXPECT_EQ(queue->Read(buffer, 0), 0u);
    EXPECT_EQ(FailureOf([&] { queue->Write("x", 1); }), "Not supported.");
}

TEST_F(QueueFixture, SkipMovesAcrossBuffers) {
    queue->Push(Chunk("abc"));
    queue->Push(Chunk("defgh"));
    port->SetCompleted();
    // Takes all of "abc" and the "d" of the next buffer, so the following read must resume at
    // position 1.
    EXPECT_EQ(queue->Skip(4), 4u);
    EXPECT_EQ(ReadAll(), "efgh");
    EXPECT_EQ(queue->Skip(4), 0u);
}

TEST_F(QueueFixture, TheNinthPushWaitsForTheReader) {
    // Eight pushes fill the fixture's capacity exactly, so none of them waits.
    for (char c = '1'; c <= '8'; ++c)
        queue->Push(Chunk(std::string(1, c)));
    std::atomic<bool> pushed{false};
    std::thread writer([&] {
        queue->Push(Chunk("9"));
        pushed = true;
        port->SetCompleted();
    });
    // This holds whether the writer is blocked in Push or has not reached it, so it cannot fail
    // through timing.
    EXPECT_FALSE(pushed.load());
    char first = 0;
    EXPECT_EQ(queue->Read(&first, 1), 1u);  // frees one place
    EXPECT_TRUE(threads_testing::AwaitFlag(pushed));
    writer.join();
    // The writer has been joined, so the port is completed and ReadAll finds an end instead of
    // waiting.
    EXPECT_EQ(std::string(1, first) + ReadAll(), "123456789");
}

TEST_F(QueueFixture, AWaitingReaderEndsWhenThePortCompletes) {
    queue->Push(Chunk("ab"));
    std::string got;
    std::thread reader([&] { got = ReadAll(); });
    port->SetCompleted();
    reader.join();
    EXPECT_EQ(got, "ab");
}

TEST_F(QueueFixture, AWaitingReaderAndWriterTakeThePortsFailure) {
    for (int i = 0; i < 8; ++i)
        queue->Push(Chunk("x"));
    std::string writerFailure;
    // Whether the push is already waiting or begins after SetFailed, the queue is full and the
    // port's failure is what it throws.
    std::thread writer([&] { writerFailure = FailureOf([&] { queue->Push(Chunk("y")); }); });
    port->SetFailed(exc::runtime_exc_t("writer side broke"));
    writer.join();
    EXPECT_EQ(writerFailure, "writer side broke");

    // The reader still takes what is queued, then throws the failure.
    EXPECT_EQ(queue->Skip(8), 8u);
    // Nothing is left in the queue after the eight skipped bytes, so the next Pop reports the
    // failure instead of an end.
    EXPECT_EQ(FailureOf([&] { ReadAll(); }), "writer side broke");
}

TEST_F(QueueFixture, FinishWaitsForTheReader) {
    queue->Push(Chunk("abc"));
    queue->Push(Chunk("de"));
    // Finish waits for the queue to be empty, which happens when the last buffer is popped,
    // possibly before the reader is done with its bytes. Hence the join afterwards.
    std::thread reader([&] { EXPECT_EQ(queue->Skip(5), 5u); });
    queue->Finish();
    reader.join();
    // A successful Finish leaves the port open; completing it remains a separate step for the
    // writer.
    EXPECT_FALSE(port->IsCompleted());
}

TEST_F(QueueFixture, FinishGivesUpAfterItsLimitAndFailsThePort) {
    queue->Push(Chunk("never read"));
    queue->SetFinishTimeLimit(std::chrono::milliseconds(50));
    const std::string failure = FailureOf([&] { queue->Finish(); });
    // The trace suffix belongs to the rethrown error only, while the port keeps the text without
    // it.
    EXPECT_EQ(failure, "Queue is not empty after waiting.\n--tr:Cannot finish buffer queue");
    EXPECT_TRUE(port->IsFailed());
    EXPECT_EQ(port->GetErrorText(), "Queue is not empty after waiting.");
    // A port that failed already keeps its own failure, which Finish passes on.
    EXPECT_EQ(FailureOf([&] { queue->Finish(); }),
              "Queue is not empty after waiting.\n--tr:Cannot finish buffer queue");
}

TEST(BufferQueueDevTest, ACapacityOfZeroIsRefused) {
    EXPECT_EQ(FailureOf([] { CBufferQueueDev::Create(boost::make_shared<synch::completion_port_t>(), 0); }),
              "A queue needs a capacity of at least one item.");
}

}  // namespace
