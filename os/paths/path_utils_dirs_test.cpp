#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_utils.h"
#include "os/paths/unprivileged_test_support.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/path_faults.h"
#include "posix/files/testing/take_back_lines.h"
#include "tests/support/child_answer.h"
#include "tests/support/path_state.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using testsupport::TempDir;

std::string ModeOf(const std::string& path) {
    const auto result = testsupport::RunCommand({"stat", "-c", "%a", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++count;
    return count;
}

// Sets the process's file-creation mask for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

class CreateDirectoryTest : public ::testing::Test {
protected:
    TempDir m_dir{"mkdir"};
    std::string m_a = m_dir / "a";
    void SetUp() override { ASSERT_EQ(::mkdir(m_a.c_str(), 0755), 0); }
};

TEST_F(CreateDirectoryTest, ParentsGetTheExactModeUnderUmask) {
    ScopedUmask mask(022);
    std::list<std::string> created;
    CPathUtils::CreateDirectory(m_a + "/b/c", true, 0700, &created);
    EXPECT_EQ(created, (std::list<std::string>{m_a + "/b", m_a + "/b/c"}));
    EXPECT_EQ(ModeOf(m_a + "/b"), "700");
    EXPECT_EQ(ModeOf(m_a + "/b/c"), "700");
    EXPECT_EQ(ModeOf(m_a), "755");  // existing entries are left alone
}

TEST_F(CreateDirectoryTest, ExistingEntriesUntouched) {
    ASSERT_EQ(::chmod(m_a.c_str(), 0751), 0);
    std::list<std::string> created;
    CPathUtils::CreateDirectory(m_a, true, 0700, &created);
    EXPECT_EQ(ModeOf(m_a), "751");
    const std::string file = m_dir.WriteFile("file", "x");
    CPathUtils::CreateDirectory(file, false, 0700, &created);
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(testsupport::ReadFile(file), "x");
}

TEST_F(CreateDirectoryTest, OthersWriteLineForEveryLevel) {
    logging::log_capture_t capture;
    CPathUtils::CreateDirectory(m_a + "/b/c", true, 0777);
    EXPECT_EQ(iotest::LinesWith(capture, "Create directory with permission allow to write for other.").size(),
              5u)
        << capture.GetText();
    EXPECT_EQ(ModeOf(m_a + "/b/c"), "777");
}

TEST_F(CreateDirectoryTest, SpecialBitsAndShortForms) {
    CPathUtils::CreateDirectory(m_a + "/sticky", false, 01777);
    EXPECT_EQ(ModeOf(m_a + "/sticky"), "1777");
    ScopedUmask mask(022);
    CPathUtils::CreateDirectory(m_a + "/plain");
    EXPECT_EQ(ModeOf(m_a + "/plain"), "755");
    std::list<std::string> created;
    CPathUtils::CreateDirectory(m_a + "/x/y", true, &created);
    EXPECT_EQ(created.size(), 2u);
    EXPECT_EQ(ModeOf(m_a + "/x"), "755");
}

TEST_F(CreateDirectoryTest, RelativeSingleName) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(::chdir(m_a.c_str()), 0);
    std::list<std::string> created;
    const std::string failure =
        iotest::FailureOf([&] { CPathUtils::CreateDirectory("rel", true, 0750, &created); });
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(failure, "(no failure)");
    EXPECT_EQ(created, std::list<std::string>{"rel"});
    EXPECT_EQ(ModeOf(m_a + "/rel"), "750");
}

TEST_F(CreateDirectoryTest, FailureTextPerLevel) {
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_a.c_str(), 0555), 0);
    const std::string target = m_a + "/d/e";
    const bool passed = ostest::RunUnprivileged([&] {
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CreateDirectory(target, true, 0700); });
        return failure.find("Permission denied\nUnable to create directory [" + m_a + "/d].") == 0 &&
               CountOf(failure, "CPathUtils: Failed to create directory (path = [") == 3 &&
               failure.find("(path = [" + target + "], parents = [true], mode = [700]).") !=
                   std::string::npos;
    });
    EXPECT_TRUE(passed);
    EXPECT_EQ(
        iotest::FailureOf([] { CPathUtils::CreateDirectory("", false, 0755); }),
        "Path is not set.\n--tr:CPathUtils: Failed to create directory (path = [], parents = [false], mode = "
        "[755]).");
}

// What the planting hook puts where the directory is about to be made: a link to this file.
std::string g_plantedTarget;

void PlantLink(const std::string& path) {
    ASSERT_EQ(::symlink(g_plantedTarget.c_str(), path.c_str()), 0);
}

TEST_F(CreateDirectoryTest, LinkPlantedBeforeMkdirIsLeftAlone) {
    g_plantedTarget = m_dir.WriteFile("probe", "secret");
    ASSERT_EQ(::chmod(g_plantedTarget.c_str(), 0600), 0);
    std::list<std::string> created;
    const CPathUtils::BeforeMkdirHook previous = CPathUtils::SetBeforeMkdirHook(&PlantLink);
    const std::string failure =
        iotest::FailureOf([&] { CPathUtils::CreateDirectory(m_a + "/tmp", false, 0777, &created); });
    CPathUtils::SetBeforeMkdirHook(previous);
    EXPECT_EQ(failure, "(no failure)");
    EXPECT_EQ(ModeOf(g_plantedTarget), "600");
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(testsupport::ReadFile(g_plantedTarget), "secret");
}

TEST_F(CreateDirectoryTest, PrivateDirectory) {
    ScopedUmask mask(022);
    const std::string secrets = m_a + "/p/secrets";
    CPathUtils::CreatePrivateDirectory(secrets, true);
    EXPECT_EQ(ModeOf(secrets), "700");
    EXPECT_EQ(ModeOf(m_a + "/p"), "700");
    CPathUtils::CreatePrivateDirectory(secrets, false);  // an existing private directory is fine

    struct Case {
        const char* what;
        std::function<std::string()> prepare;  // returns the path
        std::string reason;
    };
    const Case cases[] = {
        {"existing directory with a wider mode",
         [&] {
             CPathUtils::CreateDirectory(m_a + "/wide", false, 0755);
             return m_a + "/wide";
         },
         "has mode 755, not 700."},
        {"symbolic link to a private directory",
         [&] {
             CPathUtils::CreateSymLink(m_a + "/link", secrets);
             return m_a + "/link";
         },
         "is a symbolic link, not a directory."},
        {"regular file", [&] { return m_dir.WriteFile("a/file", ""); }, "is not a directory."},
    };
    for (const Case& c : cases) {
        const std::string path = c.prepare();
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CreatePrivateDirectory(path, false); });
        EXPECT_NE(failure.find(c.reason), std::string::npos) << c.what << ": " << failure;
        EXPECT_NE(failure.find("CPathUtils: Failed to create private directory [" + path + "]."),
                  std::string::npos)
            << failure;
    }
    if (::geteuid() == 0) {
        const std::string foreign = m_a + "/foreign";
        CPathUtils::CreateDirectory(foreign, false, 0700);
        ASSERT_EQ(::chown(foreign.c_str(), ostest::kNobody, ostest::kNobody), 0);
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CreatePrivateDirectory(foreign, false); });
        EXPECT_NE(failure.find("is owned by user 65534, not by the effective user 0."), std::string::npos)
            << failure;
    }
}

