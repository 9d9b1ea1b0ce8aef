/*
 * Checks zip_writer_t against the gzip program and against failures forced from the system. Good
 * archives are tested and unpacked by gzip itself; /dev/full supplies write errors, while a
 * missing folder, links and bad arguments make the constructors fail. Several tests pass in their
 * own descriptor and probe afterwards whether the writer closed it.
 */
#include "logging/files/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <random>
#include <string>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

std::string RandomBytes(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes in each run; random bytes hardly compress, so they reach
    // the file instead of shrinking inside zlib's buffers.
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(engine() & 0xff);
    return bytes;
}

// gzip itself as the judge of the archive: it must pass the test and give the bytes back.
void ExpectGzipHolds(const std::string& archive, const std::string& content) {
    const auto tested = testsupport::RunCommand({"gzip", "-t", archive});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    const auto unpacked = testsupport::RunCommand({"gzip", "-dc", archive});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_TRUE(unpacked.out == content) << unpacked.out.size() << " bytes instead of " << content.size();
}

bool IsOpen(int fd) {
    // F_GETFD fails on a closed descriptor. The number is free for reuse once closed, so ask
    // before anything else opens a file.
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(ZipWriter, ArchiveIsWhatGzipReadsBack) {
    testsupport::TempDir dir("zip");
    const std::string path = dir / "a.log.gz";
    const std::string text = std::string(300000, 'x') + RandomBytes(2500000, 1) + "tail\n";
    {
        util::zip_writer_t writer(path, 9);
        std::size_t at = 0;
        // The pieces add up to the text's 2800005 bytes: 1, 65535 and 1048576 make 1114112, the
        // last one is cut to the remaining 1685893, and the zero-length writes must change
        // nothing.
        for (std::size_t piece : {0ul, 1ul, 65535ul, 1048576ul, 0ul, text.size()}) {
            const std::size_t size = std::min(piece, text.size() - at);
            writer.Write(text.data() + at, static_cast<int>(size));
            at += size;
        }
        EXPECT_EQ(writer.GetSize(), text.size());
        writer.Finish();
        EXPECT_TRUE(writer.IsComplete());
    }
    ExpectGzipHolds(path, text);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 077, for example, 0640 becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

TEST(ZipWriter, EmptyArchiveIsValid) {
    testsupport::TempDir dir("zip");
    const std::string path = dir / "empty.gz";
    {
        util::zip_writer_t writer(path, 9);
        writer.Write("", 0);
        writer.Finish();
    }
    ExpectGzipHolds(path, "");
}

TEST(ZipWriter, DestroyedWithoutFinishStillLeavesAWholeArchiveAndClosesTheDescriptor) {
    testsupport::TempDir dir("zip");
    const std::string path = dir / "fd.gz";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_NE(fd, -1);
    {
        util::zip_writer_t writer(fd, "named", 1);
        writer.Write("hello\n", 6);
        EXPECT_EQ(writer.GetPath(), "named");
    }
    // The destructor, run at the brace above, closes zlib's duplicate and then the descriptor
    // handed in.
    EXPECT_FALSE(IsOpen(fd));
    ExpectGzipHolds(path, "hello\n");
}

TEST(ZipWriter, FinishClosesTheDescriptorAndWritesNoMore) {
    testsupport::TempDir dir("zip");
    const std::string path = dir / "done.gz";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    util::zip_writer_t writer(fd, path, 9);
    writer.Write("abc", 3);
    writer.Finish();
    // The writer is still alive here, so it was Finish that closed the descriptor.
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_THROW(writer.Write("d", 1), exc::runtime_exc_t);
    EXPECT_THROW(writer.Finish(), exc::runtime_exc_t);
    ExpectGzipHolds(path, "abc");
}

TEST(ZipWriter, MissingFolderFailsWithTheSystemTextAndTheErrno) {
    testsupport::TempDir dir("zip");
    const std::string path = dir / "missing/a.gz";
    try {
        util::zip_writer_t writer(path, 9);
        FAIL() << "opened";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOENT);
        // The system's text comes first, then the writer's line; 2 is ENOENT.
        EXPECT_EQ(std::string(e.what()),
                  "No such file or directory\nFailed to open GZ archive [" + path + "]. Errno: 2");
    }
}

TEST(ZipWriter, RefusesAnExistingFileAndASymbolicLink) {
    testsupport::TempDir dir("zip");
    const std::string existing = dir.WriteFile("old.gz", "old content");
    EXPECT_THROW(util::zip_writer_t(existing, 9), posix::errno_exc_t);
    EXPECT_EQ(testsupport::ReadFile(existing), "old content");

    const std::string target = dir.WriteFile("target", "precious");
    const std::string link = dir / "link.gz";
    std::filesystem::create_symlink(target, link);
    EXPECT_THROW(util::zip_writer_t(link, 9), posix::errno_exc_t);
    EXPECT_EQ(testsupport::ReadFile(target), "precious");

    // A link whose target is missing: a plain O_CREAT open would follow it and create nowhere,
    // which the last check rules out.
    const std::string dangling = dir / "dangling.gz";
    std::filesystem::create_symlink(dir / "nowhere", dangling);
    EXPECT_THROW(util::zip_writer_t(dangling, 9), posix::errno_exc_t);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(ZipWriter, BadLevelOrDescriptorFailsAndClosesTheDescriptor) {
    testsupport::TempDir dir("zip");
    const int fd = ::open((dir / "x.gz").c_str(), O_RDWR | O_CREAT, 0600);
    // Level 10 is refused before zlib sees the descriptor, yet the writer already owns it and
    // closes it.
    EXPECT_THROW(util::zip_writer_t(fd, "x", 10), exc::runtime_exc_t);
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_THROW(util::zip_writer_t(dir / "y.gz", -1), exc::runtime_exc_t);
    try {
        util::zip_writer_t writer(-1, "bad", 9);
        FAIL() << "made";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_NE(std::string(e.what()).find("--tr:Failed to create zip writer from file descriptor: -1"),
                  std::string::npos)
            << e.what();
    }
}

TEST(ZipWriter, ShortWriteIsAFailure) {
    // /dev/full takes no byte: the first block zlib passes on fails with ENOSPC.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    // Level 0 stores the data uncompressed, and 1 MiB is more than zlib buffers, so the error
    // shows up inside Write and not at the close.
    util::zip_writer_t writer(fd, "full", 0);
    const std::string data = RandomBytes(1 << 20, 2);
    try {
        writer.Write(data.data(), static_cast<int>(data.size()));
        FAIL() << "wrote to a full device";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOSPC);
        EXPECT_NE(std::string(e.what()).find("Cannot add data to the GZ archive [full]."), std::string::npos);
    }
    EXPECT_EQ(writer.GetSize(), 0u);
}

TEST(ZipWriter, FailedCloseIsAFailureOfFinish) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    util::zip_writer_t writer(fd, "full", 9);
    writer.Write("small", 5);  // stays in zlib's buffer until the close
    try {
        // gzclose pushes the buffered bytes out and returns Z_ERRNO, so Finish throws before the
        // sync and the trailer check.
        writer.Finish();
        FAIL() << "finished on a full device";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot close GZ archive [full]."), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(writer.IsComplete());
}

TEST(ZipWriter, FailedCloseInTheDestructorIsLogged) {
    logging::log_capture_t capture;
    {
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        util::zip_writer_t writer(fd, "full", 9);
        writer.Write("small", 5);
    }
    const auto lines = capture.GetLines();
    // One line for the message and one for the attached exception; -1 is zlib's Z_ERRNO.
    ASSERT_EQ(lines.size(), 2u) << capture.GetText();
    EXPECT_NE(lines[0].find("ERR |Cannot close GZ archive [full]."), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("ERR |Error code: -1"), std::string::npos) << lines[1];
}

TEST(ZipWriter, CheckErrorThrowsOnlyForSystemErrors) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    gzFile file = gzdopen(fd, "wb0");
    ASSERT_NE(file, nullptr);
    EXPECT_NO_THROW(util::zip_writer_t::CheckError(file));
    const std::string data = RandomBytes(1 << 20, 3);
    EXPECT_EQ(gzwrite(file, data.data(), static_cast<unsigned>(data.size())), 0);
    EXPECT_THROW(util::zip_writer_t::CheckError(file), posix::errno_exc_t);
    // The gzFile owns fd, so this closes both.
    gzclose(file);
}

TEST(ZipWriter, ArchiveChangedUnderTheWriterFailsTheCheck) {
    testsupport::TempDir dir("zip");
    const std::string path = dir / "cut.gz";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    util::zip_writer_t writer(fd, path, 9);
    // Incompressible, so a good part of the stream, header included, is in the file before the
    // cut.
    const std::string data = RandomBytes(200000, 4);
    writer.Write(data.data(), static_cast<int>(data.size()));
    // Someone cuts the file while it is written: the header is gone, the trailer lands behind a hole.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    try {
        // The file offset outlives the truncation, so the rest lands at its old place and the gap
        // before it reads as zeros. The trailer itself matches; it is the two header bytes at
        // offset 0 that fail the check.
        writer.Finish();
        FAIL() << "accepted a cut archive";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_NE(std::string(e.what()).find("is incomplete"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(writer.IsComplete());
}

}  // namespace
