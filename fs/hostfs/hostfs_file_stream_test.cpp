#include "fs/hostfs/hostfs_file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/exc/already_exists_exc.h"
#include "fs/hostfs/testing/flock_holder.h"
#include "logging/log_capture.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/file_test_support.h"
#include "posix/files/testing/take_back_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/node_kinds.h"
#include "tests/support/path_state.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace hostfs_file_stream_test {

using fslib::hostfs::hostfs_file_rstream_t;
using fslib::hostfs::hostfs_file_wstream_t;
using testsupport::FailureOf;

constexpr size_t kPiece = 2147483647;

// Reads and writes that report a byte budget as moved without touching the buffer, counted; the
// budget runs out like the end of a file.
class pretend_transfers_t : public posix::CRealSysCalls {
public:
    explicit pretend_transfers_t(uint64_t budget) : m_budget(budget) {}
    ssize_t read(int, void*, size_t size) override { return Take("read", size); }
    ssize_t write(int, const void*, size_t size) override { return Take("write", size); }
    // The write stream's file object writes at its offsets; those count as writes.
    ssize_t pwrite(int, const void*, size_t size, off_t) override { return Take("write", size); }
    int Count(const std::string& name) const { return name == "read" ? m_reads : m_writes; }

private:
    ssize_t Take(const std::string& name, size_t size) {
        ++(name == "read" ? m_reads : m_writes);
        const uint64_t n = std::min<uint64_t>(size, m_budget);
        m_budget -= n;
        return static_cast<ssize_t>(n);
    }
    uint64_t m_budget;
    int m_reads = 0;
    int m_writes = 0;
};

uint64_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

uint64_t AllocatedBlocks(const std::string& path) {
    const testsupport::CommandResult stat = testsupport::RunCommand({"stat", "-c", "%b", path});
    EXPECT_EQ(stat.exitCode, 0) << stat.err;
    return std::stoull(stat.out);
}

// The data extents of a file as python3 finds them with SEEK_DATA/SEEK_HOLE, "start-end ...".
std::string DataExtents(const std::string& path) {
    const testsupport::CommandResult result = testsupport::RunPython(
        "import os, sys\n"
        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
        "size = os.fstat(fd).st_size\n"
        "pos, out = 0, []\n"
        "while pos < size:\n"
        "    try:\n"
        "        start = os.lseek(fd, pos, os.SEEK_DATA)\n"
        "    except OSError:\n"
        "        break\n"
        "    end = os.lseek(fd, start, os.SEEK_HOLE)\n"
        "    out.append('%d-%d' % (start, end))\n"
        "    pos = end\n"
        "print(' '.join(out))\n",
        {path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
}

TEST(HostfsFileRstream, ReadsInPiecesAndStopsAtTheFirstShortOne) {
    testsupport::TempDir dir("hfs");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    struct case_t {
        size_t count;
        uint64_t budget;
        size_t result;
        int reads;
    };
    const case_t cases[] = {
        {0, UINT64_MAX, 0, 0},
        {kPiece, UINT64_MAX, kPiece, 1},
        {kPiece + 1, UINT64_MAX, kPiece + 1, 2},
        // The first piece comes back short (the end of the file after kPiece - 1 bytes): the second
        // piece is not asked for, so nothing can land after a gap.
        {kPiece + 1, kPiece - 1, kPiece - 1, 2},
    };
    char buffer[16];
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.count);
        hostfs_file_rstream_t stream(path, false);
        pretend_transfers_t calls(c.budget);
        posix::CScopedSysCalls installed(calls);
        EXPECT_EQ(stream.Read(buffer, c.count), c.result);
        EXPECT_EQ(calls.Count("read"), c.reads);
    }
    hostfs_file_rstream_t stream(path, false);
    stream.SeekTo(4);
    EXPECT_EQ(stream.Read(buffer, 16), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(stream.GetFileSize(), 10u);
    stream.FinishRead();
    EXPECT_EQ(stream.GetPath(), path);
    EXPECT_NE(FailureOf([&] { stream.Read(buffer, 1); }).find("already finished"), std::string::npos);
}

TEST(HostfsFileRstream, OpenFailureAndLocks) {
    testsupport::TempDir dir("hfs");
    const std::string missing = dir / "missing.bin";
    {
        logging::log_capture_t capture;
        const std::string failure = FailureOf([&] { hostfs_file_rstream_t stream(missing, false); });
        EXPECT_NE(failure.find("No such file or directory"), std::string::npos) << failure;
        EXPECT_NE(failure.find("Failed to open file [" + missing + "] for reading."), std::string::npos);
        EXPECT_NE(capture.GetText().find("Opening file [" + missing + "] for reading."), std::string::npos);
    }

    const std::string path = dir.WriteFile("a.bin", "abc");
    {
        // Locked by another process: opens all the same, unlocked, and leaves the other lock alone.
        fslib::testing::flock_holder_t other(path);
        {
            hostfs_file_rstream_t stream(path, true);
            EXPECT_FALSE(stream.IsLocked());
            char buffer[3];
            EXPECT_EQ(stream.Read(buffer, 3), 3u);
        }
        EXPECT_FALSE(fslib::testing::OtherProcessCanLock(path));
    }
    {
        hostfs_file_rstream_t stream(path, true);
        EXPECT_TRUE(stream.IsLocked());
        stream.FinishRead();
        EXPECT_FALSE(fslib::testing::OtherProcessCanLock(path));  // the lock keeps the file
    }
    EXPECT_TRUE(fslib::testing::OtherProcessCanLock(path));
}

// The open never waits for a FIFO's writer (one without a writer reads as empty), and the stream says
// what it opened, by its descriptor: a caller that must refuse what is no regular file can.
TEST(HostfsFileRstream, AFifoOpensWithoutWaitingAndTheStreamSaysWhatItOpened) {
    testsupport::TempDir dir("hfs");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0640), 0);
    {
        hostfs_file_rstream_t stream(fifo, false);
        const auto opened = stream.OpenedFile();
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(S_ISFIFO(opened->mode));
        EXPECT_FALSE(opened->IsRegular());
        char byte = 0;
        EXPECT_EQ(stream.Read(&byte, 1), 0u);
    }
    const std::string path = dir.WriteFile("a.bin", "abc");
    std::filesystem::create_hard_link(path, dir / "b.bin");
    hostfs_file_rstream_t one(path, false);
    hostfs_file_rstream_t other(dir / "b.bin", false);
    ASSERT_TRUE(one.OpenedFile() && other.OpenedFile());
    EXPECT_TRUE(one.OpenedFile()->IsRegular());
    EXPECT_TRUE(one.OpenedFile()->IsSameFile(*other.OpenedFile()));
    EXPECT_EQ(one.OpenedFile()->inode, Inode(path));
    char bytes[3];
    EXPECT_EQ(one.Read(bytes, 3), 3u);
    one.FinishRead();
    EXPECT_FALSE(one.OpenedFile().has_value());
}

