/*
 * Runs file items and file locks against real files in temporary folders, comparing contents,
 * positions, sizes, failure texts and log output. The write test builds one file step by step, so
 * its later expectations depend on the earlier writes. Lock checks ask from another process
 * whether the file can be locked.
 */
#include "fs/hostfs/hostfs_file_item.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fs/hostfs/hostfs_file_lock.h"
#include "fs/hostfs/testing/flock_holder.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_requests.h"

namespace hostfs_file_item_test {

using fslib::SWriteRequest;
using testsupport::FailureOf;

TEST(HostfsFileItem, CreatingAndOpening) {
    testsupport::TempDir dir("hfi");
    const std::string existing = dir.WriteFile("a.bin", "keep me");
    const std::string failure = FailureOf([&] { fslib::hostfs::CreateNewFileItem(existing, true); });
    // The reason comes first and the outer message follows on a new line; the comparison is exact,
    // so a changed order fails too.
    EXPECT_EQ(failure,
              "File already exist. Path: [" + existing + "]\nFailed to create file [" + existing + "]");
    EXPECT_EQ(testsupport::ReadFile(existing), "keep me");

    const std::string empty = dir / "empty.bin";
    fslib::hostfs::CreateEmptyFileItem(empty);
    EXPECT_EQ(testsupport::ReadFile(empty), "");
    EXPECT_EQ(testsupport::PathMode(empty), 0640u);

    // A planted symbolic link to a file outside the folder is an existing entry, never a way in.
    testsupport::TempDir outside("hfi-outside");
    const std::string target = outside.WriteFile("target.bin", "precious");
    const std::string link = dir / "link.bin";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_NE(FailureOf([&] {
                  fslib::hostfs::CreateNewFileItem(link, false);
              }).find("File already exist. Path: [" + link + "]"),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(target), "precious");

    const std::string missing = dir / "missing.bin";
    // Both open functions share a signature, so one loop covers them; name fills the word in which
    // their messages differ.
    for (const auto& [name, open] : {std::pair{"reading", &fslib::hostfs::OpenFileItem4Read},
                                     std::pair{"writing", &fslib::hostfs::OpenFileItem4Write}}) {
        const std::string text = FailureOf([&] { open(missing, false); });
        EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("Failed to open file for ") + name + ". Path: [" + missing + "]"),
                  std::string::npos)
            << text;
    }
    EXPECT_TRUE(fslib::hostfs::OpenFileItem4Read(existing, false)->IsReadOnly());
    EXPECT_FALSE(fslib::hostfs::OpenFileItem4Write(existing, false)->IsReadOnly());
}

