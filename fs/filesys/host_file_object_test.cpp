/*
 * Tests the host file object and its browser against real files in temporary folders. The object
 * tests cover log lines, positions after full and short transfers, the failure text of each
 * operation after Close, two threads working on one object, and an asynchronous read. The browser
 * tests cover name resolution, item types, the wrapped open failure and the read-only clone.
 */
#include "fs/filesys/host_file_object.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fs/filesys/testing/fake_browser.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace host_file_object_test {

using filesys::host_file_browser_t;
using filesys::host_file_object_t;
using filesystest::Count;
using filesystest::Wide;
using testsupport::FailureOf;

TEST(HostFileObject, OpeningLinesAndQuietObjects) {
    testsupport::TempDir dir("hfo");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    const std::string name = "HostFile{" + path + "}";
    // Capturing starts before the first object exists. Each object below sits in its own braces,
    // so its destructor has run and its closing line is written before the text is fetched.
    logging::log_capture_t capture;
    { host_file_object_t object(Wide(path), true); }
    { host_file_object_t object(Wide(path), false, true); }
    { host_file_object_t object(Wide(path), posix::posix_file_t::OpenFile4Read(path)); }
    { host_file_object_t object(Wide(path), true, false, true); }
    { host_file_object_t object(path, posix::posix_file_t::OpenFile4Read(path), true); }
    const std::string log = capture.GetText();
    // The parenthesis right after "true" matters: the constructor that takes a cache flag goes on
    // with ", no_cache:" and so does not match.
    EXPECT_EQ(Count(log, "File '" + name + "' opened (read_only: true)"), 1u);
    EXPECT_EQ(Count(log, "File '" + name + "' opened (read_only: false, no_cache: true)"), 1u);
    // Adopted files are announced by bare path, without HostFile{...}. The quiet adopted object
    // would make this 2 if it logged.
    EXPECT_EQ(Count(log, "File '" + path + "' opened (assign)"), 1u);
    // Five objects were destroyed, but the two quiet ones write nothing, which leaves three.
    EXPECT_EQ(Count(log, "File '" + name + "' closed"), 3u);
}

