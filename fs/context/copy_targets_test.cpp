// What every copy of the library (the file-system copy by a host name and by a mapped prefix, the
// local file copy, the local directory copy, the file function's copy) does to the target it is
// given: who may read it afterwards, and what it does about a symbolic link that stands there.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/guid/guid.h"
#include "fs/context/create_fs_operations.h"
#include "options/context/common_lib_ctx.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_utils.h"
#include "tests/support/failure_of.h"
#include "tests/support/path_state.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace copy_targets_test {

using testsupport::FailureOf;
using testsupport::path_state_t;
using testsupport::PathState;

constexpr uid_t kOtherUser = 6001;

// A source folder with the file "file" and a target folder, the copy's target being "file" there.
struct copy_folders_t {
    testsupport::TempDir dir{"zu_copies"};
    std::string source;
    std::string target;
    std::string prefix;  // mapped onto the target folder

    copy_folders_t() {
        // The other user must reach the files to be refused by their own bits.
        ::chmod(dir.Path().c_str(), 0755);
        std::filesystem::create_directory(dir / "src");
        std::filesystem::create_directory(dir / "dst");
        ::chmod((dir / "src").c_str(), 0755);
        ::chmod((dir / "dst").c_str(), 0755);
        source = dir / "src/file";
        target = dir / "dst/file";
        prefix = "cpt" + guid::guid_t::Create().ToUnbracedString() + "://";
        CCommonLibCtx::Instance()->SetPathForPrefix(prefix, dir / "dst");
    }
};

struct copy_kind_t {
    std::string name;
    // The copy keeps an older regular file at its target in place (else it removes it and makes a
    // new one).
    bool reuses;
    std::function<void(const copy_folders_t& folders, bool overwrite)> copy;
    bool refusesAnyExistingTarget = false;  // the directory copy without overwrite refuses its folder
};

std::vector<copy_kind_t> Copies() {
    return {
        {"fslib::CopyFile by a host name", true,
         [](const copy_folders_t& f, bool overwrite) { fslib::CopyFile(f.source, f.target, overwrite); }},
        {"fslib::CopyFile by a mapped prefix", false,
         [](const copy_folders_t& f, bool overwrite) {
             fslib::CopyFile(f.source, f.prefix + "file", overwrite);
         }},
        {"CPathUtils::CopyFile", true,
         [](const copy_folders_t& f, bool overwrite) {
             CPathUtils::CopyFile(f.source, f.target, overwrite, false);
         }},
        {"util::fs_copy_file", false,
         [](const copy_folders_t& f, bool overwrite) { util::fs_copy_file(f.source, f.target, overwrite); }},
        {"CPathUtils::CopyDirectory", true,
         [](const copy_folders_t& f, bool overwrite) {
             CPathUtils::CopyDirectory(f.dir / "src", f.dir / "dst", overwrite, true);
         },
         true},
    };
}

// How the user (in no group) fares at opening the path for reading, asked by a child that becomes
// the user: 0 it may, EACCES it may not, -1 the child could not tell.
int OpenForReadingAs(uid_t user, const std::string& path) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
            ::setresuid(user, user, user) != 0)
            ::_exit(3);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
        ::_exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 2);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    switch (WEXITSTATUS(status)) {
        case 0:
            return 0;
        case 1:
            return EACCES;
        default:
            return -1;
    }
}