class ListAndCopyTest : public ::testing::Test {
protected:
    TempDir m_dir{"list"};
    std::string m_root = m_dir / "root";
    void SetUp() override {
        m_dir.WriteFile("root/f1", "1");
        m_dir.WriteFile("root/sub/f2", "2");
        m_dir.WriteFile("root/sub/deeper/f3", "3");
        m_dir.WriteFile("root/other/f4", "4");
        m_dir.WriteFile("outside/secret", "s");
        ASSERT_EQ(::symlink((m_dir / "outside").c_str(), (m_root + "/to-outside").c_str()), 0);
    }
    std::vector<std::string> Sorted(const std::list<std::string>& items) {
        std::vector<std::string> sorted(items.begin(), items.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

TEST_F(ListAndCopyTest, ListDirectory) {
    const std::string r = m_root;
    EXPECT_EQ(
        Sorted(CPathUtils::ListDirectory(r, true)),
        (std::vector<std::string>{r + "/f1", r + "/other", r + "/other/f4", r + "/sub", r + "/sub/deeper",
                                  r + "/sub/deeper/f3", r + "/sub/f2", r + "/to-outside"}));
    EXPECT_EQ(Sorted(CPathUtils::ListDirectory(r, false)),
              (std::vector<std::string>{r + "/f1", r + "/other", r + "/sub", r + "/to-outside"}));
    // Breadth-first: direct entries before the entries of subdirectories.
    const auto all = CPathUtils::ListDirectory(r, true);
    const auto deepest = std::find(all.begin(), all.end(), r + "/sub/deeper/f3");
    EXPECT_EQ(std::distance(deepest, all.end()), 1);
}

TEST_F(ListAndCopyTest, ListSkipsUnreadableDirectoryWithOneWarning) {
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((m_root + "/sub").c_str(), 0), 0);
    const std::string r = m_root;
    const bool passed = ostest::RunUnprivileged([&] {
        logging::log_capture_t capture;
        const auto listed = CPathUtils::ListDirectory(r, true);
        const std::list<std::string> expected = {r + "/f1", r + "/other", r + "/sub", r + "/to-outside",
                                                 r + "/other/f4"};
        std::vector<std::string> a(listed.begin(), listed.end()), b(expected.begin(), expected.end());
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return a == b &&
               iotest::LinesWith(capture, "CPathUtils: Failed to enumerate directory: [" + r + "/sub].")
                       .size() == 1;
    });
    EXPECT_TRUE(passed);
}

TEST_F(ListAndCopyTest, CopyDirectoryKeepsLinksAsLinks) {
    const std::string target = m_dir / "copy";
    CPathUtils::CopyDirectory(m_root, target, false, true);
    EXPECT_EQ(testsupport::ReadFile(target + "/sub/deeper/f3"), "3");
    EXPECT_EQ(testsupport::ReadFile(target + "/f1"), "1");
    EXPECT_TRUE(CPathUtils::IsSymLink(target + "/to-outside"));
    EXPECT_EQ(CPathUtils::ReadLink(target + "/to-outside"), m_dir / "outside");
    EXPECT_EQ(testsupport::ReadFile(m_dir / "outside/secret"), "s");

    EXPECT_NE(iotest::FailureOf([&] {
                  CPathUtils::CopyDirectory(m_root, target, false, true);
              }).find("Target path already exist."),
              std::string::npos);
    EXPECT_NE(iotest::FailureOf([&] {
                  CPathUtils::CopyDirectory(m_root + "/f1", m_dir / "x", false, true);
              }).find("Source path is not directory."),
              std::string::npos);
    // Overwriting replaces files and links alike.
    m_dir.WriteFile("root/f1", "new");
    CPathUtils::CopyDirectory(m_root, target, true, true);
    EXPECT_EQ(testsupport::ReadFile(target + "/f1"), "new");
    // A directory where the copy puts a link is not replaced, as a file copy does not replace one.
    std::filesystem::remove(target + "/to-outside");
    std::filesystem::create_directory(target + "/to-outside");
    const std::string failure =
        iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, true, true); });
    EXPECT_THAT(failure, HasSubstr("Not copied: [" + m_root + "/to-outside] (Is a directory"));
    // The reason names the real target, never the path the copy reached it by.
    EXPECT_THAT(failure, HasSubstr("[" + target + "/to-outside]"));
    EXPECT_THAT(failure, ::testing::Not(HasSubstr("/proc/self/fd")));
    EXPECT_TRUE(CPathUtils::IsDirectory(target + "/to-outside"));
}

// The directories a copy may make before the hook below stops it: a copy that runs into its own
// target makes one more level for every level it made.
std::atomic<int> g_mkdirsLeft{0};

void StopRunawayCopy(const std::string& path) {
    if (--g_mkdirsLeft < 0) throw std::runtime_error("a runaway copy stopped at [" + path + "]");
}

// A target inside the source tree, named directly or through a link to the tree: the copy would
// copy what it makes, one level deeper each time, until the names grow too long. It must refuse
// before it makes anything, and leave the source as it was.
TEST_F(ListAndCopyTest, CopyDirectoryNeverCopiesATreeIntoItself) {
    ASSERT_EQ(::symlink(m_root.c_str(), (m_dir / "alias").c_str()), 0);
    ASSERT_EQ(::symlink((m_root + "/sub").c_str(), (m_dir / "to-sub").c_str()), 0);
    const auto tree = Sorted(CPathUtils::ListDirectory(m_root, true));
    const struct {
        std::string target;
        std::string inside;  // the same directory named inside the source
    } cases[] = {{m_root + "/sub/copy", m_root + "/sub/copy"},
                 {m_dir / "alias/copy", m_root + "/copy"},
                 // ".." after a link leaves the directory the link leads to, not the link's folder.
                 {m_dir / "to-sub/../copy", m_root + "/copy"}};
    for (const auto& [target, inside] : cases) {
        SCOPED_TRACE(target);
        g_mkdirsLeft = 20;
        const CPathUtils::BeforeMkdirHook previous = CPathUtils::SetBeforeMkdirHook(&StopRunawayCopy);
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, true, true); });
        CPathUtils::SetBeforeMkdirHook(previous);
        EXPECT_NE(failure, "(no failure)");
        EXPECT_EQ(Sorted(CPathUtils::ListDirectory(m_root, true)), tree) << failure;
        std::filesystem::remove_all(inside);
    }
}

