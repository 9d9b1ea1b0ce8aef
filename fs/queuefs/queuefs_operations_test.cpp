/*
 * Checks the queue file system through its public operations: a file is a bounded in-memory queue
 * which one stream fills and another drains. The queues live in the process-wide table returned by
 * GetBufferSlots(), not in a COperations object, so a file made through one object can be opened
 * through another, and the fixture has to empty that table around every test. Failures are turned
 * into text by FailureOf and compared with the expected wording. Two tests use real threads,
 * because a writer can block until a reader takes something.
 */
#include "fs/queuefs/queuefs_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/queuefs/buffer_slots.h"
#include "fs/queuefs/queuefs_path.h"
#include "io/buffers/fast_buffer.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace queuefs_test {

using fslib::queuefs::COperations;
using testsupport::FailureOf;

class QueueFs : public ::testing::Test {
protected:
    // The table outlives the fixture object. A name left behind by one test would make a later
    // CreateNewFile of the same name fail with "Buffer slot already exists".
    void SetUp() override { fslib::queuefs::GetBufferSlots().Clear(); }
    void TearDown() override { fslib::queuefs::GetBufferSlots().Clear(); }
    COperations fs{false};
};

// A short read fails the expectation but does not stop the test: the string keeps its full length,
// with zero bytes where nothing arrived, so the caller's comparison normally fails as well.
std::string ReadExactly(fslib::file_rstream_t& stream, size_t count) {
    std::string bytes(count, '\0');
    EXPECT_EQ(stream.Read(bytes.data(), count), count);
    return bytes;
}

TEST_F(QueueFs, BytesArriveInOrderUnderAnyLetterCaseOfTheScheme) {
    // The capture is in place before the object built with true starts to log. Its messages quote
    // the path as the caller typed it, while GetPath gives the scheme in its one standard
    // spelling.
    logging::log_capture_t capture;
    COperations logging(true);
    const auto writer = logging.CreateNewFile("queuefs://q", 1000, false);
    EXPECT_EQ(
        capture.CountLinesWith("QueueFS: Creating new file. File path: [queuefs://q]. File size: [1000]."),
        1u);
    EXPECT_EQ(writer->GetPath(), "QueueFS://q");
    // Opened through the fixture's object although the file was created through another one: both
    // look the name up in the same table.
    const auto reader = fs.OpenFile4Read("QUEUEFS://q");
    EXPECT_EQ(reader->GetPath(), "QueueFS://q");
    EXPECT_EQ(reader->GetFileSize(), 0u);  // the size given at creation is not kept
    EXPECT_EQ(writer->Write("hello ", 6), 6u);
    EXPECT_EQ(writer->Write("queue", 5), 5u);
    EXPECT_EQ(ReadExactly(*reader, 3), "hel");
    // The argument counts from the current position. Three bytes of "hello queue" are read, so
    // passing over four puts the reader at offset 7, and "ueue" follows; an absolute offset 4
    // would give "o qu".
    reader->SeekTo(4);  // passes over "lo q"
    EXPECT_EQ(ReadExactly(*reader, 4), "ueue");
    writer->Flush();  // the reader has taken every buffer
    EXPECT_TRUE(fs.IsObjectExist("QueueFS://q"));
    EXPECT_FALSE(fs.IsObjectExist("QueueFS://Q"));  // names keep their case
    EXPECT_NE(FailureOf([&] { fs.OpenFile4Read("QueueFS://Q"); }).find("Buffer slot does not exist: [Q]."),
              std::string::npos);
    // The bare scheme names the empty name.
    fs.CreateNewFile("QueueFS://", 0, false)->Write("e", 1);
    EXPECT_EQ(ReadExactly(*fs.OpenFile4Read("queuefs://"), 1), "e");
    logging.DeleteFile("QueueFS://q");
    EXPECT_EQ(capture.CountLinesWith("QueueFS: Deleting file: [QueueFS://q]."), 1u);
}