// The entry getfacl shows for the tag and qualifier ("user", "6001"; "mask", ""), its effective
// rights left out; empty when there is none.
std::string AclEntry(const std::string& path, const std::string& tag, const std::string& qualifier) {
    const auto result = testsupport::RunCommand({"getfacl", "-n", "-c", "-p", "-E", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    const std::string head = tag + ":" + qualifier + ":";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(head, 0) == 0) return line.substr(head.size(), 3);
    return "";
}

bool SetAcl(const std::string& path, const std::string& entries) {
    return testsupport::RunCommand({"setfacl", "-m", entries, path}).exitCode == 0;
}

// An older target whose ACL lets another user read and write it, over which each copy is made of a
// source that user may not read (0640 root:root), and of one whose ACL lets him read. A target the
// copy keeps loses the user's read in the ACL (checked with getfacl and by opening it as that user),
// keeps his write, and the mask reads no more than an entry does; one made anew has no entry of his.
TEST(CopyTargets, NoOneReadsACopyWhomItsSourceKeepsOutByItsAcl) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root";
    for (const copy_kind_t& kind : Copies()) {
        for (const bool sourceLetsHimRead : {false, true}) {
            SCOPED_TRACE(kind.name +
                         (sourceLetsHimRead ? ", a source he may read" : ", a source he may not"));
            copy_folders_t f;
            f.dir.WriteFile("src/file", "the source's secret");
            ASSERT_EQ(::chmod(f.source.c_str(), 0640), 0);
            f.dir.WriteFile("dst/file", "an older target");
            ASSERT_EQ(::chmod(f.target.c_str(), 0640), 0);
            if (!SetAcl(f.target, "u:6001:rw-")) GTEST_SKIP() << "no ACLs here";
            if (sourceLetsHimRead) {
                ASSERT_TRUE(SetAcl(f.source, "u:6001:r--"));
            }
            ASSERT_EQ(OpenForReadingAs(kOtherUser, f.target), 0);
            const std::string failure = FailureOf([&] { kind.copy(f, true); });
            ASSERT_EQ(failure, testsupport::kNoFailure);
            EXPECT_EQ(testsupport::ReadFile(f.target), "the source's secret");
            const std::string entry = AclEntry(f.target, "user", "6001");
            if (sourceLetsHimRead && kind.reuses) {
                EXPECT_EQ(OpenForReadingAs(kOtherUser, f.target), 0);
                EXPECT_EQ(entry, "rw-");
                continue;
            }
            EXPECT_EQ(OpenForReadingAs(kOtherUser, f.target), EACCES);
            if (!kind.reuses) {
                EXPECT_EQ(entry, "");
                continue;
            }
            EXPECT_EQ(entry, "-w-");
            // The owning group (root's, as the source's) keeps what the source lets it.
            EXPECT_EQ(AclEntry(f.target, "group", ""), "r--");
        }
    }
}