// What an action run in a child of its own mount namespace said: its failure text, or why it could
// not run there (skipped).
struct private_mounts_run_t {
    std::string skipped;
    std::string failure;
};

// Runs the action in a forked child that unshares its mount namespace first (its mounts private), so
// that the bind mounts it makes never show outside and go with it.
private_mounts_run_t RunWithPrivateMounts(const std::function<std::string()>& action) {
    if (::geteuid() != 0) return {"mounting needs root", ""};
    const testsupport::child_answer_t run = testsupport::AnswerOfChild(
        []() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0) return "no private mount namespace";
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return "the mounts cannot be made private";
            return "";
        },
        action);
    return {run.skipped, run.answer};
}

std::string BindMount(const std::string& folder, const std::string& at) {
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
        return std::string("mkdir: ") + std::strerror(errno);
    if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("mount --bind: ") + std::strerror(errno);
    return "";
}

// A bind mount of a folder of the source tree, outside it by every path: the target itself, or a
// folder below it. Compared by paths, the copy would write into the tree it reads and follow what it
// makes until the names grow too long; compared by device and inode, it is refused before anything
// is made, and the tree stays as it was.
TEST_F(ListAndCopyTest, CopyDirectoryNeverCopiesIntoABindMountOfItsOwnFolder) {
    const auto tree = Sorted(CPathUtils::ListDirectory(m_root, true));
    const std::string bind = m_dir / "bind";
    for (const std::string& target : {bind, bind + "/copy"}) {
        SCOPED_TRACE(target);
        const std::string root = m_root;
        const private_mounts_run_t run = RunWithPrivateMounts([&] {
            const std::string unmounted = BindMount(root + "/sub", bind);
            if (!unmounted.empty()) return "not mounted: " + unmounted;
            g_mkdirsLeft = 20;
            CPathUtils::SetBeforeMkdirHook(&StopRunawayCopy);
            return iotest::FailureOf([&] { CPathUtils::CopyDirectory(root, target, true, true); });
        });
        if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
        EXPECT_THAT(run.failure,
                    HasSubstr("The target [" + target + "] lies inside the source tree [" + root + "]."));
        EXPECT_EQ(Sorted(CPathUtils::ListDirectory(m_root, true)), tree);
    }
}

// The path of the folder that becomes a bind mount of the source's folder "sub" just as the copy makes
// it, after the copy looked at where its target lies (the tree changed meanwhile); set per test.
std::string g_lateBindTarget;
std::string g_lateBindSource;

void BindAtFirstMkdir(const std::string& path) {
    if (path == g_lateBindTarget) {
        const std::string unmounted = BindMount(g_lateBindSource, path);
        if (!unmounted.empty()) throw std::runtime_error("not mounted: " + unmounted);
    }
    StopRunawayCopy(path);
}

// Should the target become a folder of the source tree once the copy has begun, the walk still never
// descends into what it copies into: the files of the source's top folder land in that folder (the
// tree changed under the copy), that folder itself is not copied again, and the copy says so.
TEST_F(ListAndCopyTest, CopyDirectoryNeverDescendsIntoAFolderItCopiesInto) {
    const std::string root = m_root;
    const std::string target = m_dir / "late";
    const private_mounts_run_t run = RunWithPrivateMounts([&] {
        g_lateBindTarget = target;
        g_lateBindSource = root + "/sub";
        g_mkdirsLeft = 20;
        CPathUtils::SetBeforeMkdirHook(&BindAtFirstMkdir);
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CopyDirectory(root, target, true, true); });
        // What the folder shows while the bind mount stands.
        return failure + "\n" +
               (CPathUtils::Exists(root + "/sub/f1") ? "copied into the source's folder" : "");
    });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_THAT(run.failure, HasSubstr("Not copied: [" + root + "/sub] (The folder [" + root +
                                       "/sub] is one this copy made; it is not copied into itself.)."));
    EXPECT_THAT(run.failure, HasSubstr("copied into the source's folder"));
    EXPECT_THAT(run.failure, ::testing::Not(HasSubstr("a runaway copy stopped")));
    EXPECT_FALSE(CPathUtils::Exists(root + "/sub/sub"));
    EXPECT_EQ(testsupport::ReadFile(root + "/sub/deeper/f3"), "3");
}

// Puts a link in place of a file once, just before the first open of a path of its name (the copy
// opens its source first, through whatever path leads to the folder): what another user of the folder
// could do between the walk's look at the entry and the copy's open of it.
class CSwapForLinkAtOpen : public posix::CRealSysCalls {
public:
    CSwapForLinkAtOpen(std::string file, std::string linkTo)
        : m_file(std::move(file)), m_linkTo(std::move(linkTo)) {}
    int open(const char* path, int flags, mode_t mode) override {
        const std::string opened = path;
        const std::string name = m_file.substr(m_file.rfind('/'));
        if (!m_swapped && opened.size() >= name.size() &&
            opened.compare(opened.size() - name.size(), name.size(), name) == 0) {
            m_swapped = true;
            const std::string link = m_file + ".link";
            if (::symlink(m_linkTo.c_str(), link.c_str()) == 0) ::rename(link.c_str(), m_file.c_str());
        }
        return posix::CRealSysCalls::open(path, flags, mode);
    }

private:
    std::string m_file;
    std::string m_linkTo;
    bool m_swapped = false;
};

// A file of the tree becomes a link to a file outside it between the walk's look and the copy's open:
// the copy never follows it out of the tree (no copy of the outside file appears in the target), names
// the entry among what it did not copy, and copies the rest.
TEST_F(ListAndCopyTest, CopyDirectoryNeverFollowsALinkPutInPlaceOfAFile) {
    const std::string target = m_dir / "copy";
    std::string failure;
    {
        CSwapForLinkAtOpen calls(m_root + "/sub/f2", m_dir / "outside/secret");
        const posix::CScopedSysCalls installed(calls);
        failure = iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, false, true); });
    }
    EXPECT_THAT(failure, HasSubstr("Not copied: [" + m_root + "/sub/f2] ("));
    EXPECT_FALSE(CPathUtils::Exists(target + "/sub/f2"));
    EXPECT_EQ(testsupport::ReadFile(target + "/sub/deeper/f3"), "3");
    EXPECT_EQ(testsupport::ReadFile(m_dir / "outside/secret"), "s");
}