TEST(HostfsFileWstream, ZeroRunsStaySparseOnlyWhereTheFileIsKnownToBeZero) {
    testsupport::TempDir dir("hfs");
    constexpr uint64_t kLimit = 1 << 20;
    // A run ending one byte below the limit is skipped and leaves no blocks.
    const std::string sparse = dir / "sparse.bin";
    {
        const auto stream = hostfs_file_wstream_t::CreateNew(sparse, kLimit, false, false, false);
        EXPECT_EQ(stream->WriteZeroes(kLimit - 1), kLimit - 1);
        stream->Close();
    }
    EXPECT_EQ(AllocatedBlocks(sparse), 0u);
    EXPECT_EQ(DataExtents(sparse), "");
    EXPECT_EQ(testsupport::ReadFile(sparse), std::string(kLimit, '\0'));

    // A run ending at the limit is written.
    const std::string full = dir / "full.bin";
    {
        const auto stream = hostfs_file_wstream_t::CreateNew(full, kLimit, false, false, false);
        stream->WriteZeroes(kLimit);
    }
    EXPECT_GT(AllocatedBlocks(full), 0u);
    EXPECT_EQ(DataExtents(full), "0-" + std::to_string(kLimit));

    // A stream for update writes every zero run.
    const std::string update = dir.WriteFile("update.bin", "");
    {
        const auto stream = hostfs_file_wstream_t::OpenForUpdate(update, 65536);
        stream->SeekTo(8192);
        stream->WriteZeroes(4096);
    }
    EXPECT_EQ(DataExtents(update), "8192-12288");

    // A zero run over bytes this stream wrote before is written, even below the limit.
    const std::string back = dir / "back.bin";
    {
        const auto stream = hostfs_file_wstream_t::CreateNew(back, kLimit, false, false, false);
        const std::string xs(8192, 'x');
        EXPECT_EQ(stream->Write(xs.data(), xs.size()), xs.size());
        stream->SeekTo(0);
        stream->WriteZeroes(4096);
        stream->SeekTo(65536);
        stream->WriteZeroes(4096);  // past everything written: skipped
    }
    EXPECT_TRUE(testsupport::ReadFile(back) ==
                std::string(4096, '\0') + std::string(4096, 'x') + std::string(kLimit - 8192, '\0'));
    EXPECT_EQ(DataExtents(back), "0-8192");
}

