#include "appliances/storeonce/file_caches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "appliances/storeonce/parent_readable_file.h"
#include "appliances/storeonce/store_once_file.h"
#include "appliances/storeonce/testing/store_once_storage.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using storeonce::CStoreOnceParentReadableFile;
using storeoncetest::CStoreOnceStorage;
using testing::HasSubstr;

// Counts lines, not occurrences: a line that contains the text twice adds 1.
size_t CountLines(const logging::log_capture_t& capture, const std::string& part) {
    size_t count = 0;
    for (const std::string& line : capture.GetLines())
        count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

TEST(StoreOnceFileCaches, WeakFilesAreSharedWhileHeld) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|r", 10);
    const auto path = CStoreOnceStorage::Path(L"/r");
    logging::log_capture_t capture;
    {
        const auto first = storeonce::OpenFile4Read(path);
        // The same object with store and server in another case must find the first entry.
        const auto second = storeonce::OpenFile4Read(CStoreOnceStorage::Path(L"/r", L"s", L"SO-A"));
        EXPECT_EQ(first, second);
        EXPECT_THAT(capture.GetText(), HasSubstr("File will return from cache."));
        // A cached writer of a path open for reading is that same file.
        EXPECT_EQ(storeonce::OpenFile4Write(path), first);
        EXPECT_EQ(storage.StandIn().OpenDataSessionCount(), 1u);
    }
    // The block's end released the last holders, so the session is closed although the cache still
    // has its entry.
    EXPECT_EQ(storage.StandIn().OpenDataSessionCount(), 0u);
    const auto third = storeonce::OpenFile4Read(path);
    EXPECT_TRUE(third);
    EXPECT_EQ(storage.StandIn().OpenDataSessionCount(), 1u);
    // The two are the first open and the third. The opens in between were served from the cache,
    // which logs a different text.
    EXPECT_EQ(CountLines(capture, "File opened with cache."), 2u);
    // Without the cache every open is a file of its own.
    EXPECT_NE(storeonce::OpenFile4Read(path, false), storeonce::OpenFile4Read(path, false));
}

TEST(StoreOnceFileCaches, OneCachedWriterAtATime) {
    CStoreOnceStorage storage;
    const auto path = CStoreOnceStorage::Path(L"/w");
    auto writer = storeonce::OpenFile4Write(path);
    // No object was added beforehand, so opening for write must have created it.
    EXPECT_TRUE(storage.StandIn().HasObject("S", "|w"));
    auto sameFile = storeonce::OpenFile4Read(path);
    EXPECT_EQ(sameFile, writer);
    EXPECT_EQ(testsupport::FailureOf([&] { storeonce::OpenFile4Write(path); }),
              "File already opened for write. Path: [so-a] S:/w");
    // Another spelling of the same path is refused too, and the message shows the path as this
    // caller wrote it.
    EXPECT_EQ(testsupport::FailureOf(
                  [&] { storeonce::OpenFile4Write(CStoreOnceStorage::Path(L"/W", L"S", L"SO-A")); }),
              "File already opened for write. Path: [SO-A] S:/W");
    // Dropping the writer's pointer alone does not free the path, because sameFile shares
    // ownership of that file.
    writer.reset();
    EXPECT_EQ(testsupport::FailureOf([&] { storeonce::OpenFile4Write(path); }),
              "File already opened for write. Path: [so-a] S:/w");  // the reader still holds the file
    // With the last holder gone the writer's entry expires, and the next open for write succeeds.
    sameFile.reset();
    EXPECT_TRUE(storeonce::OpenFile4Write(path));
    // Without the cache nothing is checked.
    EXPECT_TRUE(storeonce::OpenFile4Write(CStoreOnceStorage::Path(L"/w2"), false, 1));
}