// The link the hook below puts at a target folder's path just before the copy makes that folder,
// once: what another user of the folder could do after the walk looked; set per case.
std::string g_linkAtFolder;
std::string g_linkedFolder;
bool g_folderLinked = false;

void LinkAtFolderBeforeMkdir(const std::string& path) {
    if (g_folderLinked || path != g_linkAtFolder) return;
    g_folderLinked = true;
    if (::symlink(g_linkedFolder.c_str(), path.c_str()) != 0)
        throw std::runtime_error("no link at [" + path + "]: " + std::strerror(errno));
}

// A symbolic link at a target folder's path, at the target itself or at a folder below it, to a
// folder elsewhere or to nothing, there before the copy or planted just before the copy makes that
// folder. The copy never enters it: with overwrite it replaces the link itself and copies into a
// folder of its own; without it, it refuses that folder saying a link stands there, leaves the link
// as it was and copies the rest. The folder the link leads to stays as it was, byte for byte, and a
// dangling link's destination is never made.
TEST_F(ListAndCopyTest, CopyDirectoryNeverEntersALinkAtATargetFolder) {
    enum class planted_t { kBefore, kAtMkdir };
    const struct {
        const char* name;
        const char* below;  // the folder's path below the target ("" for the target itself)
        bool dangling;
        planted_t planted;
        bool overwrite;
    } cases[] = {
        {"the target, to a folder, overwrite", "", false, planted_t::kBefore, true},
        {"the target, to a folder", "", false, planted_t::kBefore, false},
        {"the target, dangling, overwrite", "", true, planted_t::kBefore, true},
        {"the target, dangling", "", true, planted_t::kBefore, false},
        {"the target, at its mkdir, overwrite", "", false, planted_t::kAtMkdir, true},
        {"the target, at its mkdir", "", false, planted_t::kAtMkdir, false},
        {"a subfolder, to a folder, overwrite", "/sub", false, planted_t::kBefore, true},
        {"a subfolder, dangling, overwrite", "/sub", true, planted_t::kBefore, true},
        {"a subfolder, at its mkdir, overwrite", "/sub", false, planted_t::kAtMkdir, true},
        {"a subfolder, at its mkdir", "/sub", false, planted_t::kAtMkdir, false},
        {"a subfolder, dangling, at its mkdir", "/sub", true, planted_t::kAtMkdir, false},
        {"a deeper subfolder, at its mkdir, overwrite", "/sub/deeper", false, planted_t::kAtMkdir, true},
    };
    const std::string outside = m_dir / "outside";
    const std::string nowhere = m_dir / "nowhere";
    const testsupport::path_state_t outsideBefore = testsupport::PathState(outside);
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = m_dir / ("copy" + std::to_string(++round));
        const std::string folder = target + c.below;
        const std::string leadsTo = c.dangling ? nowhere : outside;
        if (c.planted == planted_t::kBefore) {
            if (*c.below != '\0') CPathUtils::CopyDirectory(m_root, target, false, true);
            std::filesystem::remove_all(folder);
            ASSERT_EQ(::symlink(leadsTo.c_str(), folder.c_str()), 0);
        }
        g_linkAtFolder = folder;
        g_linkedFolder = leadsTo;
        g_folderLinked = false;
        logging::log_capture_t capture;
        const CPathUtils::BeforeMkdirHook previous = CPathUtils::SetBeforeMkdirHook(
            c.planted == planted_t::kAtMkdir ? &LinkAtFolderBeforeMkdir : nullptr);
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, c.overwrite, true); });
        CPathUtils::SetBeforeMkdirHook(previous);
        if (c.planted == planted_t::kAtMkdir) {
            EXPECT_TRUE(g_folderLinked);
        }
        const std::string linkLine = "A symbolic link stands at [" + folder + "]; a copy never enters one.";
        if (c.overwrite) {
            EXPECT_EQ(failure, "(no failure)");
            EXPECT_EQ(iotest::LinesWith(capture, linkLine + " The link itself is replaced.").size(), 1u)
                << capture.GetText();
            EXPECT_EQ(testsupport::PathState(folder).kind, testsupport::path_state_t::kind_t::directory);
            EXPECT_EQ(testsupport::ReadFile(target + "/sub/f2"), "2");
            EXPECT_EQ(testsupport::ReadFile(target + "/sub/deeper/f3"), "3");
        } else {
            const testsupport::path_state_t link = testsupport::PathState(folder);
            EXPECT_EQ(link.kind, testsupport::path_state_t::kind_t::link);
            EXPECT_EQ(link.content, leadsTo);
            if (*c.below == '\0') {
                // One there before the copy is an existing target; one planted later, a link.
                if (c.planted == planted_t::kBefore) {
                    EXPECT_THAT(failure, HasSubstr("Target path already exist."));
                }
                EXPECT_THAT(failure, HasSubstr(linkLine));
            } else {
                EXPECT_THAT(failure, HasSubstr("Not copied: [" + m_root + c.below + "] (" + linkLine + ")."));
                EXPECT_EQ(iotest::LinesWith(capture, linkLine).size(), 1u) << capture.GetText();
                EXPECT_EQ(testsupport::ReadFile(target + "/f1"), "1");
                EXPECT_EQ(testsupport::ReadFile(target + "/other/f4"), "4");
            }
        }
        EXPECT_EQ(testsupport::PathState(outside), outsideBefore);
        EXPECT_EQ(testsupport::ReadFile(outside + "/secret"), "s");
        EXPECT_EQ(testsupport::PathState(nowhere).kind, testsupport::path_state_t::kind_t::none);
    }
}

void LinkAtFolderAtEveryMkdir(const std::string& path) {
    if (path == g_linkAtFolder) ::symlink(g_linkedFolder.c_str(), path.c_str());
}

