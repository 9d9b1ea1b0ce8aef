/*
 * Checks the read and write streams of StoreOnce objects against a file held in memory, which
 * records the offset and size of its reads and writes and counts its flushes. Each test opens a
 * stream directly over such a file, drives it, then compares the recorded calls with what the
 * stream returned. The file's limit and failure switches bring about short writes and failing
 * flushes.
 */
#include "appliances/storeonce/fs/storeoncefs_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "appliances/storeonce/testing/memory_store_once_file.h"

namespace fslib::storeoncefs {
namespace {

using storeoncetest::memory_file_t;

// One path shared by the tests; the short write test expects it in the error text as [so-a]
// Store1:/d/x.
storeonce::store_once_path_ptr PathOf() {
    return storeonce::CStoreOncePath::Create(L"so-a", L"Store1", L"/d/x");
}

TEST(StoreOnceFsReadStream, ReadsAtItsOwnPositionAndCutsAtTheFilesLimit) {
    auto file = boost::make_shared<memory_file_t>();
    file->bytes.assign(10, 7);
    storeoncefs_file_rstream_t stream(PathOf(), file);
    std::vector<char> buffer(100);
    EXPECT_EQ(stream.Read(buffer.data(), 100), 10u);
    // At the end the stream still asks the file, at offset 10, and returns the zero it gets.
    EXPECT_EQ(stream.Read(buffer.data(), 100), 0u);
    EXPECT_EQ(file->reads.back().first, 10u);
    stream.SeekTo(4);
    EXPECT_EQ(stream.Read(buffer.data(), 3), 3u);
    EXPECT_EQ(file->reads.back(), (std::pair<uint64_t, uint64_t>{4, 3}));
    EXPECT_EQ(stream.GetFileSize(), 10u);

    // 2^31 - 1 bytes is one call, one more byte two; the buffer is never touched above 1 MiB.
    file->reads.clear();
    stream.SeekTo(0);
    stream.Read(nullptr, 0x7FFFFFFF);
    EXPECT_EQ(file->reads.size(), 1u);
    file->reads.clear();
    stream.SeekTo(0);
    // 2^31 bytes split into 0x7FFFFFFF and 1. The expected total equals the first piece, so the
    // last byte adds nothing.
    EXPECT_EQ(stream.Read(buffer.data(), 0x80000000ull), 0x7FFFFFFFu);
    ASSERT_EQ(file->reads.size(), 2u);
    EXPECT_EQ(file->reads[1], (std::pair<uint64_t, uint64_t>{0x7FFFFFFF, 1}));

    const std::string path = stream.GetPath();
    stream.FinishRead();
    EXPECT_EQ(stream.GetPath(), path);
    EXPECT_THROW(stream.GetFileSize(), std::exception);
}

TEST(StoreOnceFsWriteStream, SkipsZeroesOnlyBelowTheSizeOfANewObject) {
    struct zero_case_t {
        uint64_t zeroLimit, at, count, sent;
    };
    // A run is skipped when at + count is below the limit: 499 + 500 = 999 is, 500 + 500 = 1000 is
    // not. With limit 0 nothing is skipped.
    const zero_case_t cases[] = {
        {1000, 0, 500, 0}, {1000, 500, 500, 500}, {1000, 499, 500, 0}, {0, 0, 500, 500}};
    for (const auto& c : cases) {
        auto file = boost::make_shared<memory_file_t>();
        storeoncefs_file_wstream_t stream(PathOf(), file, c.zeroLimit);
        stream.SeekTo(c.at);
        EXPECT_EQ(stream.WriteZeroes(c.count), c.count);
        uint64_t sent = 0;
        for (const auto& w : file->writes)
            sent += w.second;
        EXPECT_EQ(sent, c.sent) << c.zeroLimit << " " << c.at;
        // The next write lands after the run either way.
        const char one = 1;
        stream.Write(&one, 1);
        EXPECT_EQ(file->writes.back().first, c.at + c.count);
        if (c.sent != 0) {
            // The last byte is the 1 just written, so the range stops before it.
            EXPECT_TRUE(std::all_of(file->bytes.begin() + c.at, file->bytes.end() - 1,
                                    [](unsigned char b) { return b == 0; }));
        }
    }
}

TEST(StoreOnceFsWriteStream, AShortWriteFailsAndTheStreamMovesOnlyByWhatWasWritten) {
    auto file = boost::make_shared<memory_file_t>();
    file->writeLimit = 3;
    storeoncefs_file_wstream_t stream(PathOf(), file, 0);
    const char data[8] = "abcdefg";
    try {
        stream.Write(data, 8);
        FAIL() << "a short write passed";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "Write operation has failed. File [[so-a] Store1:/d/x]. Size of data: [8]."),
                  std::string::npos)
            << e.what();
    }
    // Three of the eight bytes went through before the error, so the next write must land at
    // offset 3.
    file->writeLimit = UINT64_MAX;
    stream.Write(data, 1);
    EXPECT_EQ(file->writes.back().first, 3u);
}

TEST(StoreOnceFsWriteStream, CloseFlushesOnceAndTheDestructorSwallowsAFailure) {
    auto file = boost::make_shared<memory_file_t>();
    {
        storeoncefs_file_wstream_t stream(PathOf(), file, 0);
        stream.Close();
        stream.Close();
        stream.Flush();
        EXPECT_EQ(file->flushes, 1);
        const char one = 1;
        EXPECT_THROW(stream.Write(&one, 1), std::exception);
    }
    EXPECT_EQ(file->flushes, 1);
    file->failFlush = true;
    {
        storeoncefs_file_wstream_t stream(PathOf(), file, 0);
        EXPECT_THROW(stream.Close(), std::exception);
    }
    // One flush from before, one from the failing Close, one from the destructor trying again.
    EXPECT_EQ(file->flushes, 3);
}

}  // namespace
}  // namespace fslib::storeoncefs
