#include "plugin/mongo/connection/temp_instance_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "os/paths/unprivileged_test_support.h"
#include "plugin/mongo/testing/temp_folder_scope.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace mongo {
namespace {

namespace fs = std::filesystem;

constexpr char kInitFailed[] = "--tr:Failed to initialize temporary directory.";

class TempInstanceDirTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir{"zu-instance"};
};

TEST_F(TempInstanceDirTest, MadePrivateAndRemovedWithItsFiles) {
    const std::string folder = m_dir / "a/b/orselmongo";
    logging::log_capture_t log;
    std::string path;
    {
        CTempInstanceDir dir(folder);
        path = dir.GetPath();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder));
        for (const std::string& level : {m_dir / "a", m_dir / "a/b", folder, path})
            EXPECT_EQ(testsupport::PathMode(level), 0700u) << level;
        WriteTextFile(path, "one.pem", "1");
        fs::create_directory(path + "/sub");
        WriteTextFile(path + "/sub", "two.pem", "2");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(folder)) << "the folder stays for the next connection";
    EXPECT_EQ(iotest::LinesWith(log, "Creating temp instance directory [" + path + "].").size(), 1u)
        << log.GetText();
    EXPECT_TRUE(iotest::LinesWith(log, "Failed").empty()) << log.GetText();
}

TEST_F(TempInstanceDirTest, DefaultFolderIsTheConfiguredOne) {
    testing::temp_folder_scope_t scope(m_dir / "configured");
    CTempInstanceDir dir;
    EXPECT_EQ(fs::path(dir.GetPath()).parent_path(), fs::path(m_dir / "configured"));
    const std::string second = CreateTempInstanceDir();
    EXPECT_NE(second, dir.GetPath());
    fs::remove_all(second);
}

// A folder that is not a private one of ours (someone may have made it first) is never used: a
// private folder made beside it takes its place for the rest of the process, announced once.
void ExpectReplacedBesideIt(const std::string& folder, const std::string& refusal) {
    SCOPED_TRACE(folder);
    logging::log_capture_t log;
    const std::string first = CreateTempInstanceDir(folder);
    const std::string second = CreateTempInstanceDir(folder);
    const fs::path replacement = fs::path(first).parent_path();
    EXPECT_EQ(fs::path(second).parent_path(), replacement);
    EXPECT_EQ(replacement.parent_path(), fs::path(folder).parent_path());
    EXPECT_EQ(replacement.filename().string().rfind(fs::path(folder).filename().string() + ".", 0), 0u);
    EXPECT_FALSE(fs::is_symlink(replacement));
    EXPECT_EQ(testsupport::PathMode(replacement.string()), 0700u);
    EXPECT_EQ(testsupport::PathMode(first), 0700u);
    const auto warnings =
        iotest::LinesWith(log, refusal + " Using the private folder [" + replacement.string() + "] instead.");
    EXPECT_EQ(warnings.size(), 1u) << log.GetText();
    fs::remove_all(replacement);
}

TEST_F(TempInstanceDirTest, UnsafeFoldersAreReplacedByAPrivateOneBesideThem) {
    const std::string groupWritable = m_dir / "group-writable";
    fs::create_directory(groupWritable);
    ::chmod(groupWritable.c_str(), 0770);
    const std::string worldWritable = m_dir / "world-writable";
    fs::create_directory(worldWritable);
    ::chmod(worldWritable.c_str(), 01777);
    const std::string target = m_dir / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    const std::string link = m_dir / "link";
    fs::create_directory_symlink(target, link);
    const std::string file = m_dir.WriteFile("file", "x");

    struct Case {
        std::string folder;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {groupWritable, "Temporary folder [" + groupWritable + "] is writable by group or others."},
        {worldWritable, "Temporary folder [" + worldWritable + "] is writable by group or others."},
        {link, "Temporary folder [" + link + "] is a symbolic link, not a directory."},
        {file, "Temporary folder [" + file + "] is not a directory."},
    };
    for (const Case& c : cases)
        ExpectReplacedBesideIt(c.folder, c.refusal);
    EXPECT_TRUE(fs::is_empty(target)) << "nothing was made through the link";
    EXPECT_TRUE(fs::is_empty(groupWritable));
}

TEST_F(TempInstanceDirTest, FolderPlantedByAnotherUserIsReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const std::string planted = m_dir / "planted";
    fs::create_directory(planted);
    ::chmod(planted.c_str(), 0700);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    ExpectReplacedBesideIt(
        planted, "Temporary folder [" + planted + "] is owned by user 65534, not by the effective user 0.");
    EXPECT_TRUE(fs::is_empty(planted));
}

