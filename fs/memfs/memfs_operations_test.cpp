/*
 * Exercises the in-memory file system through its public operations, from path parsing to
 * concurrent access. Most checks go through a fixture whose operations object does not log, and
 * small helpers write and read back whole files. Because the slots belong to the process, the
 * fixture empties them before and after each test. Failure texts are compared literally, including
 * the trace parts that outer layers append, so rewording a message means changing the expectation
 * here as well.
 */
#include "fs/memfs/memfs_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/internal_error.h"
#include "fs/memfs/memfs_files.h"
#include "fs/memfs/memfs_path.h"
#include "fs/memfs/memory_slots.h"
#include "fs/ops/file_item.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace memfs_test {

using fslib::SWriteRequest;
using fslib::memfs::memfs_operations_t;
using testsupport::FailureOf;

// The small buffer makes content longer than 7 bytes take several reads, which also tests that the
// position advances. A read of 0 bytes ends the loop.
std::string ReadAll(fslib::file_rstream_t& stream) {
    std::string all;
    char buffer[7];
    while (const size_t n = stream.Read(buffer, sizeof(buffer)))
        all.append(buffer, n);
    return all;
}

std::string Contents(memfs_operations_t& fs, const std::string& path) {
    return ReadAll(*fs.OpenFile4Read(path));
}

// Passes false for overwrite, yet the call succeeds on a bound name because creation replaces the
// file regardless.
void Put(memfs_operations_t& fs, const std::string& path, const std::string& bytes) {
    const auto stream = fs.CreateNewFile(path, bytes.size(), false);
    EXPECT_EQ(stream->Write(bytes.data(), bytes.size()), bytes.size());
    stream->Close();
}

// Clearing on both sides keeps a test from seeing slots left by an earlier one or leaving its own
// behind.
class MemFs : public ::testing::Test {
protected:
    void SetUp() override { fslib::memfs::GetMemorySlots().Clear(); }
    void TearDown() override { fslib::memfs::GetMemorySlots().Clear(); }
    memfs_operations_t fs{false};
};

TEST_F(MemFs, PathsNameTheSlotByteForByte) {
    EXPECT_EQ(fslib::memfs::GetMemFsPrefix(), "MemFs://");
    Put(fs, "MemFs://a/b", "first");
    EXPECT_EQ(Contents(fs, "memfs://a/b"), "first");  // the scheme in any case
    EXPECT_TRUE(fs.IsObjectExist("MEMFS://a/b"));
    EXPECT_FALSE(fs.IsObjectExist("MemFs://A/b"));  // names keep their case
    Put(fs, "MemFs://", "empty name");
    EXPECT_EQ(Contents(fs, "memFS://"), "empty name");
    // The path is rebuilt from the bare name, so the prefix comes back in its standard spelling
    // and not as the caller wrote it.
    EXPECT_EQ(fs.CreateNewFile("memfs://x", 0, false)->GetPath(), "MemFs://x");
    // The first path is one character short of the 8-character prefix; the other two belong
    // elsewhere. The original error comes first, and the trace text follows it.
    for (const std::string path : {"MemFs:/", "HostFS://a", "/tmp/a"})
        EXPECT_EQ(FailureOf([&] { fs.IsObjectExist(path); }),
                  "Invalid MemFS path: [" + path + "]\n--tr:MemFS: Cannot check whether file exitst: [" +
                      path + "].");
}

TEST_F(MemFs, WritersReplaceAndReadersKeepWhatTheyOpened) {
    logging::log_capture_t capture;
    // A second operations object, with logging on, works on the same slots as the fixture's. This
    // lets the test tell logged calls from unlogged ones.
    memfs_operations_t logging(true);
    const auto first = logging.CreateNewFile("MemFs://f", 99, true);
    first->Write("one", 3);
    // Opened with 3 bytes in the file; the size checked below is 6, so the reader follows the live
    // bytes and holds no snapshot.
    const auto early = fs.OpenFile4Read("MemFs://f");
    first->Write("two", 3);
    EXPECT_EQ(early->GetFileSize(), 6u);  // a reader sees what is written after it opened
    // From here on the name leads to a new file, while the first writer and the early reader share
    // the old one.
    const auto second = fs.CreateNewFile("MemFs://f", 0, false);
    EXPECT_EQ(second->WriteZeroes(2), 2u);
    second->Write("new", 3);
    EXPECT_EQ(ReadAll(*early), "onetwo");
    // The explicit length 5 is needed because the literal starts with zero bytes, which would
    // otherwise end the string at once.
    EXPECT_EQ(Contents(fs, "MemFs://f"), std::string("\0\0new", 5));
    // The reader is already at its end, so nothing is copied and the null buffer is not touched.
    EXPECT_EQ(early->Read(nullptr, 5), 0u);
    // The announced 99 appears only in the log line; the file held 6 bytes.
    EXPECT_EQ(capture.CountLinesWith("MemFS: Creating new file. File path: [MemFs://f]. File size: [99]."),
              1u);
    logging.DeleteFile("MemFs://f");
    EXPECT_EQ(capture.CountLinesWith("MemFS: Deleting file: [MemFs://f]."), 1u);
    // The second creation, with size 0, went through the object that does not log.
    EXPECT_EQ(capture.CountLinesWith("MemFS: Creating new file. File path: [MemFs://f]. File size: [0]."),
              0u);
    EXPECT_EQ(FailureOf([&] { second->SeekTo(0); }), "MemFs does not support seek operation.");
}