TEST(HostfsFileItem, WriteModes) {
    testsupport::TempDir dir("hfi");
    const std::string path = dir / "a.bin";
    const auto item = fslib::hostfs::CreateNewFileItem(path, false);
    EXPECT_EQ(item->Write(testsupport::WriteRequest(SWriteRequest::kWriteData, 3, "abc")), 3u);
    // An empty request is valid and must leave position and size at 3.
    EXPECT_EQ(item->Write(testsupport::WriteRequest(SWriteRequest::kWriteZeroes, 0)), 0u);
    EXPECT_EQ(item->GetPosition(), 3u);
    EXPECT_EQ(item->GetSize(), 3u);
    // A hole moves the position past it and makes the file reach its end; data follows it.
    EXPECT_EQ(item->Write(testsupport::WriteRequest(SWriteRequest::kKeepContent, 5)), 5u);
    EXPECT_EQ(item->GetPosition(), 8u);
    EXPECT_EQ(item->GetSize(), 8u);
    // These two bytes land at 8 and 9, behind the hole, and bring the size to 10.
    item->Write(testsupport::WriteRequest(SWriteRequest::kWriteData, 2, "de"));
    // A hole inside the file keeps its bytes and does not cut the file.
    item->SetPosition(0);
    // The hole skips "ab" and leaves the position at 2, so the single zero that follows replaces
    // the "c".
    item->Write(testsupport::WriteRequest(SWriteRequest::kKeepContent, 2));
    item->Write(testsupport::WriteRequest(SWriteRequest::kWriteZeroes, 1));
    EXPECT_EQ(item->GetSize(), 10u);
    // A zero run longer than the zero buffer's chunk.
    item->SetPosition(10);
    // That is 9 MiB and 5 bytes, 9437189 in all; the odd 5 leaves an uneven last piece.
    constexpr uint64_t kLong = (9u << 20) + 5;
    EXPECT_EQ(item->Write(testsupport::WriteRequest(SWriteRequest::kWriteZeroes, kLong)), kLong);
    // Mode 3 must fail without writing its "x", which would otherwise show up in the contents
    // compared below.
    EXPECT_EQ(FailureOf([&] { item->Write(testsupport::WriteRequest(3, 1, "x")); }),
              "Unsupported write mode '3'");
    item->Flush();
    item->Close();
    // The explicit length of 10 is needed because the literal contains zero bytes, where a plain
    // string would end. EXPECT_TRUE keeps a mismatch from printing two strings of over nine
    // megabytes.
    EXPECT_TRUE(testsupport::ReadFile(path) ==
                std::string("ab\0\0\0\0\0\0de", 10) + std::string(kLong, '\0'));
    // Every item operation on the contents fails once the file has been let go.
    EXPECT_NE(FailureOf([&] { item->GetSize(); }), testsupport::kNoFailure);

    char buffer[4];
    const auto reader = fslib::hostfs::OpenFileItem4Read(path, false);
    reader->SetPosition(8);
    EXPECT_EQ(reader->Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "de");
}

TEST(HostfsFileItem, VerboseAndQuietLines) {
    testsupport::TempDir dir("hfi");
    const std::string path = dir / "a.bin";
    {
        logging::log_capture_t capture;
        // The returned items are dropped at once, so the silence expected here covers closing as
        // well as opening.
        fslib::hostfs::CreateNewFileItem(path, false);
        fslib::hostfs::OpenFileItem4Write(path, false);
        EXPECT_EQ(capture.GetText(), "");
    }
    logging::log_capture_t capture;
    // Dropping the result closes the item, which produces the closing line looked for below.
    fslib::hostfs::OpenFileItem4Read(path, true);
    fslib::hostfs::OpenFileItem4Write(path, true);
    const std::string text = capture.GetText();
    for (const std::string& line :
         {"File was opened for read. Path: [" + path + "]", "File was opened for write. Path: [" + path + "]",
          "Closing file. Path: [" + path + "]"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(HostfsFileLock, LockedElsewhereIsSilent) {
    testsupport::TempDir dir("hfi");
    const std::string path = dir.WriteFile("a.bin", "x");
    const auto file = posix::posix_file_t::OpenFile4Read(util::str_t(path));
    {
        fslib::testing::flock_holder_t other(path);
        // The lock object is destroyed inside the inner braces, before the text is read, so its
        // destructor has to be silent too.
        logging::log_capture_t capture;
        { EXPECT_FALSE(fslib::hostfs::hostfs_file_lock_t::Make(file)->IsLocked()); }
        EXPECT_EQ(capture.GetText(), "");
        // The failed attempt and its cleanup must leave the other holder's lock in place.
        EXPECT_FALSE(fslib::testing::OtherProcessCanLock(path));
    }
    // The other holder has gone with its block, so the same open file can now be locked.
    const auto lock = fslib::hostfs::hostfs_file_lock_t::Make(file);
    EXPECT_TRUE(lock->IsLocked());
    EXPECT_FALSE(fslib::testing::OtherProcessCanLock(path));
    lock->Unlock();
    EXPECT_FALSE(lock->IsLocked());
    EXPECT_TRUE(fslib::testing::OtherProcessCanLock(path));
    // Unlock keeps the file, so the same object can ask again, here for the other kind of lock.
    EXPECT_TRUE(lock->Apply(fslib::hostfs::hostfs_file_lock_t::EKind::kShared));
}

}  // namespace hostfs_file_item_test
