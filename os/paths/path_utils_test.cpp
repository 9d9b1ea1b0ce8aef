#include "os/paths/path_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/exc/errno_exc.h"
#include "io/testing/failure_of.h"
#include "posix/files/sys_calls.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;

// The failure text of a call, or "(no failure)".
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(PathUtilsTextTest, NamesAndParents) {
    struct Case {
        std::string path, fileName, parent, parentOrEmpty;
    };
    for (const Case& c : std::vector<Case>{{"a/b/", "", "a/b", "a/b"},
                                           {"name", "name", ".", ""},
                                           {"/name", "name", "/", ""},
                                           {"/a/b/c", "c", "/a/b", "/a/b"},
                                           {"", "", ".", ""}}) {
        EXPECT_EQ(CPathUtils::GetFileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(CPathUtils::GetParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(CPathUtils::GetParentPath(c.path, true), c.parentOrEmpty) << c.path;
    }
    EXPECT_EQ(CPathUtils::SplitFileName("name"), std::make_pair(std::string(), std::string("name")));
    EXPECT_EQ(CPathUtils::SplitFileName("/x/y"), std::make_pair(std::string("/x"), std::string("y")));
    EXPECT_EQ(CPathUtils::GetPathSeparator(), '/');
}

TEST(PathUtilsTextTest, AppendAndJoin) {
    struct Case {
        std::string path, other, joined;
    };
    for (const Case& c : std::vector<Case>{{"a", "b", "a/b"},
                                           {"a/", "/b", "a/b"},
                                           {"a", "./b", "a/b"},
                                           {"a", ".", "a/."},
                                           {"a", "./", "a"},
                                           {"a", "//b", "a//b"},
                                           {"", "/b", "/b"},
                                           {"a", "", "a"},
                                           {"a", "..", "a/.."},
                                           {"a", ".x", "a/.x"},
                                           {"/", "/", "/"}}) {
        EXPECT_EQ(CPathUtils::JoinPath(c.path, c.other), c.joined) << c.path << " + " << c.other;
        std::wstring wide(c.path.begin(), c.path.end());
        CPathUtils::AppendPath(wide, std::wstring(c.other.begin(), c.other.end()));
        EXPECT_EQ(wide, std::wstring(c.joined.begin(), c.joined.end()));
    }
    for (const auto& [in, out] :
         std::vector<std::pair<std::string, std::string>>{{"", "/"}, {"/x/", "/x/"}, {"x", "x/"}}) {
        std::string text = in;
        CPathUtils::EnsureTrailingSeparator(text);
        EXPECT_EQ(text, out);
    }
    std::wstring wide = L"w";
    CPathUtils::EnsureTrailingSeparator(wide);
    EXPECT_EQ(wide, L"w/");
}

TEST(PathUtilsTextTest, SplitPath) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(CPathUtils::SplitPath("/a/b"), (Parts{"", "a", "b"}));
    EXPECT_EQ(CPathUtils::SplitPath("a//b"), (Parts{"a", "", "b"}));
    EXPECT_EQ(CPathUtils::SplitPath("a/b/"), (Parts{"a", "b"}));
    EXPECT_EQ(CPathUtils::SplitPath("/"), (Parts{""}));
    EXPECT_EQ(iotest::FailureOf([] { CPathUtils::SplitPath(""); }),
              "Path is empty.\n--tr:CPathUtils: Failed to split path [].");
    EXPECT_EQ(util::NumberToString(4294967295u), "4294967295");
}

TEST(PathUtilsTextTest, IsRelative) {
    EXPECT_FALSE(CPathUtils::IsRelative("/"));
    EXPECT_TRUE(CPathUtils::IsRelative("name"));
    EXPECT_EQ(iotest::FailureOf([] { CPathUtils::IsRelative(""); }),
              "Path is empty.\n--tr:CPathUtils: Failed to check path [] relativity.");
}

class PathUtilsTest : public ::testing::Test {
protected:
    TempDir m_dir{"pathutils"};
    std::string m_file = m_dir.WriteFile("file", "content");
};

TEST_F(PathUtilsTest, ExistsAndTypes) {
    const std::string dangling = m_dir / "dangling";
    ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
    EXPECT_TRUE(CPathUtils::Exists(dangling));
    EXPECT_TRUE(CPathUtils::Exists(m_file));
    EXPECT_FALSE(CPathUtils::Exists(m_dir / "no/such/path"));
    const std::string belowFile = m_file + "/x";
    const std::string failure = iotest::FailureOf([&] { CPathUtils::Exists(belowFile); });
    EXPECT_EQ(failure,
              "Not a directory\n--tr:CPathUtils: Failed to check whether [" + belowFile + "] exists.");
    EXPECT_EQ(iotest::FailureOf([] { CPathUtils::Exists(""); }),
              "Path is not set.\n--tr:CPathUtils: Failed to check whether [] exists.");

    EXPECT_EQ(CPathUtils::GetType(dangling), util::ftSymLink);
    EXPECT_TRUE(CPathUtils::IsSymLink(dangling));
    EXPECT_TRUE(CPathUtils::IsRegularFile(m_file));
    EXPECT_TRUE(CPathUtils::IsDirectory(m_dir.Path().string()));
    EXPECT_FALSE(CPathUtils::IsDirectory(m_file));
    EXPECT_TRUE(Contains(iotest::FailureOf([&] { CPathUtils::GetType(m_dir / "missing"); }),
                         "--tr:CPathUtils: Failed to get type of [" + (m_dir / "missing") + "]."));
}

TEST_F(PathUtilsTest, Links) {
    const std::string link = m_dir / "link";
    CPathUtils::CreateSymLink(link, "file");
    EXPECT_EQ(CPathUtils::ReadLink(link), "file");
    EXPECT_EQ(CPathUtils::RealPath(link), boost::filesystem::canonical(m_file).string());
    // Paths that are not links come back unchanged, without normalisation.
    const std::string notLink = m_dir / "./file";
    EXPECT_EQ(CPathUtils::ReadLink(notLink), notLink);
    EXPECT_EQ(CPathUtils::RealPath(notLink), notLink);

    const std::string dangling = m_dir / "dangling";
    CPathUtils::CreateSymLink(dangling, "nowhere");
    EXPECT_EQ(iotest::FailureOf([&] { CPathUtils::RealPath(dangling); }),
              "No such file or directory\n--tr:CPathUtils: Failed to read real path for [" + dangling + "].");

    const std::string hard = m_dir / "hard";
    CPathUtils::CreateHardLink(hard, m_file);
    EXPECT_EQ(testsupport::ReadFile(hard), "content");
    EXPECT_EQ(iotest::FailureOf([&] { CPathUtils::CreateHardLink("", m_file); }),
              "Link filename is empty.\n--tr:CPathUtils: Failed to create hard link [] with target [" +
                  m_file + "].");
    EXPECT_EQ(iotest::FailureOf([&] { CPathUtils::CreateSymLink(link, ""); }),
              "Link target path is empty.\n--tr:CPathUtils: Failed to create symbolic link [" + link +
                  "] with target [].");
    EXPECT_EQ(
        iotest::FailureOf([&] { CPathUtils::CreateSymLink(link, "file"); }),
        "File exists\n--tr:CPathUtils: Failed to create symbolic link [" + link + "] with target [file].");
}

TEST_F(PathUtilsTest, ReadLinkRecursive) {
    const std::string x = m_dir / "x";
    ASSERT_EQ(::mkdir(x.c_str(), 0755), 0);
    const std::string relative = x + "/rel";
    ASSERT_EQ(::symlink("t", relative.c_str()), 0);
    const std::string absolute = x + "/abs";
    ASSERT_EQ(::symlink("/y", absolute.c_str()), 0);
    EXPECT_EQ(CPathUtils::ReadLinkRecursive(relative), x + "/t");
    EXPECT_EQ(CPathUtils::ReadLinkRecursive(absolute), "/y");
    EXPECT_EQ(CPathUtils::ReadLinkRecursive(""), "");

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
    ASSERT_EQ(::mkdir("a", 0755), 0);
    ASSERT_EQ(::mkdir("a/b", 0755), 0);
    const std::string plain = CPathUtils::ReadLinkRecursive("a/b");
    const std::string missing = iotest::FailureOf([] { CPathUtils::ReadLinkRecursive("a/none"); });
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(plain, "a/b");
    EXPECT_TRUE(Contains(missing, "CPathUtils: Failed to read link [a/none] recursive.")) << missing;
}

TEST_F(PathUtilsTest, ChmodAndChownFailureTexts) {
    const std::string missing = m_dir / "missing";
    EXPECT_EQ(
        iotest::FailureOf([&] { CPathUtils::Chmod(missing, 0700); }),
        "No such file or directory\n--tr:CPathUtils: Failed to do chmod [700] for file [" + missing + "].");
    EXPECT_EQ(iotest::FailureOf([&] { CPathUtils::Chown(missing, 1000, 100); }),
              "No such file or directory\nFailed to change owner for directory: " + missing +
                  ".\n--tr:CPathUtils: Failed to change owner UID on [1000] and GID on [100] for file [" +
                  missing + "].");
    EXPECT_EQ(iotest::FailureOf([] { CPathUtils::Chmod("", 0644); }),
              "Path is not set.\n--tr:CPathUtils: Failed to do chmod [644] for file [].");
    CPathUtils::Chmod(m_file, 0604);
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(PathUtilsTest, Rename) {
    const std::string missing = m_dir / "missing";
    CPathUtils::Rename(missing, missing);
    EXPECT_EQ(iotest::FailureOf([&] { CPathUtils::Rename(missing, m_dir / "t"); }),
              "Source path is not exist.\nCPathUtils: Failed to rename file from [" + missing + "] to [" +
                  (m_dir / "t") + "].");
    const std::string other = m_dir.WriteFile("other", "o");
    EXPECT_TRUE(Contains(iotest::FailureOf([&] { CPathUtils::Rename(m_file, other); }),
                         "Target path currently exist."));
    EXPECT_EQ(testsupport::ReadFile(other), "o");
    const std::string moved = m_dir / "moved";
    CPathUtils::Rename(m_file, moved);
    EXPECT_EQ(testsupport::ReadFile(moved), "content");
    EXPECT_FALSE(CPathUtils::Exists(m_file));
}

// The rename that refuses to replace, with what the file system may do: refuse such a rename
// (EINVAL, as network file systems do), and another user who puts a file at the target just before it.
class NoReplaceCalls : public posix::CRealSysCalls {
public:
    bool unsupported = false;
    std::string putAt;  // a file written here at the rename to it, once
    // Renamed over lookedAt when the file layer looks at that path, once.
    std::string spare;
    std::string lookedAt;

    int lstat(const char* path, struct stat* st) override {
        if (!spare.empty() && lookedAt == path) {
            if (::rename(spare.c_str(), path) != 0) ADD_FAILURE() << std::strerror(errno);
            spare.clear();
        }
        return posix::CRealSysCalls::lstat(path, st);
    }

    int renameNoReplace(const char* from, const char* to) override {
        if (!putAt.empty() && putAt == to) {
            std::ofstream(putAt) << "another user's file";
            putAt.clear();
        }
        if (!unsupported) return posix::CRealSysCalls::renameNoReplace(from, to);
        errno = EINVAL;
        return -1;
    }
};

// The rename never replaces what stands at the target, nor what appears there after the source was
// looked at; where the file system cannot rename so, a file is linked in place (which refuses
// likewise) and a folder is refused.
TEST_F(PathUtilsTest, RenameNeverReplacesAnEntryThatAppearsAtTheTarget) {
    enum class other_t {
        none,
        putAtTarget,     // a file put at the target just before the rename
        intoItself,      // the target lies inside the folder renamed
        sourceReplaced,  // another file renamed over the source once it was linked at the target
    };
    const struct {
        const char* name;
        bool unsupported;
        bool folder;
        other_t other;
        std::string failure;  // empty: renamed
    } cases[] = {
        {"a file", false, false, other_t::none, ""},
        {"a file, a file put at the target", false, false, other_t::putAtTarget,
         "Target path currently exist."},
        {"a folder", false, true, other_t::none, ""},
        {"a folder into itself", false, true, other_t::intoItself,
         "the system refused a rename that replaces nothing there"},
        {"a file without the refusing rename", true, false, other_t::none, ""},
        {"a file without the refusing rename, a file put at the target", true, false, other_t::putAtTarget,
         "Target path currently exist."},
        {"a file without the refusing rename, another file put at the source", true, false,
         other_t::sourceReplaced, "Another entry took the path ["},
        {"a folder without the refusing rename", true, true, other_t::none,
         "the system refused a rename that replaces nothing there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("rename");
        const std::string source = dir / "source";
        const std::string target = c.other == other_t::intoItself ? source + "/inside" : dir / "target";
        if (c.folder)
            ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
        else
            dir.WriteFile("source", "the source");
        NoReplaceCalls calls;
        calls.unsupported = c.unsupported;
        if (c.other == other_t::putAtTarget) calls.putAt = target;
        if (c.other == other_t::sourceReplaced) {
            calls.spare = dir.WriteFile("spare", "another user's file");
            calls.lookedAt = source;
        }
        std::string failure;
        {
            posix::CScopedSysCalls installed(calls);
            failure = iotest::FailureOf([&] { CPathUtils::Rename(source, target); });
        }
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "(no failure)");
            EXPECT_FALSE(CPathUtils::Exists(source));
            if (c.folder)
                EXPECT_TRUE(CPathUtils::IsDirectory(target));
            else
                EXPECT_EQ(testsupport::ReadFile(target), "the source");
            continue;
        }
        EXPECT_TRUE(Contains(failure, c.failure)) << failure;
        EXPECT_TRUE(
            Contains(failure, "CPathUtils: Failed to rename file from [" + source + "] to [" + target + "]."))
            << failure;
        switch (c.other) {
            case other_t::putAtTarget:
                EXPECT_EQ(testsupport::ReadFile(source), "the source");
                EXPECT_EQ(testsupport::ReadFile(target), "another user's file");
                break;
            case other_t::sourceReplaced:
                // The file renamed is at the target; the other stays where it was put.
                EXPECT_EQ(testsupport::ReadFile(target), "the source");
                EXPECT_EQ(testsupport::ReadFile(source), "another user's file");
                break;
            case other_t::none:
            case other_t::intoItself:
                EXPECT_TRUE(c.folder ? CPathUtils::IsDirectory(source) : CPathUtils::Exists(source));
                EXPECT_FALSE(CPathUtils::Exists(target));
                break;
        }
    }
}

TEST_F(PathUtilsTest, RemoveAndEmptiness) {
    const std::string folder = m_dir / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_TRUE(CPathUtils::IsDirectoryEmpty(folder));
    m_dir.WriteFile("folder/inner", "i");
    EXPECT_FALSE(CPathUtils::IsDirectoryEmpty(folder));
    EXPECT_THROW(CPathUtils::IsDirectoryEmpty(m_dir / "missing"), boost::filesystem::filesystem_error);

    const std::string failure = iotest::FailureOf([&] { CPathUtils::Remove(folder, false); });
    EXPECT_TRUE(Contains(failure, "CPathUtils: Failed to delete file or directory [" + folder + "]."))
        << failure;
    EXPECT_TRUE(CPathUtils::Exists(folder));
    CPathUtils::Remove(m_dir / "missing", false);
    CPathUtils::Remove(folder, true);
    EXPECT_FALSE(CPathUtils::Exists(folder));
    EXPECT_EQ(iotest::FailureOf([] { CPathUtils::Remove("", true); }),
              "Path is not set.\nCPathUtils: Failed to delete file or directory [].");
}

TEST_F(PathUtilsTest, RecursiveRemoveLeavesLinkedOutsideFilesAlone) {
    TempDir outside("outside");
    const std::string kept = outside.WriteFile("keep/me", "precious");
    const std::string tree = m_dir / "tree";
    m_dir.WriteFile("tree/sub/file", "x");
    ASSERT_EQ(::symlink(outside.Path().c_str(), (tree + "/sub/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "keep").c_str(), (tree + "/to-keep").c_str()), 0);
    CPathUtils::Remove(tree, true);
    EXPECT_FALSE(CPathUtils::Exists(tree));
    EXPECT_EQ(testsupport::ReadFile(kept), "precious");
}

TEST_F(PathUtilsTest, FindCommandFullPath) {
    const std::string first = m_dir / "first/";
    const std::string second = m_dir / "second/";
    m_dir.WriteFile("first/tool", "");
    m_dir.WriteFile("second/tool", "");
    m_dir.WriteFile("second/only-here", "");
    const std::vector<std::string> folders = {first, second};
    EXPECT_EQ(CPathUtils::FindCommandFullPath("tool", folders), first + "tool");
    EXPECT_EQ(CPathUtils::FindCommandFullPath("only-here", folders), second + "only-here");
    EXPECT_EQ(iotest::FailureOf([&] { CPathUtils::FindCommandFullPath("absent", folders); }),
              "Failed to find command [absent] full path.");
    // A folder that cannot be examined is passed over.
    const std::vector<std::string> withBadFolder = {m_file + "/", second};
    EXPECT_EQ(CPathUtils::FindCommandFullPath("tool", withBadFolder), second + "tool");
    EXPECT_EQ(CPathUtils::FindCommandFullPath("sh"), "/usr/bin/sh");
}

TEST_F(PathUtilsTest, CurrentDirectory) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(CPathUtils::GetCurrentDirectory(), cwd);

    // A current directory whose path does not fit in 4096 bytes.
    ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
    const std::string component(200, 'd');
    std::size_t length = m_dir.Path().string().size();
    while (length < 4200) {
        ASSERT_EQ(::mkdir(component.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(component.c_str()), 0);
        length += component.size() + 1;
    }
    const std::string failure = iotest::FailureOf([] { CPathUtils::GetCurrentDirectory(); });
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(failure, "Numerical result out of range\nCPathUtils: Unable to get current working directory.");
}

}  // namespace
