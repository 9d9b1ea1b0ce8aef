#include "os/paths/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <functional>
#include <stdexcept>

#include "io/testing/failure_of.h"
#include "os/paths/fs_functions.h"
#include "os/paths/remove_tree.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace util {
namespace {

using testsupport::TempDir;

bool IsDir(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(CreateDirectoryRecursiveTest, CreatesUpToTheLastSeparator) {
    TempDir dir("mkdirs");
    const std::string x = dir / "x";
    CreateDirectoryRecursive(x + "/y");
    EXPECT_TRUE(IsDir(x));
    EXPECT_FALSE(IsDir(x + "/y"));
    CreateDirectory(x + "/y/z");
    EXPECT_TRUE(IsDir(x + "/y/z"));
    CreateDirectory(x + "/y/z");  // an existing directory is no failure
    CreateDirectory(std::wstring(x.begin(), x.end()) + L"/w");
    EXPECT_TRUE(IsDir(x + "/w"));
    EXPECT_EQ(iotest::FailureOf([] { CreateDirectory(std::string()); }),
              "Empty path specified for create directory procedure");

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    CreateDirectoryRecursive(std::string("noseparator"));
    const bool created = IsDir("noseparator");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_FALSE(created);

    const std::string file = dir.WriteFile("file", "");
    const std::string failure = iotest::FailureOf([&] { CreateDirectory(file + "/sub"); });
    EXPECT_NE(failure.find("Failed to get file system object info: '" + file + "/sub/'"), std::string::npos)
        << failure;
}

TEST(CreateDirectoryRecursiveTest, NewDirectoriesUnderUmask) {
    TempDir dir("mkdirs");
    const mode_t saved = ::umask(022);
    CreateDirectory(dir / "m/n");
    ::umask(saved);
    const auto result = testsupport::RunCommand({"stat", "-c", "%a", dir / "m", dir / "m/n"});
    EXPECT_EQ(result.out, "755\n755\n");
}

TEST(CreateDirectoryRecursiveTest, UncAndLongPathRootsAreNotCreated) {
    TempDir dir("unc");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    // On this platform these are relative names: only the parts past the root may appear.
    CreateDirectoryRecursive(std::string("\\\\srv\\share\\d\\"));
    CreateDirectoryRecursive(std::string("\\\\?\\UNC\\srv\\share\\e\\"));
    CreateDirectoryRecursive(std::string("\\\\?\\C:\\f\\g\\"));
    std::vector<std::string> names;
    for (boost::filesystem::directory_iterator it("."), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    ASSERT_EQ(::chdir(cwd), 0);
    std::sort(names.begin(), names.end());
    // Each candidate is one name here, since "\" is no separator to the system.
    EXPECT_EQ(names, (std::vector<std::string>{"\\\\?\\C:\\f\\", "\\\\?\\C:\\f\\g\\",
                                               "\\\\?\\UNC\\srv\\share\\", "\\\\?\\UNC\\srv\\share\\e\\",
                                               "\\\\srv\\share\\", "\\\\srv\\share\\d\\"}));
}

TEST(EnsureParentDirectoryTest, CreatesTheFolderOfAFile) {
    TempDir dir("parent");
    EnsureParentDirectory(dir / "p/q/file.txt");
    EXPECT_TRUE(IsDir(dir / "p/q"));
    EXPECT_FALSE(fs_exists(dir / "p/q/file.txt"));
}

class RemoveTreeTest : public ::testing::Test {
protected:
    TempDir m_dir{"rmtree"};
    TempDir m_outside{"outside"};
    std::string m_tree = m_dir / "tree";
    std::string m_kept = m_outside.WriteFile("keep/me", "precious");
    void SetUp() override {
        m_dir.WriteFile("tree/a/b/file", "x");
        m_dir.WriteFile("tree/.hidden", "h");
        ASSERT_EQ(::symlink(m_outside.Path().c_str(), (m_tree + "/a/to-outside").c_str()), 0);
        ASSERT_EQ(::symlink((m_outside / "keep").c_str(), (m_tree + "/to-keep").c_str()), 0);
    }
};

TEST_F(RemoveTreeTest, StrictRemovalLeavesOutsideFiles) {
    RemoveDirectoryRecursive(m_tree);
    EXPECT_FALSE(fs_link_exists(m_tree));
    EXPECT_EQ(testsupport::ReadFile(m_kept), "precious");
}

TEST_F(RemoveTreeTest, TolerantRemoval) {
    RemoveDirectoryTree(m_tree, true, false);
    EXPECT_TRUE(IsDir(m_tree));
    EXPECT_TRUE(IsDirectoryEmpty(m_tree));
    EXPECT_EQ(testsupport::ReadFile(m_kept), "precious");
    RemoveDirectoryTree(str_t(m_tree), false, true);
    EXPECT_FALSE(fs_link_exists(m_tree));
}

TEST_F(RemoveTreeTest, NotADirectory) {
    const std::string file = m_dir.WriteFile("file", "");
    EXPECT_EQ(iotest::FailureOf([&] { RemoveDirectoryRecursive(file); }),
              "[\"" + file + "\"] is not a directory");
    EXPECT_EQ(iotest::FailureOf([&] { RemoveDirectoryTree(file, false, false); }),
              "[" + file + "] is not a directory");
    EXPECT_EQ(iotest::FailureOf([&] { IsDirectoryEmpty(file); }), "[" + file + "] is not a directory");
    const std::string missing = m_dir / "missing";
    EXPECT_EQ(iotest::FailureOf([&] { RemoveDirectoryRecursive(missing); }),
              "Path [\"" + missing + "\"] not found");
    EXPECT_EQ(iotest::FailureOf([&] { RemoveDirectoryTree(missing, true, false); }),
              "Path [" + missing + "] not found");
    EXPECT_TRUE(fs_exists(file));
}

// Once the tree is emptied, its own name goes only if it still names an empty directory: a file of
// another user renamed over it meanwhile (here while the walk is below it) stays.
TEST_F(RemoveTreeTest, AFileRenamedOverTheTreesNameIsNeverRemoved) {
    const struct {
        const char* name;
        std::function<void()> remove;
        bool fails;
    } cases[] = {
        {"the strict removal", [&] { RemoveDirectoryRecursive(m_tree); }, true},
        {"the tolerant removal", [&] { RemoveDirectoryTree(m_tree, false, false); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.WriteFile("tree/a/b/file", "x");
        const std::string moved = m_dir / "tree.moved";
        RemoveTreeDescendHook() = [&](const std::string& directory) {
            if (directory != m_tree + "/a") return;
            ASSERT_EQ(::rename(m_tree.c_str(), moved.c_str()), 0);
            m_dir.WriteFile("tree", "another user's file");
        };
        const std::string failure = iotest::FailureOf(c.remove);
        RemoveTreeDescendHook() = nullptr;
        EXPECT_EQ(failure != "(no failure)", c.fails) << failure;
        if (c.fails) {
            EXPECT_NE(failure.find("Not a directory"), std::string::npos) << failure;
        }
        EXPECT_EQ(testsupport::ReadFile(m_tree), "another user's file");
        ASSERT_EQ(::unlink(m_tree.c_str()), 0);
        boost::filesystem::remove_all(moved);
    }
    EXPECT_EQ(testsupport::ReadFile(m_kept), "precious");
}

TEST_F(RemoveTreeTest, HiddenFileMakesADirectoryNonEmpty) {
    const std::string folder = m_dir / "only-hidden";
    m_dir.WriteFile("only-hidden/.h", "");
    EXPECT_FALSE(IsDirectoryEmpty(folder));
    EXPECT_FALSE(IsDirectoryEmpty(std::wstring(folder.begin(), folder.end())));
}

TEST(FilenamesListTest, ByExtension) {
    TempDir dir("names");
    dir.WriteFile("data/A.VHD", "");
    dir.WriteFile("data/b.vhd", "");
    dir.WriteFile("data/c.vhdx", "");
    dir.WriteFile("data/d.vhd/inner", "");
    std::vector<std::wstring> names = fs_get_filenames_list(dir / "data", "vhd");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A.VHD", L"b.vhd"}));
    EXPECT_TRUE(fs_get_filenames_list(dir / "missing", "vhd").empty());
    EXPECT_THROW(GetFilesFromDir(dir / "data"), std::logic_error);
}

}  // namespace
}  // namespace util