// A target subfolder the copy cannot make or enter: a file stands at its name, a link appears there
// again each time the copy replaced the one before, or the link cannot be removed (a folder the
// copier may not write). The folder is not copied, its reason is logged, what stands there stays (but
// for the links the copy removed), the rest is copied, and the folder a link leads to is untouched.
TEST_F(ListAndCopyTest, CopyDirectoryNamesATargetFolderItCannotMakeOrEnter) {
    const std::string outside = m_dir / "outside";
    const testsupport::path_state_t outsideBefore = testsupport::PathState(outside);
    const std::string target = m_dir / "copy";
    const std::string sub = target + "/sub";
    const auto copyFails = [&](const std::string& reason) {
        logging::log_capture_t capture;
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, true, true); });
        EXPECT_THAT(failure, HasSubstr("Not copied: [" + m_root + "/sub] ("));
        // The reason is in the failure's text as in the log.
        EXPECT_THAT(failure, HasSubstr(reason));
        EXPECT_EQ(iotest::LinesWith(capture, reason).size(), 1u) << capture.GetText();
        EXPECT_EQ(testsupport::PathState(outside), outsideBefore);
    };
    {
        SCOPED_TRACE("a file at the folder's name");
        std::filesystem::create_directory(target);
        m_dir.WriteFile("copy/sub", "a file");
        copyFails("Unable to create directory [" + sub + "]: a file stands there.");
        EXPECT_EQ(testsupport::ReadFile(sub), "a file");
        EXPECT_EQ(testsupport::ReadFile(target + "/other/f4"), "4");
        std::filesystem::remove_all(target);
    }
    {
        SCOPED_TRACE("a link at every mkdir");
        g_linkAtFolder = sub;
        g_linkedFolder = outside;
        const CPathUtils::BeforeMkdirHook previous =
            CPathUtils::SetBeforeMkdirHook(&LinkAtFolderAtEveryMkdir);
        copyFails("Another entry took the path [" + sub +
                  "] each time the copy made its folder there (the last one: a symbolic link): the folder is "
                  "not copied.");
        CPathUtils::SetBeforeMkdirHook(previous);
        EXPECT_EQ(testsupport::ReadFile(target + "/other/f4"), "4");
        std::filesystem::remove_all(target);
    }
    {
        SCOPED_TRACE("a link the copier may not remove");
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
        for (const char* dir : {"/sub", "/sub/deeper", "/other"})
            ASSERT_EQ(::chmod((m_root + dir).c_str(), 0755), 0);
        for (const char* file : {"/f1", "/sub/f2", "/sub/deeper/f3", "/other/f4"})
            ASSERT_EQ(::chmod((m_root + file).c_str(), 0644), 0);
        std::filesystem::create_directory(target);
        ASSERT_EQ(::symlink(outside.c_str(), sub.c_str()), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0555), 0);
        const bool passed = ostest::RunUnprivileged([&] {
            logging::log_capture_t capture;
            const std::string failure =
                iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, true, true); });
            return failure.find("[" + m_root + "/sub]") != std::string::npos &&
                   iotest::LinesWith(capture, "Unable to remove the link at [" + sub + "].").size() == 1;
        });
        ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
        EXPECT_TRUE(passed);
        const testsupport::path_state_t link = testsupport::PathState(sub);
        EXPECT_EQ(link.kind, testsupport::path_state_t::kind_t::link);
        EXPECT_EQ(link.content, outside);
        EXPECT_EQ(testsupport::PathState(outside), outsideBefore);
    }
}

// A link at the target that leads to the source itself or to a folder inside it is an entry too, not
// the source's folder nor a target inside the tree: without overwrite the copy refuses it, with
// overwrite it makes its copy in the link's place. The source stays as it was.
TEST_F(ListAndCopyTest, CopyDirectoryOverALinkIntoItsOwnTreeReplacesTheLinkOnly) {
    const auto tree = Sorted(CPathUtils::ListDirectory(m_root, true));
    for (const std::string& leadsTo : {m_root, m_root + "/sub"}) {
        SCOPED_TRACE(leadsTo);
        const std::string target = m_dir / "link";
        ASSERT_EQ(::symlink(leadsTo.c_str(), target.c_str()), 0);
        const std::string refused =
            iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, false, true); });
        EXPECT_THAT(refused,
                    HasSubstr("A symbolic link stands at [" + target + "]; a copy never enters one."));
        EXPECT_EQ(testsupport::PathState(target).kind, testsupport::path_state_t::kind_t::link);
        EXPECT_EQ(iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, true, true); }),
                  "(no failure)");
        EXPECT_EQ(testsupport::PathState(target).kind, testsupport::path_state_t::kind_t::directory);
        EXPECT_EQ(testsupport::ReadFile(target + "/sub/deeper/f3"), "3");
        EXPECT_EQ(Sorted(CPathUtils::ListDirectory(m_root, true)), tree);
        std::filesystem::remove_all(target);
    }
}

// Every entry below a folder and what stands there, by its path below it (links not followed): a
// folder's tree, to compare byte for byte and by listing.
std::vector<std::pair<std::string, testsupport::path_state_t>> TreeState(const std::string& folder) {
    std::vector<std::pair<std::string, testsupport::path_state_t>> tree{{"", testsupport::PathState(folder)}};
    for (std::size_t at = 0; at < tree.size(); ++at) {
        if (tree[at].second.kind != testsupport::path_state_t::kind_t::directory) continue;
        for (const std::string& name : tree[at].second.entries) {
            const std::string below = tree[at].first + "/" + name;
            tree.push_back({below, testsupport::PathState(folder + below)});
        }
    }
    return tree;
}

// Another user of the target's folder, again and again while copies run, with overwrite and
// without: renames a link to a folder elsewhere over the target and over its subfolder, or renames
// the target folder (which the copy may hold) away and puts such a link at its name. The folder
// elsewhere holds entries of the names the copy makes. Whichever the racer wins, the copy never
// writes into the folder the link leads to nor removes anything there: it replaces the link, refuses
// it, or copies into the folder it holds wherever that was renamed to.
TEST_F(ListAndCopyTest, CopyDirectoryNeverWritesThroughALinkRenamedOverATargetFolder) {
    constexpr int kRounds = 200;
    const std::string outside = m_dir / "outside";
    m_dir.WriteFile("outside/f1", "outside's f1");
    m_dir.WriteFile("outside/to-outside", "outside's file at the link's name");
    m_dir.WriteFile("outside/sub/f2", "outside's f2");
    const auto outsideBefore = TreeState(outside);
    const std::string target = m_dir / "race";
    const std::string spare = m_dir / "spare-link";
    std::atomic<int> renamed{0};
    std::atomic<int> movedAway{0};
    // Joined however the test ends. Below the target it acts only in a real folder, never through
    // its own link (that would put the link into the outside folder itself).
    std::jthread racer([&](const std::stop_token& stop) {
        for (uint64_t n = 0; !stop.stop_requested(); ++n) {
            ::unlink(spare.c_str());
            if (::symlink(outside.c_str(), spare.c_str()) != 0) continue;
            if (n % 3 == 0) {
                if (::rename(spare.c_str(), target.c_str()) == 0) ++renamed;
                continue;
            }
            if (n % 3 == 2) {
                const std::string away = target + ".away" + std::to_string(n);
                if (::rename(target.c_str(), away.c_str()) == 0 &&
                    ::rename(spare.c_str(), target.c_str()) == 0)
                    ++movedAway;
                continue;
            }
            const int folder = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder == -1) continue;
            if (::renameat(AT_FDCWD, spare.c_str(), folder, "sub") == 0) ++renamed;
            ::close(folder);
        }
    });
    // The racer may put a link into the folder while it is removed: removed again until it is gone.
    // So are the folders it renamed away.
    const auto removeTarget = [&] {
        std::error_code ec;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            std::filesystem::remove_all(target, ec);
            bool removed = !ec;
            for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
                if (entry.path().filename().string().rfind("race.away", 0) != 0) continue;
                std::filesystem::remove_all(entry.path(), ec);
                removed = removed && !ec;
            }
            if (removed) return true;
        }
        return false;
    };
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(removeTarget());
        const bool overwrite = round % 2 == 0;
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, overwrite, true); });
        if (failure != "(no failure)") {
            EXPECT_THAT(failure,
                        ::testing::AnyOf(HasSubstr("A symbolic link stands at ["), HasSubstr("Not copied: "),
                                         HasSubstr("Target path already exist.")))
                << failure;
        }
        ASSERT_EQ(TreeState(outside), outsideBefore) << "round " << round << ": " << failure;
    }
    racer.request_stop();
    racer.join();
    ::unlink(spare.c_str());
    EXPECT_TRUE(removeTarget());
    EXPECT_EQ(TreeState(outside), outsideBefore);
    EXPECT_EQ(testsupport::ReadFile(outside + "/secret"), "s");
    EXPECT_GT(renamed.load(), 0);
    EXPECT_GT(movedAway.load(), 0);
}

