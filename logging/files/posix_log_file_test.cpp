/*
 * Exercises the log file on real files in a temporary folder: creation and appending, the
 * exclusive lock, links at the log's name, and compression that succeeds or fails. Most tests look
 * at the result from outside, through the file's content, its mode or gzip, and not only through
 * the object. The lock tests depend on scopes, since a lock lasts as long as the object that took
 * it.
 */
#include "logging/files/posix_log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <random>

#include "core/exc/errno_exc.h"
#include "core/exc/file_locked_exc.h"
#include "logging/files/testing/external_lock.h"
#include "logging/files/testing/gzip_oracle.h"
#include "logging/files/zip_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::posix_log_file_t;

// The fixed seed gives the same text on each run, and random letters make a lost, repeated or
// swapped piece show up in a comparison.
std::string RandomLetters(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>('a' + engine() % 26);
    return text;
}

// A new archive at the path.
boost::shared_ptr<util::zip_writer_t> ArchiveWriter(const std::string& path) {
    return boost::make_shared<util::zip_writer_t>(path, 9);
}

TEST(PosixLogFile, CreatesAMissingFileWithMode0640AndAppendsToAnExistingOne) {
    testsupport::TempDir dir("plog");
    const std::string path = dir / "new.log";
    // The umask would take bits from the creation mode: under 077 the file would come out as 0600,
    // not 0640. It belongs to the whole process, so it is put back before the first ASSERT that
    // could leave the test.
    const mode_t mask = ::umask(0);
    {
        posix_log_file_t log(path);
        EXPECT_EQ(log.GetSize(), 0u);
        EXPECT_EQ(log.GetPath(), path);
        EXPECT_EQ(log.GetEol(), "\n");
        log.Write("one\n");
    }
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    {
        posix_log_file_t log(path);
        // The 4 bytes of "one\n" are still there, so opening again did not truncate.
        EXPECT_EQ(log.GetSize(), 4u);
        log.Write("two\n");
        // The last write takes the flushing path of Write; the content must come out the same.
        log.SetFlush(true);
        log.Write("three\n");
    }
    EXPECT_EQ(testsupport::ReadFile(path), "one\ntwo\nthree\n");
}

TEST(PosixLogFile, OneHolderAtATime) {
    testsupport::TempDir dir("plog");
    const std::string path = dir / "held.log";
    {
        posix_log_file_t first(path);
        try {
            // A flock belongs to the open file description, not to the process, so a second open
            // of the same path here conflicts with the first.
            posix_log_file_t second(path);
            FAIL() << "locked twice";
        } catch (const exc::file_locked_exc_t& e) {
            // The holder is this very process.
            EXPECT_EQ(std::string(e.what()),
                      "File [" + path +
                          "] is locked.\nLocked by processes:\n  [PID = " + std::to_string(::getpid()) +
                          ": " + std::filesystem::read_symlink("/proc/self/exe").string() + "]\n");
        }
    }
    // The first object's scope has ended and its lock with it.
    EXPECT_NO_THROW(posix_log_file_t again(path));
}

TEST(PosixLogFile, AnotherProcessHoldingTheLockKeepsItOut) {
    testsupport::TempDir dir("plog");
    const std::string path = dir / "other.log";
    {
        // The constructor returns only after the child has reported the lock, so the open below
        // cannot get in first.
        logging::testing::external_lock_t lock(path);
        try {
            posix_log_file_t log(path);
            FAIL() << "opened a file that another process holds";
        } catch (const exc::file_locked_exc_t& e) {
            // The comparison stops after the PID, because the program path that follows depends on
            // the host.
            EXPECT_NE(std::string(e.what()).find(
                          "\nLocked by processes:\n  [PID = " + std::to_string(lock.Pid()) + ": "),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_NO_THROW(posix_log_file_t log(path));
}

TEST(PosixLogFile, ASymbolicLinkIsNeverFollowed) {
    testsupport::TempDir dir("plog");
    const std::string target = dir.WriteFile("target", "kept\n");
    // 0644 is wider than the 0640 a log file is narrowed to, so a followed link would show in the
    // target's mode even if nothing were written.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const std::string link = dir / "link.log";
    std::filesystem::create_symlink(target, link);
    const std::string dangling = dir / "dangling.log";
    // Creating a missing file through this link would make its target, which the last check looks
    // for.
    std::filesystem::create_symlink(dir / "made-through-link", dangling);
    for (const std::string& path : {link, dangling}) {
        // Both values must fail alike, since the constructor adds O_NOFOLLOW whatever the options
        // say.
        for (const bool noFollow : {false, true}) {
            try {
                posix_log_file_t log(path, posix_log_file_t::DefaultOptions(noFollow));
                ADD_FAILURE() << "opened through " << path;
            } catch (const posix::errno_exc_t& e) {
                EXPECT_EQ(e.GetErrno(), ELOOP) << path;
            }
        }
    }
    EXPECT_EQ(testsupport::ReadFile(target), "kept\n");
    EXPECT_EQ(testsupport::PathMode(target), 0644u);
    EXPECT_FALSE(std::filesystem::exists(dir / "made-through-link"));
}

TEST(PosixLogFile, CompressMovesTheContentIntoTheArchiveAndEmptiesTheFile) {
    testsupport::TempDir dir("plog");
    const std::string path = dir / "big.log";
    const std::string content = RandomLetters(2621440, 1);  // 2.5 MiB: pieces of 1, 1 and 0.5 MiB
    dir.WriteFile("big.log", content);
    posix_log_file_t log(path);
    log.Compress(ArchiveWriter(dir / "big.log.gz"));
    EXPECT_EQ(log.GetSize(), 0u);
    EXPECT_TRUE(logging::testing::Gunzip(dir / "big.log.gz") == content);
    // The same object goes on after Compress: the line lands at the start of the emptied file.
    log.Write("after\n");
    EXPECT_EQ(testsupport::ReadFile(path), "after\n");
}

TEST(PosixLogFile, CompressOfAnEmptyFile) {
    testsupport::TempDir dir("plog");
    posix_log_file_t log(dir / "empty.log");
    // The first read already returns 0, so no block reaches the writer, yet finishing it must
    // still give a valid archive.
    log.Compress(ArchiveWriter(dir / "empty.log.gz"));
    EXPECT_EQ(log.GetSize(), 0u);
    EXPECT_EQ(logging::testing::Gunzip(dir / "empty.log.gz"), "");
}

TEST(PosixLogFile, FailedArchiveLeavesTheFileAsItWas) {
    testsupport::TempDir dir("plog");
    const std::string path = dir / "kept.log";
    const std::string content = RandomLetters(300000, 2);
    dir.WriteFile("kept.log", content);
    posix_log_file_t log(path);
    // Writes to /dev/full fail with ENOSPC, so Compress leaves by an exception before it reaches
    // the step that empties the file.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    try {
        log.Compress(boost::make_shared<util::zip_writer_t>(full, "full", 9));
        FAIL() << "compressed onto a full device";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("--tr:Cannot compress log file. Log: [" + path + "]."),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(log.GetSize(), content.size());
    // Compress had moved the position back to 0 to read; the new line must still land behind the
    // old content.
    log.Write("next\n");
    EXPECT_TRUE(testsupport::ReadFile(path) == content + "next\n");
}

}  // namespace