// Checks the failure text of each refused operation, then that failed renames changed nothing, and
// finally that a rename and a deletion work.
TEST_F(MemFs, FailureTexts) {
    Put(fs, "MemFs://a", "a");
    Put(fs, "MemFs://b", "b");
    // The expected text needs to match only the start of the actual failure, so trace parts added
    // further out may be left off.
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"rename onto a bound name", [&] { fs.RenameFile("MemFs://a", "MemFs://b"); },
         "Memory slot already occupied: [b]"},
        {"rename onto itself", [&] { fs.RenameFile("MemFs://a", "MemFs://a"); },
         "Memory slot already occupied: [a]"},
        {"rename of a missing name", [&] { fs.RenameFile("MemFs://c", "MemFs://d"); },
         "Memory slot does not exist: [c]"},
        {"open of a missing name", [&] { fs.OpenFile4Read("MemFs://c"); },
         "Memory slot does not exist: [c].\nMemFS: Cannot open file. File path: [MemFs://c]."},
        {"item of a missing name", [&] { fs.OpenFileItem4Write("MemFs://c"); },
         "Memory slot does not exist: [c]."},
        {"disk", [&] { fs.OpenDisk4Read("MemFs://a"); },
         "MemFS doesn't support disk operations. Disk path: [MemFs://a]."},
        {"update", [&] { fs.OpenFile4Write("MemFs://a", 1); },
         "Failed to open file 'MemFs://a' for incremental update."},
        {"directory", [&] { fs.CreateDir("MemFs://d"); },
         "MEMFS: operation does not supported. Operation: [CreateDir]."},
        {"media", [&] { fs.GetBackupMedia(); },
         "MEMFS: operation does not supported. Operation: [GetBackupMedia]."},
        {"listing", [&] { fs.EnumerateDirectoryContent("MemFs://"); },
         "Method memfs_operations_t::EnumerateDirectoryContent is not implemented."},
    };
    for (const Case& c : cases) {
        // Names the case in the output when an expectation inside the loop fails.
        SCOPED_TRACE(c.name);
        const std::string failure = FailureOf(c.action);
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
    }
    // Failed renames leave both slots as they were.
    EXPECT_EQ(Contents(fs, "MemFs://a"), "a");
    EXPECT_EQ(Contents(fs, "MemFs://b"), "b");
    // The trace gains one part per layer, innermost first: slot names from the table, then full
    // paths from the operations.
    EXPECT_NE(
        FailureOf([&] { fs.RenameFile("MemFs://a", "MemFs://b"); })
            .find("\n--tr:Failed to rename memfs slot from [a] to [b]\n--tr:Failed to rename MemFs file from "
                  "[MemFs://a] to [MemFs://b]"),
        std::string::npos);
    // The exception keeps its type through the table's rethrow, so callers can still catch it by
    // that type.
    EXPECT_THROW(fslib::memfs::GetMemorySlots().Rename("a", "b"), exc::COrselInternalError);
    fs.RenameFile("MemFs://a", "MemFs://c");
    EXPECT_FALSE(fs.IsObjectExist("MemFs://a"));
    EXPECT_EQ(Contents(fs, "MemFs://c"), "a");
    fs.DeleteFile("MemFs://missing");  // no error
    // The operations class has no directory deletion of its own, so this goes through the
    // inherited one, which is expected to remove the slot of that name.
    fs.DeleteDir("MemFs://c", false);
    EXPECT_FALSE(fs.IsObjectExist("MemFs://c"));
}