// What the hook below does at the first mkdir of a given target folder: renames the folder that
// holds it away and puts a link to a folder elsewhere at its name (what one who may write the
// folder above could do while the copy holds it).
std::string g_movedFolder;
std::string g_movedAtMkdirOf;
std::string g_movedLinkTo;
bool g_moved = false;

void MoveHeldFolderAwayAtMkdir(const std::string& path) {
    if (g_moved || path != g_movedAtMkdirOf) return;
    g_moved = true;
    if (::rename(g_movedFolder.c_str(), (g_movedFolder + ".away").c_str()) != 0 ||
        ::symlink(g_movedLinkTo.c_str(), g_movedFolder.c_str()) != 0)
        throw std::runtime_error("no link at [" + g_movedFolder + "]: " + std::strerror(errno));
}

// A target folder the copy holds is renamed away and a link to a folder elsewhere put at its name
// once the copy made it, with overwrite and without; the folder elsewhere holds entries of the
// names the copy makes, or the folders they go in. The files and links the copy makes below go
// into the folder it holds (the one renamed away), never through the link: the folder elsewhere
// stays as it was, byte for byte and by listing, and none of its entries is removed or replaced.
TEST_F(ListAndCopyTest, CopyDirectoryCopiesIntoTheFoldersItHoldsWhateverTakesTheirNames) {
    ASSERT_EQ(::symlink("nowhere", (m_root + "/sub/ln").c_str()), 0);
    const struct {
        const char* name;
        bool overwrite;
        const char* movedBelow;  // the held folder renamed away, below the target
        const char* atMkdirOf;   // when: before the mkdir of this folder, below the target
        std::vector<std::pair<const char*, const char*>> elsewhere;  // its files, by path below it
    } cases[] = {
        {"the target, its files new elsewhere", false, "", "/sub", {{"/sub/keep", "k"}}},
        {"the target, its files there elsewhere",
         true,
         "",
         "/sub",
         {{"/sub/f2", "elsewhere's f2"}, {"/sub/ln", "elsewhere's file at the link's name"}}},
        {"a subfolder, its files there elsewhere",
         true,
         "/sub",
         "/sub/deeper",
         {{"/f2", "elsewhere's f2"}, {"/ln", "elsewhere's ln"}, {"/deeper/f3", "elsewhere's f3"}}},
        {"a subfolder, its files new elsewhere", false, "/sub", "/sub/deeper", {{"/deeper/keep", "k"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = m_dir / "copy";
        const std::string elsewhere = m_dir / "elsewhere";
        for (const auto& [path, content] : c.elsewhere)
            m_dir.WriteFile(std::string("elsewhere") + path, content);
        const auto before = TreeState(elsewhere);
        g_movedFolder = target + c.movedBelow;
        g_movedAtMkdirOf = target + c.atMkdirOf;
        g_movedLinkTo = elsewhere;
        g_moved = false;
        const CPathUtils::BeforeMkdirHook previous =
            CPathUtils::SetBeforeMkdirHook(&MoveHeldFolderAwayAtMkdir);
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, c.overwrite, true); });
        CPathUtils::SetBeforeMkdirHook(previous);
        EXPECT_TRUE(g_moved);
        EXPECT_EQ(failure, "(no failure)");
        EXPECT_EQ(TreeState(elsewhere), before);
        const std::string away = g_movedFolder + ".away";
        const std::string copied = *c.movedBelow != '\0' ? away : away + "/sub";
        EXPECT_EQ(testsupport::ReadFile(copied + "/f2"), "2");
        EXPECT_EQ(testsupport::ReadFile(copied + "/deeper/f3"), "3");
        EXPECT_EQ(testsupport::PathState(copied + "/ln").content, "nowhere");
        std::filesystem::remove_all(target);
        std::filesystem::remove_all(away);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::remove_all(m_dir / "copy.away");
    }
}

// What the hook below does at the first mkdir of a target folder below the target: swaps the
// source's other subfolder (one the walk saw as a folder, not entered yet) for a link to a folder
// elsewhere.
std::string g_swapRoot;
std::string g_swapTarget;
std::string g_swapLinkTo;
std::string g_swapped;

void SwapOtherSourceFolderAtMkdir(const std::string& path) {
    if (!g_swapped.empty() || path == g_swapTarget) return;
    const std::string seen = path.substr(g_swapTarget.size());
    g_swapped = g_swapRoot + (seen == "/sub" ? "/other" : "/sub");
    if (::rename(g_swapped.c_str(), (g_swapped + ".away").c_str()) != 0 ||
        ::symlink(g_swapLinkTo.c_str(), g_swapped.c_str()) != 0)
        throw std::runtime_error("no link at [" + g_swapped + "]: " + std::strerror(errno));
}