// Another user's older file: a 0600 one of his own, and root copies its 0600 file over it. A copy
// that keeps the target in place would hand him root's data (he owns the file and may give himself
// any bit): refused, the file as it was. One that makes a new file makes it root's, which he may not
// read. Without ACLs' help and with them, the bits alone decide the same.
TEST(CopyTargets, AnotherUsersFileNeverGetsWhatHeMayNotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root";
    for (const copy_kind_t& kind : Copies()) {
        SCOPED_TRACE(kind.name);
        copy_folders_t f;
        f.dir.WriteFile("src/file", "root's secret");
        ASSERT_EQ(::chmod(f.source.c_str(), 0600), 0);
        f.dir.WriteFile("dst/file", "his own file");
        ASSERT_EQ(::chown(f.target.c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chmod(f.target.c_str(), 0600), 0);
        const path_state_t before = PathState(f.target);
        const std::string failure = FailureOf([&] { kind.copy(f, true); });
        if (kind.reuses) {
            // The directory copy names what it could not copy, its reason in the log.
            const std::string reason = kind.refusesAnyExistingTarget
                                           ? "Not copied: [" + f.source + "]"
                                           : "belongs to user 6001, who may not read its source";
            EXPECT_NE(failure.find(reason), std::string::npos) << failure;
            EXPECT_EQ(PathState(f.target), before);
        } else {
            EXPECT_EQ(failure, testsupport::kNoFailure);
            EXPECT_EQ(testsupport::ReadFile(f.target), "root's secret");
        }
        EXPECT_EQ(OpenForReadingAs(kOtherUser, f.target), kind.reuses ? 0 : EACCES);
    }
}

// What a link at the target may lead to, made in the case's folder; returns the link's text.
struct link_case_t {
    std::string name;
    std::function<std::string(const copy_folders_t& f)> place;
};

std::vector<link_case_t> LinkCases() {
    return {
        {"a link to a file", [](const copy_folders_t& f) { return f.dir.WriteFile("other", "precious"); }},
        {"a link to its source", [](const copy_folders_t& f) { return f.source; }},
        {"a link to a folder",
         [](const copy_folders_t& f) {
             std::filesystem::create_directory(f.dir / "folder");
             return f.dir / "folder";
         }},
        {"a link to a device node",
         [](const copy_folders_t& f) {
             const std::string node = f.dir / "null";
             EXPECT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             return node;
         }},
        {"a dangling link", [](const copy_folders_t& f) { return f.dir / "nowhere"; }},
    };
}

// A symbolic link at the target is an entry of its own, a dangling one too, whichever copy meets it:
// never written through (what it leads to stays as it was, and nothing is made where a dangling one
// leads); without overwrite the copy is refused with a text that says a link stands there, the link
// left as it was; with overwrite the link itself is replaced by the copy.
TEST(CopyTargets, ALinkAtTheTargetIsNeverWrittenThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "a device node needs root";
    for (const copy_kind_t& kind : Copies()) {
        for (const link_case_t& c : LinkCases()) {
            for (const bool overwrite : {false, true}) {
                if (kind.refusesAnyExistingTarget && !overwrite) continue;
                SCOPED_TRACE(kind.name + ", " + c.name + (overwrite ? ", overwriting" : ""));
                copy_folders_t f;
                f.dir.WriteFile("src/file", "the source's bytes");
                const std::string led = c.place(f);
                ASSERT_EQ(::symlink(led.c_str(), f.target.c_str()), 0);
                const path_state_t ledBefore = PathState(led);
                const path_state_t linkBefore = PathState(f.target);
                const std::string failure = FailureOf([&] { kind.copy(f, overwrite); });
                EXPECT_EQ(PathState(led), ledBefore);
                EXPECT_EQ(testsupport::ReadFile(f.source), "the source's bytes");
                if (!overwrite) {
                    EXPECT_NE(failure.find("A symbolic link stands at ["), std::string::npos) << failure;
                    EXPECT_EQ(PathState(f.target), linkBefore);
                    continue;
                }
                EXPECT_EQ(failure, testsupport::kNoFailure);
                EXPECT_EQ(PathState(f.target).kind, path_state_t::kind_t::file);
                EXPECT_EQ(testsupport::ReadFile(f.target), "the source's bytes");
            }
        }
    }
}

// Puts at a path, over and over until it goes, a symbolic link to a third file and then a file of its
// own, each made under a name of its own first and renamed over the path, as another user of a
// folder anyone may write could. The constructor returns once the first round is done.
class path_racer_t {
public:
    path_racer_t(const std::string& folder, const std::string& path, const std::string& third)
        : m_thread([this, folder, path, third] { Run(folder, path, third); }) {
        m_started.get_future().wait();
    }
    ~path_racer_t() {
        m_stop = true;
        m_thread.join();
    }
    path_racer_t(const path_racer_t&) = delete;
    path_racer_t& operator=(const path_racer_t&) = delete;

private:
    void Run(const std::string& folder, const std::string& path, const std::string& third) {
        const std::string link = folder + "/racer-link";
        const std::string file = folder + "/racer-file";
        for (bool first = true; !m_stop; first = false) {
            ::unlink(link.c_str());
            if (::symlink(third.c_str(), link.c_str()) == 0) ::rename(link.c_str(), path.c_str());
            const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW, 0644);
            if (fd >= 0) {
                ::close(fd);
                ::rename(file.c_str(), path.c_str());
            }
            if (first) m_started.set_value();
        }
    }

    std::atomic<bool> m_stop{false};
    std::promise<void> m_started;
    std::thread m_thread;
};

// Each copy that overwrites its target, made again and again while another thread renames a link to
// a third file, and then a file, over the target: the third file is never written, nor are its bits
// changed, however the copy ends (refused, failed or made); what stands at the target at the end is
// the racer's link, its file, or the copy.
TEST(CopyTargets, ALinkRenamedOverTheTargetMeanwhileIsNeverWrittenThrough) {
    const std::string bytes(8192, 't');
    for (const copy_kind_t& kind : Copies()) {
        SCOPED_TRACE(kind.name);
        copy_folders_t f;
        f.dir.WriteFile("src/file", "the source's bytes");
        const std::string third = f.dir.WriteFile("third", bytes);
        ASSERT_EQ(::chmod(third.c_str(), 0644), 0);
        const path_state_t thirdBefore = PathState(third);
        {
            const path_racer_t racer(f.dir / "dst", f.target, third);
            for (int round = 0; round < 300; ++round) {
                FailureOf([&] { kind.copy(f, true); });
                ASSERT_EQ(PathState(third), thirdBefore) << "round " << round;
            }
        }
        const path_state_t at = PathState(f.target);
        const bool racers = (at.kind == path_state_t::kind_t::link && at.content == third) ||
                            (at.kind == path_state_t::kind_t::file && at.content.empty());
        EXPECT_TRUE(racers || (at.kind == path_state_t::kind_t::file && at.content == "the source's bytes"));
    }
}

}  // namespace copy_targets_test