// Follows one item through writes, size changes and seeks, then checks replacement under an open
// item and the limit of a bounded one.
TEST_F(MemFs, FileItems) {
    const auto item = fs.CreateNewFileItem("MemFs://item");
    EXPECT_FALSE(item->IsReadOnly());
    EXPECT_EQ(item->GetPath(), "MemFs://item");
    EXPECT_EQ(item->Write({4, "abcd", 0, SWriteRequest::kWriteData}), 4u);
    EXPECT_EQ(item->Write({2, nullptr, 0, SWriteRequest::kWriteZeroes}), 2u);
    // The request reports 5 bytes as handled, but the size stays 6 and the position does not move.
    EXPECT_EQ(item->Write({5, nullptr, 0, SWriteRequest::kKeepContent}), 5u);
    EXPECT_EQ(item->GetSize(), 6u);
    EXPECT_EQ(FailureOf([&] { item->Write({1, "x", 0, 3}); }), "Unsupported write mode '3'");
    // Growing from 6 to 10 appends 4 zero bytes and leaves the position at 6.
    item->SetSize(10);
    EXPECT_EQ(Contents(fs, "MemFs://item"), std::string("abcd\0\0\0\0\0\0", 10));
    EXPECT_EQ(item->GetPosition(), 6u);
    // The cut leaves the position at 6, beyond the new end at 3, which the next read depends on.
    item->SetSize(3);
    EXPECT_EQ(Contents(fs, "MemFs://item"), "abc");
    // Past the end after the cut: reads nothing, and a write fills the gap with zeros.
    char buffer[4];
    EXPECT_EQ(item->Read(buffer, 4), 0u);
    // Unlike a cut, an explicit seek may not go past the end: 4 is refused when the size is 3.
    EXPECT_NE(FailureOf([&] {
                  item->SetPosition(4);
              }).find("Failed to seek memory stream pointer : out of the buffer"),
              std::string::npos);
    item->SetPosition(1);
    // Asked for 4 bytes from position 1 of "abc", the read returns the 2 that remain.
    EXPECT_EQ(item->Read(buffer, 4), 2u);
    EXPECT_EQ(std::string(buffer, 2), "bc");

    const auto reopened = fs.OpenFileItem4Read("MemFs://item");
    EXPECT_FALSE(reopened->IsReadOnly());
    EXPECT_EQ(reopened->GetPosition(), 0u);
    // Binds a new empty file to the name; the item opened before still holds the old one.
    fs.CreateEmptyFileItem("MemFs://item");
    EXPECT_EQ(Contents(fs, "MemFs://item"), "");
    EXPECT_EQ(reopened->GetSize(), 3u);  // still on the replaced bytes

    // The bounded item counts the file's length, whatever the position.
    fslib::memfs::memfs_file_item_t bounded("MemFs://bounded", 5);
    bounded.Write({4, "abcd", 0, SWriteRequest::kWriteData});
    bounded.SetPosition(0);
    // With 4 bytes present and a limit of 5, a request of 2 is refused although the position is 0
    // and the request would keep the content: the check looks only at the length and the request
    // size.
    EXPECT_EQ(FailureOf([&] {
                  bounded.Write({2, "xy", 0, SWriteRequest::kKeepContent});
              }),
              "Memory file limit exceeded. Cur size: [4]. Data size: [2]. Limit size: [5]. Path: "
              "[MemFs://bounded]");
    EXPECT_EQ(FailureOf([&] { bounded.SetSize(6); }),
              "Memory file limit exceeded. New size: [6]. Limit size: [5]. Path: [MemFs://bounded]");
    // Adding this size to the length 4 would wrap around to 3 and seem to fit. The check compares
    // without adding, so the request is refused.
    EXPECT_EQ(FailureOf([&] {
                  bounded.Write({UINT64_MAX, nullptr, 0, SWriteRequest::kWriteZeroes});
              }).substr(0, 30),
              "Memory file limit exceeded. Cu");
}

// One thread appends to a file while this one reads it, and another keeps changing the slot table.
// The reader must receive each byte once and in order.
TEST_F(MemFs, ConcurrentWritersAndReadersOfOneFile) {
    constexpr size_t kChunks = 2000;
    const auto writer = fs.CreateNewFile("MemFs://shared", 0, false);
    // A second object on the same file, used in the loop to take the file's lock between reads.
    const auto item = fs.OpenFileItem4Write("MemFs://shared");
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (size_t i = 0; i < kChunks; ++i)
            writer->Write("0123456789", 10);
        // Set only after the last write, so a reader that sees it knows that no more bytes will
        // come.
        done = true;
    });
    std::thread other([&] {
        // Another file, created and renamed meanwhile, so that the slot table changes too.
        for (int i = 0; i < 200; ++i) {
            // Each round uses new names, so no rename meets a bound one.
            Put(fs, "MemFs://other" + std::to_string(i), "x");
            fs.RenameFile("MemFs://other" + std::to_string(i), "MemFs://renamed" + std::to_string(i));
        }
    });
    const auto reader = fs.OpenFile4Read("MemFs://shared");
    std::string seen;
    char buffer[64];
    for (;;) {
        // Must be read before the data. If it were read afterwards, the writer could append and
        // finish between an empty read and the test, and the loop would stop with bytes unread.
        const bool finished = done;
        const size_t n = reader->Read(buffer, sizeof(buffer));
        seen.append(buffer, n);
        item->GetSize();
        // An empty read alone means only that the reader has caught up with the writer.
        if (n == 0 && finished) break;
    }
    // Both threads are joined before the assertions, because a failing ASSERT leaves the function
    // and destroying a joinable thread ends the process.
    producer.join();
    other.join();
    ASSERT_EQ(seen.size(), kChunks * 10);
    // The content repeats every 10 bytes, so a lost, repeated or torn chunk shows up as a wrong
    // digit.
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], '0' + static_cast<char>(i % 10));
}

}  // namespace memfs_test