// Only our own instance directories whose process has ended go; everything else stays.
TEST_F(TempInstanceDirTest, StaleInstanceDirectoriesOfEndedProcessesAreRemoved) {
    const std::string folder = m_dir / "instances";
    const std::string live = CreateTempInstanceDir(folder);
    const std::string target = m_dir / "target";
    fs::create_directory(target);
    m_dir.WriteFile("target/.owner", "2147483647 1\n");
    struct Case {
        const char* name;
        std::string owner;  // the owner file's text; empty: none
        bool removed;
    };
    const std::string self = std::to_string(::getpid());
    const std::vector<Case> cases = {
        {"{ended}", "2147483647 1\n", true},
        {"{reused id}", self + " 1\n", true},
        {"{no owner}", "", false},
        {"{unreadable owner}", "not a process\n", false},
        {"{no start time}", self + "\n", false},
    };
    for (const Case& c : cases) {
        m_dir.WriteFile("instances/" + std::string(c.name) + "/ca.pem", "pem");
        if (!c.owner.empty()) m_dir.WriteFile("instances/" + std::string(c.name) + "/.owner", c.owner);
    }
    fs::create_directory_symlink(target, folder + "/{link}");
    m_dir.WriteFile("instances/file", "kept");
    RemoveStaleInstanceDirs(folder);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(folder + "/" + c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(live + "/.owner"));
    EXPECT_TRUE(fs::is_symlink(folder + "/{link}"));
    EXPECT_TRUE(fs::exists(target + "/.owner"));
    EXPECT_TRUE(fs::exists(folder + "/file"));
    // A missing folder is nothing to do.
    RemoveStaleInstanceDirs(m_dir / "missing");
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

TEST_F(TempInstanceDirTest, WriteTextFile) {
    const std::string dir = m_dir / "files";
    fs::create_directory(dir);
    const std::string path = WriteTextFile(dir, "key.pem", "secret key text");
    EXPECT_EQ(path, dir + "/key.pem");
    EXPECT_EQ(testsupport::ReadFile(path), "secret key text");
    EXPECT_EQ(testsupport::PathMode(path), 0600u);
    const auto stat = testsupport::RunCommand({"stat", "-c", "%a %F", path});
    EXPECT_EQ(stat.out, "600 regular file\n");

    // Never an existing file, never through a link.
    const std::string other = m_dir.WriteFile("other", "keep");
    fs::create_symlink(other, dir + "/link.pem");
    for (const std::string& name : {std::string("key.pem"), std::string("link.pem")}) {
        SCOPED_TRACE(name);
        const std::string failure = testsupport::FailureOf([&] { WriteTextFile(dir, name, "new secret"); });
        EXPECT_NE(failure.find("Unable to create file [" + dir + "/" + name + "]."), std::string::npos)
            << failure;
        EXPECT_NE(failure.find("--tr:Failed to create temporary file [" + name + "]."), std::string::npos)
            << failure;
        EXPECT_EQ(failure.find("new secret"), std::string::npos);
    }
    EXPECT_EQ(testsupport::ReadFile(path), "secret key text");
    EXPECT_EQ(testsupport::ReadFile(other), "keep");

    const std::string failure =
        testsupport::FailureOf([&] { WriteTextFile(m_dir / "missing", "a.pem", "x"); });
    EXPECT_NE(failure.find("--tr:Failed to create temporary file [a.pem]."), std::string::npos) << failure;
}

TEST_F(TempInstanceDirTest, WriteCertificateFileMakesTheDirectoryOnce) {
    testing::temp_folder_scope_t scope(m_dir / "certs");
    temp_dir_slot_t slot;
    const std::string ca = WriteCertificateFile(slot, "ca.pem", "A\\nB\\\\nC\\");
    ASSERT_TRUE(slot);
    const std::string dir = slot->GetPath();
    const std::string client = WriteCertificateFile(slot, "x509_client.pem", "line\n");
    EXPECT_EQ(slot->GetPath(), dir);
    EXPECT_EQ(ca, dir + "/ca.pem");
    EXPECT_EQ(client, dir + "/x509_client.pem");
    // "\n" as two characters becomes a line feed; a lone backslash stays.
    EXPECT_EQ(testsupport::ReadFile(ca), "A\nB\\\nC\\");
    EXPECT_EQ(testsupport::ReadFile(client), "line\n");
    slot.reset();
    EXPECT_FALSE(fs::exists(dir));
}

// Root removes what it wants: the directory is made and destroyed by an unprivileged user.
TEST_F(TempInstanceDirTest, RemovalFailureIsLoggedOnly) {
    const std::string folder = m_dir / "locked";
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0711), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), ostest::kNobody, ostest::kNobody), 0);
    }
    const bool passed = ostest::RunUnprivileged([&] {
        logging::log_capture_t log;
        std::string path;
        {
            CTempInstanceDir dir(folder);
            path = dir.GetPath();
            WriteTextFile(path, "a.pem", "x");
            if (::chmod(path.c_str(), 0500) != 0) return false;
        }
        return fs::exists(path + "/a.pem") &&
               iotest::LinesWith(log, "Failed to delete temporary directory [" + path + "].").size() == 1 &&
               iotest::LinesWith(log, "mongo_lib| ERR |").size() == 1;
    });
    EXPECT_TRUE(passed) << "the removal failure was not logged, or was thrown";
}