TEST(StoreOnceFileCaches, ReadFromParentSharesASessionWithinOneStore) {
    CStoreOnceStorage storage;
    storage.AddStore("Other");
    storage.StandIn().AddObject("S", "|a", 10);
    storage.StandIn().AddObject("S", "|b", 300);
    storage.StandIn().AddObject("Other", "|b", 20);
    // From here on reads go through the read-from-parent cache, whatever is passed for useCache.
    storeonce::SetReadFromParentDisabled(false);
    logging::log_capture_t capture;
    // The cache is still empty, so this opens a file of its own even though useCache is false.
    const auto a = storeonce::OpenFile4Read(CStoreOnceStorage::Path(L"/a"), false);
    EXPECT_TRUE(boost::dynamic_pointer_cast<storeonce::CStoreOnceFile>(a));
    // /a is open in the same store, so /b is read through it. The returned type shows this, and
    // the session count stays at 1.
    const auto b = storeonce::OpenFile4Read(CStoreOnceStorage::Path(L"/b"));
    ASSERT_TRUE(boost::dynamic_pointer_cast<CStoreOnceParentReadableFile>(b));
    EXPECT_EQ(storage.StandIn().OpenDataSessionCount(), 1u);
    EXPECT_THAT(capture.GetText(), HasSubstr("TotalDataConnections: [1]"));
    std::vector<unsigned char> buffer(300);
    EXPECT_EQ(b->Read(0, buffer.data(), 300), 300u);
    // The byte at offset 299 must be 48, that is 299 % 251.
    EXPECT_EQ(buffer[299], 299 % 251);
    EXPECT_EQ(b->GetSize(), 300u);
    // Another store, or another appliance, never borrows this session.
    const auto other = storeonce::OpenFile4Read(CStoreOnceStorage::Path(L"/b", L"Other"));
    // /a belongs to store S, so its entry is skipped for store Other and a full file is opened.
    EXPECT_TRUE(boost::dynamic_pointer_cast<storeonce::CStoreOnceFile>(other));
    // Both stores have an object named /b; 20 bytes and not 300 shows that the right one was
    // opened.
    EXPECT_EQ(other->GetSize(), 20u);
    EXPECT_EQ(storage.StandIn().OpenDataSessionCount(), 2u);
    // Asking for /a itself returns the cached file directly, not a wrapper that reads through it.
    EXPECT_EQ(storeonce::OpenFile4Read(CStoreOnceStorage::Path(L"/a"), true), a);
}