TEST(HostfsFileWstream, WritesGoInPieces) {
    testsupport::TempDir dir("hfs");
    const auto stream = hostfs_file_wstream_t::CreateNew(dir / "a.bin", 0, false, false, false);
    pretend_transfers_t calls(UINT64_MAX);
    posix::CScopedSysCalls installed(calls);
    char byte = 'x';
    EXPECT_EQ(stream->Write(&byte, 0), 0u);
    EXPECT_EQ(calls.Count("write"), 0);
    EXPECT_EQ(stream->Write(&byte, kPiece + 1), kPiece + 1);
    EXPECT_EQ(calls.Count("write"), 2);
}

TEST(HostfsFileWstream, CreatingOverAnExistingFile) {
    testsupport::TempDir dir("hfs");
    const std::string path = dir.WriteFile("a.bin", "keep me");
    logging::log_capture_t capture;
    EXPECT_THROW(hostfs_file_wstream_t::CreateNew(path, 100, false, false, true), exc::CAlreadyExistsExc);
    EXPECT_NE(capture.GetText().find("File already exists in hostfs_file_wstream_t::CreateNew()"),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(path), "keep me");

    // Reuse: the same inode, emptied to size zeroes.
    const uint64_t inode = Inode(path);
    hostfs_file_wstream_t::CreateNew(path, 100, true, true, true)->Close();
    EXPECT_EQ(Inode(path), inode);
    EXPECT_EQ(testsupport::ReadFile(path), std::string(100, '\0'));
    EXPECT_NE(capture.GetText().find("Using existing file [" + path + "]."), std::string::npos);

    // Replace: a new file. The old one is held open, so its inode number cannot come back.
    const int old = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    hostfs_file_wstream_t::CreateNew(path, 50, true, false, true)->Close();
    EXPECT_NE(Inode(path), inode);
    ::close(old);
    EXPECT_EQ(testsupport::ReadFile(path), std::string(50, '\0'));
    EXPECT_EQ(testsupport::PathMode(path), 0640u);
    const std::string text = capture.GetText();
    for (const std::string& line :
         {"Creating output stream for [" + path + "]...", "There is file [" + path + "]. It will be removed.",
          "Creating new file [" + path + "].", "File '" + path + "' opened (assign)"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // Not verbose: no lines.
    logging::log_capture_t quiet;
    hostfs_file_wstream_t::CreateNew(dir / "b.bin", 10, false, false, false)->Close();
    EXPECT_EQ(quiet.GetText(), "");
}

// A directory at the path is not replaced, nor reused: the creation fails naming the path, and the
// (empty) directory stays.
TEST(HostfsFileWstream, ADirectoryAtThePathIsNeverReplaced) {
    testsupport::TempDir dir("hfs");
    const std::string path = dir / "folder";
    ASSERT_TRUE(std::filesystem::create_directory(path));
    for (const bool useExisting : {false, true}) {
        const std::string failure =
            FailureOf([&] { hostfs_file_wstream_t::CreateNew(path, 100, true, useExisting, false); });
        EXPECT_NE(failure.find(std::strerror(EISDIR)), std::string::npos) << useExisting << ": " << failure;
        EXPECT_NE(failure.find("Failed to create file [" + path + "]."), std::string::npos) << failure;
        EXPECT_TRUE(std::filesystem::is_directory(path)) << useExisting;
    }
}

// Nor a device node, a FIFO or a socket: the backup medium's extent creation (overwrite, no reuse)
// would otherwise delete the node and leave a regular file in its place, and a reuse would write into
// it without making anything. Either refuses naming the path and what stands there, and the node
// stays as it was.
TEST(HostfsFileWstream, ANodeThatIsNoFileIsNeverReplacedNorReused) {
    testsupport::TempDir dir("hfs");
    const std::string path = dir / "node";
    for (const bool useExisting : {false, true}) {
        testsupport::ForEachNodeAt(path, [&](testsupport::node_kind_t kind) {
            SCOPED_TRACE(std::string(testsupport::NodeKindName(kind)) +
                         (useExisting ? ", reused" : ", replaced"));
            const auto before = testsupport::PathState(path);
            posixtest::CFaultSysCalls calls;
            std::string failure;
            {
                const posix::CScopedSysCalls installed(calls);
                failure =
                    FailureOf([&] { hostfs_file_wstream_t::CreateNew(path, 100, true, useExisting, false); });
            }
            EXPECT_NE(failure.find(testsupport::NodeRefusal(kind, path)), std::string::npos) << failure;
            EXPECT_NE(failure.find("Failed to create file [" + path + "]."), std::string::npos) << failure;
            EXPECT_EQ(testsupport::PathState(path), before);
            // The node is looked at, never opened: some devices act on an open, refused or not.
            for (const int flags : calls.openFlags) {
                EXPECT_NE(flags & O_EXCL, 0) << "an open of the node";
            }
        });
    }
}

// For a copy's target: the file the copy reads is never the older file the creation reuses or
// removes, whichever name the creation is given, and a file it makes gets no permission bit the
// source lacks.
TEST(HostfsFileWstream, ACopysSourceIsNeverEmptiedNorRemovedAndBoundsTheNewFilesBits) {
    testsupport::TempDir dir("hfs");
    const std::string source = dir.WriteFile("source", "the copy's source");
    std::filesystem::create_hard_link(source, dir / "other name");
    const auto sourceBefore = testsupport::PathState(source);
    fslib::hostfs::hostfs_file_rstream_t reading(source, false);
    const fslib::hostfs::copy_source_t copySource{source, *reading.OpenedFile(), {}};
    for (const std::string& target : {source, dir / "other name"}) {
        for (const bool useExisting : {false, true}) {
            SCOPED_TRACE(target + (useExisting ? ", reused" : ", replaced"));
            const std::string failure = FailureOf(
                [&] { hostfs_file_wstream_t::CreateNew(target, 100, true, useExisting, false, copySource); });
            EXPECT_NE(failure.find("The copy's target [" + target + "] is its source [" + source + "]."),
                      std::string::npos)
                << failure;
            EXPECT_EQ(testsupport::PathState(source), sourceBefore);
            EXPECT_EQ(testsupport::PathState(dir / "other name"), sourceBefore);
        }
    }
    const mode_t umaskBefore = ::umask(022);
    for (const mode_t sourceMode : {0600, 0644, 0400, 0755, 0}) {
        SCOPED_TRACE(testing::Message() << "a source of mode " << std::oct << sourceMode);
        if (sourceMode == 0 && ::geteuid() != 0) continue;  // only root reads a file of no bits
        ASSERT_EQ(::chmod(source.c_str(), sourceMode), 0);
        hostfs_file_rstream_t stream(source, false);
        const std::string target = dir / "target";
        hostfs_file_wstream_t::CreateNew(target, 10, true, false, false,
                                         fslib::hostfs::copy_source_t{source, *stream.OpenedFile(), {}})
            ->Close();
        EXPECT_EQ(testsupport::PathMode(target), 0640u & sourceMode);
    }
    ::umask(umaskBefore);
}

// A creation that fails once it made or emptied its file (the file cannot get its size) leaves none:
// an older file that the creation did not empty yet stays as it was.
TEST(HostfsFileWstream, AFailedCreationLeavesNoFileItMadeOrEmptied) {
    const struct {
        std::string name;
        bool older;
        bool useExisting;
        std::vector<posixtest::step_t> ftruncates;
        bool olderStays;
    } cases[] = {
        {"a new file", false, false, std::vector<posixtest::step_t>(8, posixtest::step_t::Fail(EFBIG)),
         false},
        {"an older file to reuse, which cannot be emptied", true, true,
         std::vector<posixtest::step_t>(8, posixtest::step_t::Fail(EFBIG)), true},
        {"an older file, reused and emptied",
         true,
         true,
         {posixtest::step_t::Pass(), posixtest::step_t::Fail(EFBIG), posixtest::step_t::Fail(EFBIG)},
         false},
        {"an older file, replaced", true, false,
         std::vector<posixtest::step_t>(8, posixtest::step_t::Fail(EFBIG)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("hfs");
        const std::string path = dir / "a.bin";
        if (c.older) dir.WriteFile("a.bin", "an older file");
        const auto before = testsupport::PathState(path);
        posixtest::CFaultSysCalls calls;
        calls.ftruncateSteps.assign(c.ftruncates.begin(), c.ftruncates.end());
        std::string failure;
        {
            const posix::CScopedSysCalls installed(calls);
            failure = FailureOf(
                [&] { hostfs_file_wstream_t::CreateNew(path, 1 << 20, true, c.useExisting, false); });
        }
        EXPECT_NE(failure.find(std::strerror(EFBIG)), std::string::npos) << failure;
        EXPECT_NE(failure.find("Failed to create file [" + path + "]."), std::string::npos) << failure;
        EXPECT_EQ(testsupport::PathState(path), c.olderStays ? before : testsupport::path_state_t{});
    }
}

// The real calls, where another user takes the path right after the older entry there was removed.
class taken_after_removal_t : public posix::CRealSysCalls {
public:
    explicit taken_after_removal_t(std::string path) : m_path(std::move(path)) {}
    int unlink(const char* path) override {
        const int rc = posix::CRealSysCalls::unlink(path);
        const int error = errno;
        // The older entry goes by its name, or under a private name beside the path.
        if (rc == 0 && !m_taken &&
            (path == m_path || std::string(path).find("/.zu-removal-") != std::string::npos)) {
            m_taken = true;
            ::symlink("/nowhere", m_path.c_str());
        }
        errno = error;
        return rc;
    }

private:
    std::string m_path;
    bool m_taken = false;
};

// An entry that appears once the older file was removed refuses the exclusive creation as one that
// exists; the failure says that the older file is gone all the same, and the newcomer stays.
TEST(HostfsFileWstream, AnEntryThatAppearsOnceTheOlderFileWentSaysItWent) {
    testsupport::TempDir dir("hfs");
    const std::string path = dir.WriteFile("a.bin", "an older file");
    taken_after_removal_t calls(path);
    std::string failure;
    {
        const posix::CScopedSysCalls installed(calls);
        failure = FailureOf([&] { hostfs_file_wstream_t::CreateNew(path, 10, true, false, false); });
    }
    EXPECT_NE(failure.find("File already exists: [" + path + "]"), std::string::npos) << failure;
    EXPECT_NE(failure.find(posixtest::OlderFileRemovedLine(path, "creation")), std::string::npos) << failure;
    EXPECT_EQ(testsupport::PathState(path).kind, testsupport::path_state_t::kind_t::link);
}

// A symbolic link at the create path, to a file outside the folder: never written through.
TEST(HostfsFileWstream, NeverCreatesThroughASymbolicLink) {
    testsupport::TempDir dir("hfs");
    testsupport::TempDir outside("hfs-outside");
    const std::string target = outside.WriteFile("target.bin", "precious");
    const std::string link = dir / "link.bin";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    EXPECT_THROW(hostfs_file_wstream_t::CreateNew(link, 100, false, false, false), exc::CAlreadyExistsExc);
    EXPECT_NE(FailureOf([&] {
                  hostfs_file_wstream_t::CreateNew(link, 100, false, true, false);
              }).find("A symbolic link stands at [" + link + "]"),
              std::string::npos);
    // A link that appears after the existence test is refused by the exclusive create.
    EXPECT_THROW(fslib::hostfs::CreateExclusive(link, 100), exc::CAlreadyExistsExc);
    EXPECT_EQ(testsupport::ReadFile(target), "precious");

    // Replacing removes the link itself, not its target, whether older files are reused or not.
    for (const bool useExisting : {false, true}) {
        SCOPED_TRACE(useExisting ? "older files reused" : "older files removed");
        std::filesystem::remove(link);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        hostfs_file_wstream_t::CreateNew(link, 10, true, useExisting, false)->Close();
        EXPECT_EQ(testsupport::ReadFile(target), "precious");
        EXPECT_EQ(testsupport::PathState(link).kind, testsupport::path_state_t::kind_t::file);
        EXPECT_EQ(testsupport::ReadFile(link), std::string(10, '\0'));
    }
}

TEST(HostfsFileWstream, OpenExistingFlushAndClose) {
    testsupport::TempDir dir("hfs");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    const std::string failure =
        FailureOf([&] { hostfs_file_wstream_t::OpenExisting(path, 11, std::nullopt); });
    const std::string mismatch =
        "The actual length [10] of the file [" + path + "] differs from the expected [11].";
    const size_t at = failure.find(mismatch);
    EXPECT_NE(at, std::string::npos) << failure;
    EXPECT_GT(failure.find("Failed to open file [" + path + "]."), at) << failure;

    const auto stream = hostfs_file_wstream_t::OpenExisting(path, std::nullopt, 1000);
    stream->SeekTo(2);
    stream->Write("ab", 2);
    // Past everything written and below the limit the caller gave: taken at its word and skipped.
    stream->WriteZeroes(3);
    stream->Write("!", 1);
    stream->Close();
    stream->Flush();
    stream->Close();
    EXPECT_EQ(testsupport::ReadFile(path), "01ab456!89");
    EXPECT_NE(FailureOf([&] { stream->Write("x", 1); }).find("is closed"), std::string::npos);

    stream->Lock();
    EXPECT_TRUE(stream->IsLocked());
    EXPECT_FALSE(fslib::testing::OtherProcessCanLock(path));
}

}  // namespace hostfs_file_stream_test