TEST_F(TempInstanceDirTest, ExistingDirectoryIsRefused) {
    const std::string folder = m_dir / "taken";
    const std::string existing = CreateTempInstanceDir(folder, "{taken}");
    WriteTextFile(existing, "ca.pem", "kept");
    const std::string failure = testsupport::FailureOf([&] { CreateTempInstanceDir(folder, "{taken}"); });
    EXPECT_EQ(failure, std::string("Directory already exists.\n") + kInitFailed);
    EXPECT_EQ(testsupport::ReadFile(existing + "/ca.pem"), "kept");
}

// The file layer's system calls with the writes and the close of one file disturbed.
class DisturbedWrites : public posix::CRealSysCalls {
public:
    explicit DisturbedWrites(std::string name) : m_name(std::move(name)) {}

    // What the n-th write of the file does: a byte count to take at most, or -errno.
    std::vector<ssize_t> writes;
    int closeErrno = 0;

    int open(const char* path, int flags, mode_t mode) override {
        const int fd = CRealSysCalls::open(path, flags, mode);
        if (fs::path(path).filename() == m_name) m_fd = fd;
        return fd;
    }
    ssize_t write(int fd, const void* buf, size_t size) override {
        if (fd != m_fd || m_calls >= writes.size()) return CRealSysCalls::write(fd, buf, size);
        const ssize_t plan = writes[m_calls++];
        if (plan < 0) {
            errno = static_cast<int>(-plan);
            return -1;
        }
        return CRealSysCalls::write(fd, buf, std::min(size, static_cast<size_t>(plan)));
    }
    int close(int fd) override {
        const int result = CRealSysCalls::close(fd);
        if (fd != m_fd || closeErrno == 0) return result;
        m_fd = -1;
        errno = closeErrno;
        return -1;
    }

private:
    std::string m_name;
    int m_fd = -1;
    size_t m_calls = 0;
};

TEST_F(TempInstanceDirTest, WriteTextFileWritesEverythingAndChecksTheClose) {
    const std::string text = "-----BEGIN PRIVATE KEY-----\nS0VZ S0VZ S0VZ\n-----END PRIVATE KEY-----\n";
    struct Case {
        std::string name;
        std::vector<ssize_t> writes;
        int closeErrno;
        std::string failure;  // empty: the file holds the whole text
    };
    const std::vector<Case> cases = {
        {"short writes and interruptions", {1, -EINTR, 7, -EINTR, -EINTR, 3, 2}, 0, ""},
        {"a failed write", {10, -EIO}, 0, "POSIX: Failed to write data to the file ["},
        {"a write that writes nothing", {4, 0}, 0, "POSIX: write returned 0."},
        {"a full disk", {-ENOSPC}, 0, "POSIX: Failed to write data to the file ["},
        {"a failed close", {}, EIO, "POSIX: Failed to close file."},
    };
    const std::string dir = m_dir / "disturbed";
    fs::create_directory(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisturbedWrites calls("key.pem");
        calls.writes = c.writes;
        calls.closeErrno = c.closeErrno;
        std::string failure;
        {
            const posix::CScopedSysCalls scope(calls);
            failure = testsupport::FailureOf([&] { WriteTextFile(dir, "key.pem", text); });
        }
        if (c.failure.empty()) {
            EXPECT_EQ(failure, testsupport::kNoFailure);
            EXPECT_EQ(testsupport::ReadFile(dir + "/key.pem"), text);
            EXPECT_EQ(testsupport::PathMode(dir + "/key.pem"), 0600u);
            fs::remove(dir + "/key.pem");
            continue;
        }
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_NE(failure.find("--tr:Failed to create temporary file [key.pem]."), std::string::npos)
            << failure;
        EXPECT_EQ(failure.find("S0VZ"), std::string::npos) << failure;
        EXPECT_FALSE(fs::exists(dir + "/key.pem")) << "a partial file is removed";
    }
}

}  // namespace
}  // namespace mongo
