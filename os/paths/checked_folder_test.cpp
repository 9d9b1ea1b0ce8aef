#include "os/paths/checked_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/exc/errno_exc.h"
#include "tests/support/as_uid.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FailureOf;
using testsupport::kNoFailure;
using testsupport::kOtherUid;

constexpr char kRole[] = "The test folder";

std::string Refusal(const std::string& path, const std::string& reason) {
    return std::string(kRole) + " [" + path + "] is not used: " + reason + ".";
}

void MakeFolder(const std::string& path, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    if (owner != 0) {
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    }
}

TEST(CheckedFolder, MadeFoldersGetExactlyTheirModeAndTheDescriptorIsTheFolder) {
    testsupport::TempDir dir("checked");
    const mode_t mask = ::umask(077);
    const std::string path = dir / "a/b/c";
    util::CScopedFd folder;
    const std::string failure =
        FailureOf([&] { folder = util::OpenCheckedFolder(path, true, 02750, kRole); });
    ::umask(mask);
    ASSERT_EQ(failure, kNoFailure);
    for (const char* made : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(testsupport::PathMode(dir / made), 02750u) << made;
    // Close-on-exec, and the folder it was opened as even after a rename on the way.
    EXPECT_NE(::fcntl(folder.Get(), F_GETFD) & FD_CLOEXEC, 0);
    fs::rename(dir / "a", dir / "moved");
    const int file = ::openat(folder.Get(), "x", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    EXPECT_TRUE(fs::exists(dir / "moved/b/c/x"));
    // Opened again without creating: an existing chain is accepted as it is.
    EXPECT_EQ(FailureOf([&] { util::OpenCheckedFolder(dir / "moved/b/c", false, 0, kRole); }), kNoFailure);
    EXPECT_EQ(FailureOf([&] { util::OpenCheckedFolder(dir / "moved/b/c/", false, 0, kRole); }), kNoFailure);
}

TEST(CheckedFolder, WhatAnotherUserCouldSteerIsRefused) {
    testsupport::TempDir dir("checked");
    const std::string shared = dir / "shared";  // stands for /tmp
    MakeFolder(shared, 01777);
    const std::string open = dir / "open";
    MakeFolder(open, 0777);
    MakeFolder(open + "/inner", 0700);
    MakeFolder(dir / "real", 0700);
    fs::create_symlink(dir / "real", dir / "link");
    MakeFolder(dir / "real/below", 0700);
    dir.WriteFile("file", "");
    MakeFolder(shared + "/ours", 0700);
    MakeFolder(shared + "/ours/sub", 02750);
    MakeFolder(shared + "/ours/group", 02775);  // an operators' group of older installs
    MakeFolder(shared + "/ours/group/inner", 0700);
    MakeFolder(shared + "/ours/groupsticky", 01770);
    MakeFolder(shared + "/ours/groupsticky/inner", 0700);
    MakeFolder(shared + "/ours/acl", 0750);
    const bool acl = std::system(("setfacl -m u:12345:rwx " + shared + "/ours/acl 2>/dev/null").c_str()) == 0;
    MakeFolder(shared + "/sticky", 01777);
    struct Case {
        std::string path;
        std::string failure;
    };
    std::vector<Case> cases = {
        {shared + "/ours/sub", kNoFailure},
        {shared + "/ours/group", Refusal(shared + "/ours/group", "its group may write to it")},
        {shared + "/ours/group/inner",
         Refusal(shared + "/ours/group/inner",
                 "its group may write to [" + shared + "/ours/group] above it")},
        {shared + "/ours/groupsticky", Refusal(shared + "/ours/groupsticky", "its group may write to it")},
        {shared + "/ours/groupsticky/inner", kNoFailure},
        {shared, Refusal(shared, "others may write to it")},
        {shared + "/sticky", Refusal(shared + "/sticky", "others may write to it")},
        {open, Refusal(open, "others may write to it")},
        {open + "/inner", Refusal(open + "/inner", "others may write to [" + open + "] above it")},
        {dir / "link", Refusal(dir / "link", "it is not a directory")},
        {dir / "link/below",
         Refusal(dir / "link/below", "[" + dir / "link" + "] above it is not a directory")},
        {dir / "file", Refusal(dir / "file", "it is not a directory")},
    };
    // A writer named in an ACL shows in the group bits, as the mask.
    if (acl)
        cases.push_back({shared + "/ours/acl", Refusal(shared + "/ours/acl", "its group may write to it")});
    if (::geteuid() == 0) {
        MakeFolder(shared + "/theirs", 0755, kOtherUid);
        MakeFolder(shared + "/theirs/made", 0700);
        cases.push_back({shared + "/theirs", Refusal(shared + "/theirs", "it belongs to another user")});
        cases.push_back(
            {shared + "/theirs/made",
             Refusal(shared + "/theirs/made", "[" + shared + "/theirs] above it belongs to another user")});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(FailureOf([&] { util::OpenCheckedFolder(c.path, false, 0, kRole); }), c.failure) << c.path;
        EXPECT_EQ(FailureOf([&] { util::OpenCheckedFolder(c.path, true, 0700, kRole); }), c.failure)
            << c.path;
    }
    // Nothing is made below a refused folder.
    EXPECT_NE(FailureOf([&] { util::OpenCheckedFolder(open + "/new/deeper", true, 0700, kRole); }),
              kNoFailure);
    EXPECT_FALSE(fs::exists(open + "/new"));
}

TEST(CheckedFolder, AFolderThatCannotBeOpenedOrMadeFailsWithItsErrno) {
    testsupport::TempDir dir("checked");
    MakeFolder(dir / "closed", 0555);
    struct Case {
        std::string path;
        bool create;
        int error;
        bool asOther;  // as another user, for whom the mode counts
    };
    const std::vector<Case> cases = {
        {dir / "missing", false, ENOENT, false},
        {dir / "missing/deeper", false, ENOENT, false},
        {dir / "closed/new", true, EACCES, true},
    };
    for (const Case& c : cases) {
        const auto attempt = [&] {
            try {
                util::OpenCheckedFolder(c.path, c.create, 0700, kRole);
                return std::string("opened");
            } catch (const posix::errno_exc_t& e) {
                return std::string(::strerrorname_np(e.GetErrno()));
            }
        };
        const std::string expected = ::strerrorname_np(c.error);
        if (!c.asOther) {
            EXPECT_EQ(attempt(), expected) << c.path;
            continue;
        }
        if (::geteuid() != 0) continue;
        // The chain is root's, which the other user accepts too; only the mkdir is refused.
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        const testsupport::uid_run_t run = testsupport::RunAsUid(kOtherUid, attempt);
        ASSERT_EQ(run.skipped, "");
        EXPECT_EQ(run.answer, expected) << c.path;
    }
}

TEST(CheckedFolder, ARelativePathStartsAtTheWorkingFolder) {
    testsupport::TempDir dir("checked");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    const std::string failure = FailureOf([&] { util::OpenCheckedFolder("x/./y", true, 0700, kRole); });
    fs::current_path(previous);
    EXPECT_EQ(failure, kNoFailure);
    EXPECT_TRUE(fs::is_directory(dir / "x/y"));
}

}  // namespace