TEST_F(QueueFs, FailureTexts) {
    // Occupies the name for the case that creates it again. That case passes true for overwrite
    // and still expects a failure, so the flag does not replace an existing queue.
    fs.CreateNewFile("QueueFS://taken", 0, false);
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string failure;
    };
    // The innermost failure comes first and a "--tr:" line adds the context of the operation
    // around it. In the taken-name case the inner text has the scheme in its standard spelling,
    // the outer one as it was passed.
    const std::vector<Case> cases = {
        {"nine characters", [&] { fs.IsObjectExist("QueueFS:/"); },
         "Invalid QueueFS path: [QueueFS:/]\n--tr:QueueFS: Failed to check whether file exitst: "
         "[QueueFS:/]."},
        {"another scheme", [&] { fs.OpenFile4Read("MemFs://taken"); },
         "Invalid QueueFS path: [MemFs://taken]\n--tr:QueueFS: Failed to open file. File path: "
         "[MemFs://taken]."},
        {"taken name", [&] { fs.CreateNewFile("queuefs://taken", 5, true); },
         "Buffer slot already exists: [taken].\nQueueFS: Unable to initialize write stream. File path: "
         "[QueueFS://taken].\n--tr:QueueFS: Failed to create new file: [queuefs://taken]. File size: [5]."},
        {"update", [&] { fs.OpenFile4Write("QueueFS://taken", 0); },
         "Failed to open file 'QueueFS://taken' for incremental update."},
        {"directory", [&] { fs.CreateDir("QueueFS://d"); },
         "Method virtual void fslib::queuefs::COperations::CreateDir(const string&) is not implemented."},
        {"rename", [&] { fs.RenameFile("QueueFS://a", "QueueFS://b"); },
         "Method virtual void fslib::queuefs::COperations::RenameFile(const string&, const string&) is not "
         "implemented."},
        {"disk", [&] { fs.OpenDisk4Read("QueueFS://a"); },
         "Method virtual fslib::file_rstream_ptr_t fslib::queuefs::COperations::OpenDisk4Read(const string&) "
         "is not "
         "implemented."},
        {"zeros", [&] { fs.CreateNewFile("QueueFS://z", 0, false)->WriteZeroes(1); },
         "Method virtual stream_size_t fslib::queuefs::CFileWStream::WriteZeroes(size_t) is not "
         "implemented."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = FailureOf(c.action);
        // Only the beginning is compared, so further trace text may follow. A failure shorter than
        // expected still mismatches, because substr then returns less.
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
    }
    EXPECT_FALSE(fs.IsRenameSupported());
}

TEST_F(QueueFs, DeletingLeavesOpenStreamsWorking) {
    const auto writer = fs.CreateNewFile("QueueFS://d", 0, false);
    const auto reader = fs.OpenFile4Read("QueueFS://d");
    // Deletion takes away the name only. The two open streams keep their queue alive and
    // connected, which the write and read below rely on.
    fs.DeleteFile("QueueFS://d");
    fs.DeleteFile("QueueFS://d");  // a missing file is no error
    EXPECT_FALSE(fs.IsObjectExist("QueueFS://d"));
    writer->Write("still", 5);
    EXPECT_EQ(ReadExactly(*reader, 5), "still");
    EXPECT_EQ(
        FailureOf([&] { fs.OpenFile4Read("QueueFS://d"); }),
        "Buffer slot does not exist: [d].\n--tr:QueueFS: Failed to open file. File path: [QueueFS://d].");
    // A new file under the name is another queue.
    const auto second = fs.CreateNewFile("QueueFS://d", 0, false);
    second->Write("x", 1);
    EXPECT_EQ(ReadExactly(*fs.OpenFile4Read("QueueFS://d"), 1), "x");
}

TEST_F(QueueFs, AWriterWaitsWhileEightBuffersAreQueued) {
    // Five times the eight buffers a queue holds, so the writer has to be held back repeatedly
    // during the run.
    constexpr int kWrites = 40;
    const auto writer = fs.CreateNewFile("QueueFS://bounded", 0, false);
    const auto reader = fs.OpenFile4Read("QueueFS://bounded");
    std::atomic<int> readsStarted{0};
    std::mutex mutex;
    std::condition_variable changed;
    int written = 0;
    int mostQueued = 0;  // written minus reads started, seen by the writer after each write
    std::thread producer([&] {
        for (int i = 0; i < kWrites; ++i) {
            const char byte = static_cast<char>('A' + i % 26);
            writer->Write(&byte, 1);
            // Taken after the write, never around it. A ninth write blocking with the mutex held
            // would keep the main thread from waking out of its wait, and no read would ever
            // release the writer.
            const std::lock_guard<std::mutex> lock(mutex);
            ++written;
            mostQueued = std::max(mostQueued, written - readsStarted.load());
            changed.notify_all();
        }
    });
    {
        // The reader starts only once eight buffers wait: the ninth write cannot end before a read.
        std::unique_lock<std::mutex> lock(mutex);
        // Also shows that eight writes complete with no read at all; a smaller capacity would
        // leave the test waiting here.
        changed.wait(lock, [&] { return written >= 8; });
    }
    std::string seen;
    for (int i = 0; i < kWrites; ++i) {
        // Counted before the read, so that the writer never takes a removed buffer for a queued
        // one. Counted afterwards, the reader could take the first of eight buffers, the ninth
        // write could finish, and the writer would see 9 - 0 = 9 and break the limit.
        ++readsStarted;
        seen += ReadExactly(*reader, 1);
    }
    // After the join the producer no longer touches mostQueued, so it can be read without the
    // mutex.
    producer.join();
    EXPECT_LE(mostQueued, 8);
    for (int i = 0; i < kWrites; ++i)
        EXPECT_EQ(seen[i], static_cast<char>('A' + i % 26));
}

