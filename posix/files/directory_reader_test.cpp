/*
 * Checks the reader against real directories on each test file system, then against system calls
 * that are made to fail. The parameterized tests compare its names with fixed lists and with
 * Python's listing of the same directory. The seam tests install CBrokenDirCalls, whose fields
 * choose the failing call and count closed streams, to show that errors carry their errno and that
 * no stream or descriptor is left open.
 */
#include "posix/files/directory_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "core/exc/errno_exc.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/run_command.h"

namespace {

using posix::CDirectoryReader;

std::vector<std::string> ReadAll(CDirectoryReader& reader) {
    std::vector<std::string> names;
    // IsEnd is asked before each Next, so the empty name that Next gives after the end is not
    // collected.
    while (!reader.IsEnd())
        names.push_back(reader.Next());
    return names;
}

// The names in readdir's order as Python's os.listdir sees them ("." and ".." left out).
std::vector<std::string> PythonListing(const std::string& dir) {
    const auto result =
        testsupport::RunPython("import os, sys\nfor n in os.listdir(sys.argv[1]): print(n)\n", {dir});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    size_t start = 0;
    // Each printed name ends in a newline: "a\nb\n" gives "a" and "b". A name with a newline
    // inside would be split, so the tests use none.
    for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(result.out.substr(start, end - start));
    return names;
}

using posixtest::ErrnoOf;

class DirectoryReaderTest : public posixtest::CFileSystemTest {};

TEST_P(DirectoryReaderTest, OneFileGivesThreeNames) {
    m_dir.WriteFile("only", "x");
    CDirectoryReader reader(m_dir.Path().string());
    std::vector<std::string> names = ReadAll(reader);
    EXPECT_TRUE(reader.IsEnd());
    // readdir promises no order, so the names are sorted before they are compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "only"}));
    EXPECT_EQ(reader.Next(), "");
    EXPECT_EQ(reader.Next(), "");
}

TEST_P(DirectoryReaderTest, ManyNamesInTheFileSystemsOrder) {
    for (int i = 0; i < 500; ++i)
        m_dir.WriteFile("name_" + std::to_string(i), "");
    // The parent is opened so that the second reader can reach the same directory by its last path
    // component, relative to this descriptor.
    const int dirFd = ::open(m_dir.Path().parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    CDirectoryReader byPath(m_dir.Path().string());
    CDirectoryReader byFd(dirFd, m_dir.Path().filename().string());
    ::close(dirFd);  // the reader keeps its own descriptor
    for (CDirectoryReader* reader : {&byPath, &byFd}) {
        std::vector<std::string> names = ReadAll(*reader);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n == "." || n == ".."; }),
                    names.end());
        // Nothing is sorted here: both sides must give the names in the order in which the file
        // system returns them.
        EXPECT_EQ(names, PythonListing(m_dir.Path().string()));
        EXPECT_EQ(names.size(), 500u);
    }
}

TEST_P(DirectoryReaderTest, OpeningAFileOrAMissingPathFails) {
    const std::string file = m_dir.WriteFile("file", "x");
    // opendir itself refuses a regular file, so the error comes from the open and not from a later
    // read.
    EXPECT_EQ(ErrnoOf([&] { CDirectoryReader reader(file); }, "Dirent opendir(" + file + ") failed."),
              ENOTDIR);
    EXPECT_EQ(ErrnoOf([&] { CDirectoryReader reader(m_dir / "missing"); },
                      "Dirent opendir(" + (m_dir / "missing") + ") failed."),
              ENOENT);
    const int dirFd = ::open(m_dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    // O_DIRECTORY makes openat fail on a regular file, so the text is that of the open step and
    // fdopendir is not reached.
    EXPECT_EQ(ErrnoOf([&] { CDirectoryReader reader(dirFd, "file"); }, "open 'file' failed."), ENOTDIR);
    ::close(dirFd);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, DirectoryReaderTest, ::testing::ValuesIn(posixtest::TestFileSystems()),
                         [](const auto& info) { return posixtest::FileSystemName(info.param); });

// readdir and fdopendir failing, through the seam.
struct CBrokenDirCalls : posixtest::CFaultSysCalls {
    // Zero lets the call through to the base class; another value becomes the errno of the failing
    // call.
    int readdirError = 0;
    int fdopendirError = 0;
    int closedDirs = 0;
    dirent* readdir(DIR* dir) override {
        if (readdirError != 0) {
            errno = readdirError;
            return nullptr;
        }
        return posixtest::CFaultSysCalls::readdir(dir);
    }
    DIR* fdopendir(int fd) override {
        if (fdopendirError != 0) {
            errno = fdopendirError;
            return nullptr;
        }
        return posixtest::CFaultSysCalls::fdopendir(fd);
    }
    int closedir(DIR* dir) override {
        ++closedDirs;
        return posixtest::CFaultSysCalls::closedir(dir);
    }
};

TEST(DirectoryReaderSeamTest, ReadFailure) {
    testsupport::TempDir dir("zu_dir");
    CBrokenDirCalls calls;
    posix::CScopedSysCalls installed(calls);
    {
        CDirectoryReader reader(dir.Path().string());
        // The constructor has already read the first name, so the error strikes the read-ahead
        // inside Next.
        calls.readdirError = EIO;
        EXPECT_EQ(ErrnoOf([&] { reader.Next(); }, "Failed to read dir. Path: [" + dir.Path().string() + "]"),
                  EIO);
        // Only a null from readdir with errno at zero marks the end; a failure leaves the listing
        // open.
        EXPECT_FALSE(reader.IsEnd());
        calls.readdirError = 0;
        // Next had moved the held name out before the failing read, so this call returns the
        // emptied string and reads ahead again.
        EXPECT_EQ(reader.Next(), "") << "the name was taken by the failed call";
    }
    EXPECT_EQ(calls.closedDirs, 1);
    // A failure on the first name throws from the constructor and closes the stream.
    calls.readdirError = EIO;
    // The stream member is already constructed when ReadAhead throws, so its deleter runs although
    // the reader's own destructor does not.
    EXPECT_EQ(ErrnoOf([&] { CDirectoryReader reader(dir.Path().string()); }, "Failed to read dir."), EIO);
    EXPECT_EQ(calls.closedDirs, 2);
}

TEST(DirectoryReaderSeamTest, FdopendirFailureClosesTheDescriptor) {
    testsupport::TempDir dir("zu_dir");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    const int dirFd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    CBrokenDirCalls calls;
    // openat still succeeds, so the constructor holds an open descriptor at the moment fdopendir
    // fails.
    calls.fdopendirError = ENOMEM;
    {
        posix::CScopedSysCalls installed(calls);
        EXPECT_EQ(ErrnoOf([&] { CDirectoryReader reader(dirFd, "sub"); }, "fdopendir 'sub' failed."), ENOMEM);
    }
    ::close(dirFd);
    ASSERT_EQ(calls.closedFds.size(), 1u);
    // F_GETFD fails on a descriptor that is not open, which shows that the recorded close really
    // took place.
    EXPECT_EQ(::fcntl(calls.closedFds[0], F_GETFD), -1);
}

}  // namespace