// A source subfolder the walk saw as a folder becomes a link to a folder elsewhere before the walk
// enters it: the walk never follows it, nothing of the folder elsewhere appears in the copy, and the
// copy names the subfolder among what it did not copy, saying why.
TEST_F(ListAndCopyTest, CopyDirectoryNeverEntersALinkPutInPlaceOfASourceFolder) {
    const std::string target = m_dir / "copy";
    g_swapRoot = m_root;
    g_swapTarget = target;
    g_swapLinkTo = m_dir / "outside";
    g_swapped.clear();
    const CPathUtils::BeforeMkdirHook previous =
        CPathUtils::SetBeforeMkdirHook(&SwapOtherSourceFolderAtMkdir);
    const std::string failure =
        iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, false, true); });
    CPathUtils::SetBeforeMkdirHook(previous);
    ASSERT_FALSE(g_swapped.empty());
    const std::string swappedCopy = target + g_swapped.substr(m_root.size());
    EXPECT_THAT(failure, HasSubstr("Not copied: [" + g_swapped + "] ("));
    EXPECT_THAT(failure, HasSubstr("took the place of the source folder [" + g_swapped + "]"));
    EXPECT_FALSE(CPathUtils::Exists(swappedCopy + "/secret"));
    EXPECT_EQ(testsupport::PathState(swappedCopy).kind, testsupport::path_state_t::kind_t::none);
    EXPECT_EQ(testsupport::ReadFile(target + "/f1"), "1");
    ::unlink(g_swapped.c_str());
    ASSERT_EQ(::rename((g_swapped + ".away").c_str(), g_swapped.c_str()), 0);
}

// A folder the copy makes gets its source folder's permission bits, never more than 0755 (no one
// lists a copy of a folder that kept him out), its owner keeping all three (so that the copy can
// fill it); the process's file-creation mask does not widen or narrow it. The target and the folders
// below it alike, recursive or not.
TEST_F(ListAndCopyTest, CopyDirectoryGivesCopiedFoldersTheSourcesBitsWithin0755) {
    const ScopedUmask mask(027);
    const struct {
        mode_t source;
        const char* copy;
    } cases[] = {{0700, "700"}, {0755, "755"}, {0777, "755"}, {0750, "750"}, {0711, "711"}, {0500, "700"}};
    for (const auto& c : cases) {
        for (const bool recursive : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::oct << c.source << (recursive ? " recursive" : " flat"));
            const std::string target = m_dir / "copy";
            ASSERT_EQ(::chmod((m_root + "/other").c_str(), c.source), 0);
            ASSERT_EQ(::chmod(m_root.c_str(), c.source), 0);
            const std::string failure =
                iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, target, false, recursive); });
            ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
            ASSERT_EQ(::chmod((m_root + "/other").c_str(), 0755), 0);
            EXPECT_EQ(failure, "(no failure)");
            EXPECT_EQ(ModeOf(target), c.copy);
            EXPECT_EQ(ModeOf(target + "/other"), c.copy);
            EXPECT_EQ(ModeOf(target + "/sub"), "755");
            std::filesystem::remove_all(target);
        }
    }
}

TEST_F(ListAndCopyTest, CopyDirectoryNotRecursive) {
    const std::string target = m_dir / "flat";
    CPathUtils::CopyDirectory(m_root, target, false, false);
    EXPECT_EQ(testsupport::ReadFile(target + "/f1"), "1");
    EXPECT_TRUE(CPathUtils::IsDirectory(target + "/sub"));
    EXPECT_TRUE(CPathUtils::IsDirectoryEmpty(target + "/sub"));
}

// Entries that cannot be read: everything else is copied, and the copy fails naming each of them.
TEST_F(ListAndCopyTest, CopyDirectoryCopiesWhatItCanThenFailsNamingWhatItCouldNot) {
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    for (const char* dir : {"/sub", "/sub/deeper", "/other"})
        ASSERT_EQ(::chmod((m_root + dir).c_str(), 0755), 0);
    for (const char* file : {"/f1", "/sub/f2", "/sub/deeper/f3", "/other/f4"}) {
        ASSERT_EQ(::chmod((m_root + file).c_str(), 0644), 0);
    }
    ASSERT_EQ(::chmod((m_root + "/sub/f2").c_str(), 0), 0);
    ASSERT_EQ(::chmod((m_root + "/sub/deeper").c_str(), 0), 0);
    const std::string targetParent = m_dir / "target";
    ASSERT_EQ(::mkdir(targetParent.c_str(), 0755), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(targetParent.c_str(), ostest::kNobody, ostest::kNobody), 0);
    }
    const std::string target = targetParent + "/copy";
    const std::string root = m_root;
    const std::string failureFile = targetParent + "/failure";
    const bool ran = ostest::RunUnprivileged([&] {
        const std::string failure =
            iotest::FailureOf([&] { CPathUtils::CopyDirectory(root, target, false, true); });
        std::ofstream(failureFile) << failure;
        return true;
    });
    ASSERT_TRUE(ran);
    const std::string failure = testsupport::ReadFile(failureFile);
    EXPECT_THAT(failure, ::testing::StartsWith("Not copied: "));
    EXPECT_THAT(failure, HasSubstr("[" + root + "/sub/f2]"));
    EXPECT_THAT(failure, HasSubstr("[" + root + "/sub/deeper]"));
    EXPECT_THAT(failure,
                HasSubstr("CPathUtils: Failed to copy directory from [" + root + "] to [" + target + "]."));
    EXPECT_EQ(testsupport::ReadFile(target + "/f1"), "1");
    EXPECT_EQ(testsupport::ReadFile(target + "/other/f4"), "4");
    EXPECT_FALSE(CPathUtils::Exists(target + "/sub/f2"));
}