TEST(StoreOnceFileCaches, ParentReadableFilesOnlyRead) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|p", 10);
    storage.StandIn().AddObject("S", "|b", 30);
    storage.StandIn().AddObject("S", "|c", 40);
    // One parent per session forces the eviction checked below: b and c cannot both keep a
    // secondary session on the same file.
    storage.StandIn().SetServerNumber("maxParents", 1);
    const auto credentials = storeoncetest::CStoreOnceTestEnv::Context()->GetCredentials(L"so-a", L"S");
    // Opened directly, without a cache, so the test decides which file serves as the parent.
    const auto parent = boost::dynamic_pointer_cast<storeonce::CStoreOnceFile>(
        storeonce::OpenFileReadOnly(CStoreOnceStorage::Path(L"/p"), credentials));
    ASSERT_TRUE(parent);
    EXPECT_THAT(testsupport::FailureOf(
                    [&] { storeonce::OpenFileReadFromParent(CStoreOnceStorage::Path(L"/x"), parent); }),
                HasSubstr("File 'storeonce://so-a:S@/x' was not found."));
    auto b = storeonce::OpenFileReadFromParent(CStoreOnceStorage::Path(L"/b"), parent);
    const auto c = storeonce::OpenFileReadFromParent(CStoreOnceStorage::Path(L"/c"), parent);
    // Replaces the object after b was opened. GetSize must go on reporting the 30 bytes seen at
    // opening.
    storage.StandIn().AddObject("S", "|b", 99);
    EXPECT_EQ(b->GetSize(), 30u);
    EXPECT_EQ(b->GetDescription(), "storeonce://so-a:S@/b");
    // Flush is accepted, unlike the calls in the table below, which must all fail.
    b->Flush();
    std::vector<unsigned char> buffer(64);
    const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
        {[&] { b->Write(0, 1, buffer.data()); },
         "Unsupported operation requested: Write. Only 'Read' operation is supported with ReadFromParent."},
        {[&] { b->ReadFromParent(CStoreOnceStorage::Path(L"/c"), 0, buffer.data(), 1); },
         "Unsupported operation requested: ReadFromParent. Only 'Read' operation is supported with "
         "ReadFromParent"},
        {[&] { b->AsyncReadFromParent(CStoreOnceStorage::Path(L"/c"), 0, buffer.data(), 1); },
         "Unsupported operation requested: AsyncReadFromParent. Only 'Read' operation is supported with "
         "ReadFromParent"},
        {[&] { b->SetSize(1); },
         "Unsupported operation requested: SetSize. Only 'Read' operation is supported with ReadFromParent"},
        {[&] { b->InsertWIPExtent(0, 1); },
         "Unsupported operation requested: InsertWIPExtent. Only 'Read' operation is supported with "
         "ReadFromParent"},
        {[&] { b->WriteSynthetic(0, CStoreOnceStorage::Path(L"/c"), 0, 1); },
         "Unsupported operation requested: WriteSynthetic. Only 'Read' operation is supported with "
         "ReadFromParent"},
        {[&] { b->Touch(); },
         "Unsupported operation requested: Touch. Only 'Read' operation is supported with ReadFromParent"},
    };
    // Texts are compared in full. The one for Write ends with a full stop and the others do not.
    for (const auto& [call, text] : refusals)
        EXPECT_EQ(testsupport::FailureOf(call), text);

    logging::log_capture_t capture;
    // A read of zero bytes returns 0 and leaves a log line that names the parent file, not b.
    EXPECT_EQ(b->Read(0, buffer.data(), 0), 0u);
    EXPECT_THAT(capture.GetText(), HasSubstr("Trying to read zero bytes. File: [" + parent->GetDescription() +
                                             "], Offset: [0]"));
    EXPECT_EQ(b->Read(0, buffer.data(), 64), 64u);  // the object grew; the size stays as opened
    // Asks for 64 bytes of a 40-byte object, so the count returned is what was there.
    EXPECT_EQ(c->Read(0, buffer.data(), 64), 40u);  // evicts b's secondary session
    // Taken after c's read has already closed b's secondary session. Destroying b must therefore
    // add no further close call, while its closing is still logged.
    const uint32_t closes = storage.StandIn().CallCount("osCltData_CloseParent");
    b.reset();
    EXPECT_EQ(storage.StandIn().CallCount("osCltData_CloseParent"), closes);
    EXPECT_THAT(capture.GetText(), HasSubstr("Closing CStoreOnceParentReadableFile [[so-a] S:/b]"));
}

TEST(StoreOnceFileCaches, SeveralThreadsShareTheCaches) {
    CStoreOnceStorage storage;
    for (int i = 0; i < 4; ++i)
        storage.StandIn().AddObject("S", "|f" + std::to_string(i), 64);
    // Two parents per session are fewer than the four objects the threads read.
    storage.StandIn().SetServerNumber("maxParents", 2);
    storeonce::SetReadFromParentDisabled(false);
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    // Atomic because all threads add to it at the same time.
    std::atomic<uint64_t> read{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds each thread until all four have arrived, so that their first opens overlap.
            start.arrive_and_wait();
            std::vector<unsigned char> buffer(64);
            for (int i = 0; i < 10; ++i) {
                // Shifts the order by thread: thread 1 reads f1, f2, f3, f0 and so on, so
                // different objects are wanted at the same moment.
                const auto path = CStoreOnceStorage::Path(L"/f" + std::to_wstring((t + i) % 4));
                // The file is a temporary and is released at the end of the statement, so files
                // keep opening and expiring while other threads search the cache.
                read += storeonce::OpenFile4Read(path)->Read(0, buffer.data(), 64);
                read += storeonce::OpenFile4Read(path, true)->GetSize();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Each round adds 64 bytes read and a size of 64, so 4 threads with 10 rounds give 5120. A
    // failed or short read would lower the sum.
    EXPECT_EQ(read.load(), 2u * kThreads * 10 * 64);
    // After the join nobody holds a file, and the caches' weak entries must not have kept a
    // session open.
    EXPECT_EQ(storage.StandIn().OpenDataSessionCount(), 0u);
}

}  // namespace