TEST_F(QueueFs, ProducersAndConsumersOfSeveralFilesAtOnce) {
    constexpr int kFiles = 4;
    constexpr size_t kChunk = 1000;
    constexpr int kChunks = 50;
    std::vector<std::thread> threads;
    std::vector<std::string> received(kFiles);
    std::vector<fslib::file_wstream_ptr_t> writers;
    std::vector<fslib::file_rstream_ptr_t> readers;
    for (int f = 0; f < kFiles; ++f) {
        writers.push_back(fs.CreateNewFile("QueueFS://file" + std::to_string(f), 0, false));
        // The COperations object is a temporary that is gone after this statement, so the stream
        // must work without the object that opened it.
        readers.push_back(COperations(false).OpenFile4Read("QueueFS://file" + std::to_string(f)));
    }
    // Threads start only once both vectors are complete: a push_back that reallocates would move
    // the stream pointers while running threads index them.
    for (int f = 0; f < kFiles; ++f) {
        // f is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and stays valid until the joins below.
        threads.emplace_back([&, f] {
            const std::string chunk(kChunk, static_cast<char>('a' + f));
            for (int i = 0; i < kChunks; ++i)
                writers[f]->Write(chunk.data(), chunk.size());
            writers[f]->Flush();
        });
        threads.emplace_back([&, f] {
            // With steps of 333 the fourth read covers bytes 999 to 1331 and so crosses the first
            // border at 1000. The last read starts at 49950 and asks for the remaining 50 bytes.
            std::string bytes(kChunk * kChunks, '\0');
            // Reads across buffer borders.
            for (size_t at = 0; at < bytes.size(); at += 333)
                readers[f]->Read(&bytes[at], std::min<size_t>(333, bytes.size() - at));
            received[f] = bytes;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int f = 0; f < kFiles; ++f)
        EXPECT_EQ(received[f], std::string(kChunk * kChunks, static_cast<char>('a' + f)));
}

TEST_F(QueueFs, AFailedFileLeavesTheOtherFilesWorking) {
    auto& slots = fslib::queuefs::GetBufferSlots();
    // These two slots are made directly in the table, since the test needs Push, Finish and the
    // time limit of the slot itself.
    const auto failing = slots.Create("failing", 0);
    const auto other = slots.Create("other", 0);
    const auto writer = fs.CreateNewFile("QueueFS://third", 0, false);
    failing->Push(boost::make_shared<buffers::CFastBuffer>("x", 1));
    // With no time to wait and one buffer unread, Finish fails at once instead of waiting for a
    // reader that never comes.
    failing->SetFinishTimeLimit(std::chrono::milliseconds(0));
    EXPECT_NE(FailureOf([&] { failing->Finish(); }).find("Queue is not empty after waiting."),
              std::string::npos);
    // The failure stays with the slot: later pushes are refused too, while the other slot and the
    // file opened through streams go on.
    EXPECT_THROW(failing->Push(boost::make_shared<buffers::CFastBuffer>("y", 1)), std::exception);
    other->Push(boost::make_shared<buffers::CFastBuffer>("ok", 2));
    char bytes[2];
    EXPECT_EQ(other->Read(bytes, 2), 2u);
    writer->Write("fine", 4);
    EXPECT_EQ(ReadExactly(*fs.OpenFile4Read("QueueFS://third"), 4), "fine");
}

}  // namespace queuefs_test