TEST_F(ListAndCopyTest, CopyFile) {
    const std::string other = m_dir.WriteFile("other", "other");
    EXPECT_NE(iotest::FailureOf([&] {
                  CPathUtils::CopyFile(m_root + "/f1", other, false, false);
              }).find("Target path already exist.\n--tr:CPathUtils: Failed to copy file from ["),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(other), "other");
    EXPECT_EQ(testsupport::ReadFile(m_root + "/f1"), "1");
    EXPECT_NE(iotest::FailureOf([&] {
                  CPathUtils::CopyFile(m_root, m_dir / "x", false, false);
              }).find("Source path is directory."),
              std::string::npos);
    CPathUtils::CopyFile(m_root + "/f1", other, true, false);
    EXPECT_EQ(testsupport::ReadFile(other), "1");
    CPathUtils::CopyFile(m_root + "/f1", m_dir / "new/parents/f1", false, true);
    EXPECT_EQ(testsupport::ReadFile(m_dir / "new/parents/f1"), "1");
    CPathUtils::CopyFile(other, other, false, false);
    // Onto itself by another spelling or another name: nothing to do, nothing lost. A symbolic link
    // to it is an entry of its own, which the copy replaces, never writing through it.
    std::filesystem::create_hard_link(other, m_dir / "other name");
    std::filesystem::create_symlink(other, m_dir / "link");
    const auto before = testsupport::PathState(other);
    for (const std::string& self :
         {m_dir.Path().string() + "/./" + std::filesystem::path(other).filename().string(),
          m_dir / "other name", m_dir / "link"}) {
        SCOPED_TRACE(self);
        CPathUtils::CopyFile(other, self, true, false);
        EXPECT_EQ(testsupport::PathState(other), before);
    }
    EXPECT_EQ(testsupport::PathState(m_dir / "link").kind, testsupport::path_state_t::kind_t::file);
    EXPECT_EQ(testsupport::ReadFile(m_dir / "link"), "1");
    const auto tree = Sorted(CPathUtils::ListDirectory(m_root, true));
    EXPECT_EQ(iotest::FailureOf([&] { CPathUtils::CopyDirectory(m_root, m_root + "/.", true, true); }),
              "(no failure)");
    EXPECT_EQ(Sorted(CPathUtils::ListDirectory(m_root, true)), tree);
}

// The local copies go through the new-file guard: one that fails once its target is made or emptied
// (no room for a write) leaves no target.
TEST_F(ListAndCopyTest, ALocalCopyThatFailsLeavesNoTarget) {
    const struct {
        std::string name;
        bool older;  // an older file stands at the target, which the copy overwrites
        std::function<void(const std::string& source, const std::string& target)> copy;
    } cases[] = {
        {"CPathUtils::CopyFile, a new target", false,
         [](const std::string& s, const std::string& t) { CPathUtils::CopyFile(s, t, false, false); }},
        {"CPathUtils::CopyFile, over an older target", true,
         [](const std::string& s, const std::string& t) { CPathUtils::CopyFile(s, t, true, false); }},
        {"util::fs_copy_file, a new target", false,
         [](const std::string& s, const std::string& t) { util::fs_copy_file(s, t, false); }},
        {"util::fs_copy_file, over an older target", true,
         [](const std::string& s, const std::string& t) { util::fs_copy_file(s, t, true); }},
    };
    const std::string source = m_dir.WriteFile("big", std::string(3000000, 'b'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = m_dir / "copy";
        if (c.older) m_dir.WriteFile("copy", "older");
        posixtest::CPathFaults faults;
        faults.paths.insert(target);
        faults.writeError = ENOSPC;
        std::string failure;
        {
            const posix::CScopedSysCalls installed(faults);
            failure = iotest::FailureOf([&] { c.copy(source, target); });
        }
        EXPECT_NE(failure.find(std::strerror(ENOSPC)), std::string::npos) << failure;
        EXPECT_FALSE(CPathUtils::Exists(target));
        EXPECT_EQ(testsupport::ReadFile(source), std::string(3000000, 'b'));
    }
    // With room, the copy has the source's bytes and permission bits.
    ASSERT_EQ(::chmod(source.c_str(), 0751), 0);
    CPathUtils::CopyFile(source, m_dir / "copy", false, false);
    EXPECT_EQ(testsupport::ReadFile(m_dir / "copy"), std::string(3000000, 'b'));
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
}

class LocalCopyOnAFullFileSystem : public testsupport::PrivateTmpfsTest {
protected:
    LocalCopyOnAFullFileSystem() { m_options = "size=2m"; }
};

// A source of 4 MiB onto 2 MiB of room, over an older target of 38 bytes that may have another name
// (a hard link). The failure says what became of the older file's data, and nothing under any name
// looks finished: a target replaced in place (CPathUtils::CopyFile) is emptied under its other name
// too, one removed first (util::fs_copy_file) keeps its data there.
TEST_F(LocalCopyOnAFullFileSystem, NoNameOfTheTargetLooksFinished) {
    const struct {
        std::string name;
        bool otherName;
        std::function<void(const std::string& source, const std::string& target)> copy;
        bool replaced;  // the older file is emptied in place (else removed first)
    } cases[] = {
        {"CPathUtils::CopyFile", false,
         [](const std::string& s, const std::string& t) { CPathUtils::CopyFile(s, t, true, false); }, true},
        {"CPathUtils::CopyFile, the target has another name", true,
         [](const std::string& s, const std::string& t) { CPathUtils::CopyFile(s, t, true, false); }, true},
        {"util::fs_copy_file", false,
         [](const std::string& s, const std::string& t) { util::fs_copy_file(s, t, true); }, false},
        {"util::fs_copy_file, the target has another name", true,
         [](const std::string& s, const std::string& t) { util::fs_copy_file(s, t, true); }, false},
    };
    const std::string source = m_dir.WriteFile("source", std::string(4 * 1048576, 's'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = m_mountPoint + "/target";
        const std::string other = m_mountPoint + "/keep";
        std::ofstream(target, std::ios::binary) << std::string(38, 'o');
        ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
        if (c.otherName) std::filesystem::create_hard_link(target, other);
        testsupport::path_state_t keep = testsupport::PathState(other);
        const std::string failure = iotest::FailureOf([&] { c.copy(source, target); });
        EXPECT_THAT(failure, HasSubstr(std::strerror(ENOSPC)));
        EXPECT_THAT(failure,
                    HasSubstr(c.replaced ? posixtest::OlderFileEmptiedLine(target, "copy")
                                         : posixtest::OlderFileRemovedLine(target, "copy", c.otherName)));
        EXPECT_EQ(testsupport::PathState(target), testsupport::path_state_t{});
        if (c.replaced && c.otherName) {
            EXPECT_THAT(failure, HasSubstr(posixtest::LeftEmptyUnderOtherNamesLine(target)));
            keep.content.clear();
        }
        EXPECT_EQ(testsupport::PathState(other), keep);
        EXPECT_EQ(testsupport::ReadFile(source), std::string(4 * 1048576, 's'));
        std::filesystem::remove(other);
    }
}

TEST(MapEntryPathTest, Table) {
    EXPECT_EQ(CPathUtils::MapEntryPath("/a", "/x", "/a/b/c"), "/x/b/c");
    EXPECT_EQ(CPathUtils::MapEntryPath("/a", "/x", "/a"), "/x");
    EXPECT_EQ(CPathUtils::MapEntryPath("/A", "/x", "/a/b"), "/x/b");
    EXPECT_EQ(iotest::FailureOf([] { CPathUtils::MapEntryPath("/a", "/x", "/b/c"); }),
              "Unexpected src entry path: [/b/c]. Src root path: [/a]; Tgt root path: [/x].");
}

}  // namespace
