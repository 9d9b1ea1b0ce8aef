#include "plugin/mongo/connection/temp_instance_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "plugin/mongo/testing/temp_folder_scope.h"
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
    fs::remove(second);
}

TEST_F(TempInstanceDirTest, UnsafeFoldersAreRefused) {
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
        std::string failure;
    };
    const std::vector<Case> cases = {
        {groupWritable, "Temporary folder [" + groupWritable + "] is writable by group or others."},
        {worldWritable, "Temporary folder [" + worldWritable + "] is writable by group or others."},
        {link, "Temporary folder [" + link + "] is a symbolic link, not a directory."},
        {file, "Temporary folder [" + file + "] is not a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        logging::log_capture_t log;
        const std::string failure = testsupport::FailureOf([&] { CreateTempInstanceDir(c.folder); });
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
        EXPECT_NE(failure.find(kInitFailed), std::string::npos) << failure;
        // The trace's opening line, and the same text again with " Failed.".
        EXPECT_EQ(iotest::LinesWith(log, "Creating temp instance directory [" + c.folder + "/{").size(), 2u);
        EXPECT_EQ(iotest::LinesWith(log, "}]. Failed.").size(), 1u) << log.GetText();
    }
    EXPECT_TRUE(fs::is_empty(target)) << "nothing was made through the link";
    EXPECT_TRUE(fs::is_empty(groupWritable));
}

TEST_F(TempInstanceDirTest, FolderPlantedByAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const std::string planted = m_dir / "planted";
    fs::create_directory(planted);
    ::chmod(planted.c_str(), 0700);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    const std::string failure = testsupport::FailureOf([&] { CreateTempInstanceDir(planted); });
    EXPECT_EQ(
        failure.rfind(
            "Temporary folder [" + planted + "] is owned by user 65534, not by the effective user 0.", 0),
        0u)
        << failure;
    EXPECT_TRUE(fs::is_empty(planted));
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

TEST_F(TempInstanceDirTest, RemovalFailureIsLoggedOnly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes what it wants";
    std::string path;
    logging::log_capture_t log;
    {
        CTempInstanceDir dir(m_dir / "locked");
        path = dir.GetPath();
        WriteTextFile(path, "a.pem", "x");
        ::chmod(path.c_str(), 0500);
    }
    EXPECT_EQ(iotest::LinesWith(log, "Failed to delete temporary directory [" + path + "].").size(), 1u)
        << log.GetText();
    ::chmod(path.c_str(), 0700);
}

}  // namespace
}  // namespace mongo
