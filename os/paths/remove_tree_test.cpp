#include "os/paths/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "io/testing/failure_of.h"
#include "os/paths/directories.h"
#include "os/paths/path_utils.h"
#include "tests/support/temp_dir.h"

namespace util {
namespace {

using testsupport::TempDir;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Every way of removing a tree, each given the tree's root.
struct RemoverCase {
    const char* name;
    std::function<void(const std::string&)> remove;
};

const RemoverCase kRemovers[] = {
    {"CPathUtils::Remove", [](const std::string& tree) { CPathUtils::Remove(tree, true); }},
    {"RemoveDirectoryRecursive", [](const std::string& tree) { RemoveDirectoryRecursive(tree); }},
    {"RemoveDirectoryTree", [](const std::string& tree) { RemoveDirectoryTree(tree, false, true); }},
};

class RemoveTreeRaceTest : public ::testing::TestWithParam<RemoverCase> {
protected:
    void TearDown() override { RemoveTreeDescendHook() = nullptr; }

    TempDir m_dir{"rmrace"};
    TempDir m_outside{"outside"};
    std::string m_tree = m_dir / "tree";
    std::string m_kept = m_outside.WriteFile("a/b/keep", "precious");
};

// Just before the walk descends into "tree/a", the directory is moved away and a link to a folder
// outside with the same layout takes its place: the link is removed as a link, and nothing outside
// (nor the moved directory) is touched.
TEST_P(RemoveTreeRaceTest, ALinkSwappedInForADirectoryIsNeverFollowed) {
    m_dir.WriteFile("tree/a/b/keep", "inside");
    m_dir.WriteFile("tree/z", "z");
    const std::string swapped = m_tree + "/a";
    const std::string moved = m_dir / "moved-a";
    bool swappedIn = false;
    RemoveTreeDescendHook() = [&](const std::string& directory) {
        if (directory != swapped || swappedIn) return;
        swappedIn = std::rename(swapped.c_str(), moved.c_str()) == 0 &&
                    ::symlink((m_outside / "a").c_str(), swapped.c_str()) == 0;
    };
    GetParam().remove(m_tree);
    EXPECT_TRUE(swappedIn);
    EXPECT_FALSE(Exists(m_tree));
    EXPECT_EQ(testsupport::ReadFile(m_kept), "precious");
    EXPECT_EQ(testsupport::ReadFile(moved + "/b/keep"), "inside");
}

INSTANTIATE_TEST_SUITE_P(Removers, RemoveTreeRaceTest, ::testing::ValuesIn(kRemovers), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == ':') c = '_';
    return name;
});

TEST(RemoveTree, LinksFilesAndMissingPaths) {
    TempDir dir("rmtree");
    TempDir outside("outside");
    const std::string kept = outside.WriteFile("keep", "precious");
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(outside.Path().c_str(), link.c_str()), 0);
    const auto strict = [](const std::string& entry, const std::exception& e) {
        throw std::runtime_error(entry + ": " + e.what());
    };
    // A link given as the tree is removed as the link.
    RemoveTree(link, strict);
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(testsupport::ReadFile(kept), "precious");
    // A file, a path with a trailing slash, a missing path.
    RemoveTree(dir.WriteFile("file", "x"), strict);
    EXPECT_FALSE(Exists(dir / "file"));
    dir.WriteFile("sub/inner", "x");
    RemoveTree(dir / "sub/", strict);
    EXPECT_FALSE(Exists(dir / "sub"));
    RemoveTree(dir / "missing/deeper", strict);
    // Contents only: the directory itself stays.
    dir.WriteFile("only/a/b", "x");
    RemoveTreeContents(dir / "only", strict);
    EXPECT_TRUE(Exists(dir / "only"));
    EXPECT_FALSE(Exists(dir / "only/a"));
    // A link given as the directory whose contents go is refused, and its target keeps them.
    ASSERT_EQ(::symlink(outside.Path().c_str(), link.c_str()), 0);
    EXPECT_NE(iotest::FailureOf([&] {
                  RemoveTreeContents(link, strict);
              }).find("Failed to open directory [" + link + "]"),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(kept), "precious");
}

}  // namespace
}  // namespace util