TEST(HostFileObject, TransfersAndTheClosedState) {
    testsupport::TempDir dir("hfo");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    host_file_object_t object(Wide(path), false);
    char buffer[8] = {};
    // Only bytes 6 to 9 exist, so 4 of the 8 requested arrive and DoRead reports that without
    // failing.
    EXPECT_EQ(object.DoRead(6, buffer, 8), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // The same request through ReadAt must fail, since there a short read is an error.
    EXPECT_NE(
        FailureOf([&] { object.ReadAt(6, buffer, 8); }).find("Failed to read data from file 'HostFile{"),
        std::string::npos);
    // Two bytes remain after position 8, so the exact read of 4 below has to throw.
    object.ngiSeek(8);
    EXPECT_EQ(FailureOf([&] { object.ngiRead(buffer, 4); }),
              "Failed to read data from file 'HostFile{" + path + "}' (length: 4)");
    // Writing at the very end grows the file from 10 to 12 bytes and leaves the position at 12.
    object.WriteAt(10, "ab", 2);
    EXPECT_EQ(object.GetPosition(), 12u);
    EXPECT_EQ(object.GetSize(), 12u);
    // Cuts the file back to its first three bytes, "012".
    object.ngiResize(3);
    object.Flush();
    EXPECT_EQ(testsupport::ReadFile(path), "012");
    // Checks only that some failure comes, not its text.
    EXPECT_NE(FailureOf([&] { object.WriteZeroesAt(0, 1); }), testsupport::kNoFailure);

    object.Close();
    // Taken after Close on purpose: the name must survive closing, because the messages below
    // quote it.
    const std::string name = object.ToString();
    EXPECT_EQ(name, "HostFile{" + path + "}");
    struct case_t {
        const char* word;
        std::function<void()> call;
    };
    // Pairs each operation with the word its message must carry. Several share a word, as DoRead,
    // ngiRead and ReadAsync all say "read". The ReadAsync case can pass an empty task because the
    // closed check throws before the task is used.
    const std::vector<case_t> cases = {
        {"size", [&] { object.GetSize(); }},
        {"read", [&] { object.DoRead(0, buffer, 1); }},
        {"read", [&] { object.ngiRead(buffer, 1); }},
        {"write", [&] { object.DoWrite(0, buffer, 1); }},
        {"write", [&] { object.ngiWrite(buffer, 1); }},
        {"writeZeroes", [&] { object.DoWriteZeroes(0, 1); }},
        {"resize", [&] { object.ngiResize(1); }},
        {"flush", [&] { object.Flush(); }},
        {"position", [&] { object.GetPosition(); }},
        {"seek", [&] { object.ngiSeek(1); }},
        {"read", [&] { object.ReadAsync(0, buffer, 1, {}); }},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(FailureOf(c.call), std::string("Failed to perform [") + c.word + "] operation on file '" +
                                         name + "': File already closed");
    // A second close still reports success.
    EXPECT_TRUE(object.DoClose());
}

// A disk over the object may read it from several threads at once (its reads beside the bitmap
// loads of its asynchronous reads); the position is the file's, so each read must get its own bytes,
// and each write must land where it was asked.
TEST(HostFileObject, PositionedTransfersOfTwoThreadsEachKeepTheirOwnPlace) {
    testsupport::TempDir dir("hfo");
    // Each half is 1 MiB and is handled in 512-byte pieces, so each thread makes 2048 transfers,
    // which gives the two many chances to overlap.
    constexpr uint32_t kHalf = 1u << 20;
    constexpr uint32_t kPiece = 512;
    // Different letters in the two halves reveal a read that was served from the other thread's
    // offset.
    const std::string path = dir.WriteFile("two.bin", std::string(kHalf, 'a') + std::string(kHalf, 'b'));
    host_file_object_t file(Wide(path), false);
    // Counts bad pieces instead of asserting inside the loop. Each thread gets its own counter,
    // and both are looked at only after the join, so they need no lock.
    const auto readHalf = [&](uint64_t start, char pattern, int& wrong) {
        std::string piece(kPiece, '\0');
        for (uint64_t at = start; at < start + kHalf; at += kPiece)
            if (file.DoRead(at, piece.data(), kPiece) != kPiece || piece != std::string(kPiece, pattern))
                ++wrong;
    };
    int wrongA = 0, wrongB = 0;
    std::thread reader([&] { readHalf(kHalf, 'b', wrongB); });
    readHalf(0, 'a', wrongA);
    reader.join();
    EXPECT_EQ(0, wrongA);
    EXPECT_EQ(0, wrongB);

    // Nothing is checked while writing; the file's final content is the evidence, since a
    // misplaced piece would leave a wrong letter in one of the halves.
    const auto writeHalf = [&](uint64_t start, char pattern) {
        const std::string piece(kPiece, pattern);
        for (uint64_t at = start; at < start + kHalf; at += kPiece)
            file.DoWrite(at, piece.data(), kPiece);
    };
    std::thread writer([&] { writeHalf(kHalf, 'd'); });
    writeHalf(0, 'c');
    writer.join();
    file.DoClose();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 2 MiB.
    EXPECT_TRUE(testsupport::ReadFile(path) == std::string(kHalf, 'c') + std::string(kHalf, 'd'));
}

TEST(HostFileObject, ReadAsyncOnAFileWithoutAsyncReadsCompletesAtOnce) {
    testsupport::TempDir dir("hfo");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    // This constructor opens the file with asyncRead false, which is the case under test.
    host_file_object_t object(Wide(path), true);
    char buffer[4];
    const auto task = boost::make_shared<filesystest::recording_task_t>();
    object.ReadAsync(3, buffer, 4, task);
    // Checked with no waiting: the task must have been called exactly once by the time ReadAsync
    // returns, with the buffer already filled.
    EXPECT_EQ(task->calls, 1);
    EXPECT_EQ(task->bytes, 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
}

TEST(HostFileBrowser, ResolvesNamesAndTellsItemTypes) {
    struct case_t {
        const wchar_t* name;
        const wchar_t* resolved;
    };
    // The first three have no folder, "." or an empty one, and go below the root. The last two
    // name a real folder and stay untouched, whether relative or absolute.
    for (const case_t& c :
         {case_t{L"a.vhd", L"/r/a.vhd"}, case_t{L"./a.vhd", L"/r/a.vhd"}, case_t{L"/a.vhd", L"/r/a.vhd"},
          case_t{L"x/a.vhd", L"x/a.vhd"}, case_t{L"/x/a.vhd", L"/x/a.vhd"}})
        EXPECT_EQ(host_file_browser_t::ResolvePath(L"/r", c.name), c.resolved);

    testsupport::TempDir dir("hfb");
    dir.WriteFile("file.bin", "x");
    // A link to a regular file must be reported like the file itself.
    ASSERT_EQ(::symlink((dir / "file.bin").c_str(), (dir / "link").c_str()), 0);
    ::mkdir((dir / "sub").c_str(), 0700);
    host_file_browser_t browser(Wide(dir.Path().string()), false);
    // The numbers expected here are 2 for a file, 1 for a directory and 0 for nothing there.
    EXPECT_EQ(browser.GetItemType(L"file.bin"), 2);
    EXPECT_EQ(browser.GetItemType(L"link"), 2);
    EXPECT_EQ(browser.GetItemType(L"sub"), 1);
    EXPECT_EQ(browser.GetItemType(L"missing"), 0);
    EXPECT_FALSE(browser.IsExist(L"missing"));
    EXPECT_EQ(browser.GetDescription(), L"Host file system browser");

    const auto opened = browser.CreateOrOpenFile(L"./file.bin");
    // The "./" is gone from the name because ResolvePath joins only the last part to the root.
    EXPECT_EQ(opened->ToString(), "HostFile{" + dir.Path().string() + "/file.bin}");
    // Opening must fail rather than create the file, even though this browser is writable. The
    // text is searched, not compared whole, so that it may also carry the cause.
    const std::string failure = FailureOf([&] { browser.CreateOrOpenFileByFullPath(Wide(dir / "missing")); });
    EXPECT_NE(failure.find("Host File Browser: Failed to create file '" + (dir / "missing") + "'."),
              std::string::npos)
        << failure;
}

TEST(HostFileBrowser, ReadOnlyCloneOfANoCacheBrowser) {
    testsupport::TempDir dir("hfb");
    dir.WriteFile("file.bin", std::string(4096, 'd'));
    // Writable and without cache, so the clone has one setting to change and one to keep.
    host_file_browser_t browser(Wide(dir.Path().string()), false, true);
    const auto clone = browser.CloneReadOnly();
    EXPECT_TRUE(clone->IsReadOnly());
    auto* typed = dynamic_cast<host_file_browser_t*>(clone.get());
    // Stops the test here if the clone is of another type, before the pointer is used.
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(typed->IsNoCache());
    const auto file = clone->CreateOrOpenFile(L"file.bin");
    // The browser's flag must reach the opened file itself: a write through it has to fail.
    EXPECT_NE(FailureOf([&] { file->WriteAt(0, "x", 1); }), testsupport::kNoFailure);
    // A writable browser asked for reading goes through that clone.
    const auto read = browser.OpenFileByFullPath(Wide(dir / "file.bin"), true);
    EXPECT_NE(FailureOf([&] { read->WriteAt(0, "x", 1); }), testsupport::kNoFailure);
}

}  // namespace host_file_object_test
