// The copy of a local file into a new one: a copy that fails once its target is made or emptied
// leaves no target (or, where the target cannot be removed, leaves it empty and says so), and one
// with room gives the source's bytes and permission bits.

#include "posix/files/copy_to_new_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "posix/files/testing/path_faults.h"
#include "posix/files/testing/take_back_lines.h"
#include "tests/support/as_nobody.h"
#include "tests/support/failure_of.h"
#include "tests/support/path_state.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::new_file_mode_t;
using posixtest::CPathFaults;
using testsupport::FailureOf;
using testsupport::path_state_t;
using testsupport::PathState;

enum class left_t { copy, nothing, empty, asItWas };

struct copy_case_t {
    std::string name;
    // What stands at the target before (nothing when empty).
    std::function<void(const std::string& target, const std::string& source)> place;
    std::function<void(CPathFaults& faults)> faults;
    std::string reason;  // in the failure
    left_t left;
};

TEST(CopyToNewFile, WhatACopyLeavesAtItsTarget) {
    const auto olderFile = [](const std::string& target, const std::string&) {
        std::ofstream(target, std::ios::binary) << std::string(3000000, 'o');
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    };
    const auto none = [](CPathFaults&) {};
    const auto noRoom = [](CPathFaults& f) { f.writeError = ENOSPC; };
    const std::vector<copy_case_t> cases = {
        {"room, a new target", nullptr, none, "", left_t::copy},
        {"room, over an older file", olderFile, none, "", left_t::copy},
        {"no room, a new target", nullptr, noRoom, std::strerror(ENOSPC), left_t::nothing},
        {"no room, over an older file", olderFile, noRoom, std::strerror(ENOSPC), left_t::nothing},
        {"the close fails", nullptr, [](CPathFaults& f) { f.closeError = EIO; },
         "POSIX: Failed to close file.", left_t::nothing},
        {"no room, and the target cannot be removed", olderFile,
         [](CPathFaults& f) {
             f.writeError = ENOSPC;
             f.unlinkError = EACCES;
         },
         "could not be removed (Permission denied); it is left there, empty.", left_t::empty},
        {"a directory stands at the target",
         [](const std::string& target, const std::string&) { std::filesystem::create_directory(target); },
         none, std::strerror(EISDIR), left_t::asItWas},
        {"a FIFO stands at the target",
         [](const std::string& target, const std::string&) { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); },
         none, "a FIFO stands at [", left_t::asItWas},
        {"the target is a link to the source itself",
         [](const std::string& target, const std::string& source) {
             std::filesystem::create_hard_link(source, target);
         },
         none, "is its source [", left_t::asItWas},
    };
    std::string bytes(2500000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    for (const copy_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_copy");
        const std::string source = dir.WriteFile("source", bytes);
        ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
        const std::string target = dir / "target";
        if (c.place) c.place(target, source);
        const path_state_t before = PathState(target);
        std::string failure;
        {
            CPathFaults faults;
            faults.paths.insert(target);
            c.faults(faults);
            const posix::CScopedSysCalls installed(faults);
            failure = FailureOf([&] { posix::CopyToNewFile(source, target, new_file_mode_t::kReplace); });
        }
        EXPECT_EQ(testsupport::ReadFile(source), bytes);
        if (c.left == left_t::copy) {
            EXPECT_EQ(failure, testsupport::kNoFailure);
            // A new file gets the source's bits; the older one (0644) keeps its own, less the read
            // the source denies everyone.
            path_state_t expected = PathState(source);
            if (before.kind != path_state_t::kind_t::none) expected.mode = 0640;
            EXPECT_EQ(PathState(target), expected);
            continue;
        }
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_NE(failure.find(target), std::string::npos) << failure;
        if (c.left == left_t::nothing) {
            EXPECT_EQ(PathState(target), path_state_t{});
        } else if (c.left == left_t::asItWas) {
            EXPECT_EQ(PathState(target), before);
        } else {
            EXPECT_EQ(PathState(target).kind, path_state_t::kind_t::file);
            EXPECT_EQ(testsupport::ReadFile(target), "");
        }
    }
    // A new file only: anything at the target refuses the copy, atomically.
    testsupport::TempDir dir("zu_copy");
    const std::string source = dir.WriteFile("source", "bytes");
    const std::string target = dir.WriteFile("target", "older");
    EXPECT_NE(FailureOf([&] {
                  posix::CopyToNewFile(source, target, new_file_mode_t::kCreateNew);
              }).find(std::strerror(EEXIST)),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(target), "older");
    // A source that is no regular file is refused before the target is touched.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(FailureOf([&] {
                  posix::CopyToNewFile(fifo, target, new_file_mode_t::kReplace);
              }).find("is not a regular file"),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(target), "older");
}

// Records, at each write into the target, the permission bits the target has then.
class CModeWhileWritten : public posix::CRealSysCalls {
public:
    explicit CModeWhileWritten(std::string target) : m_target(std::move(target)) {}
    int open(const char* path, int flags, mode_t mode) override {
        const int fd = posix::CRealSysCalls::open(path, flags, mode);
        if (fd >= 0 && m_target == path) m_fd = fd;
        return fd;
    }
    ssize_t write(int fd, const void* buf, size_t size) override {
        struct stat st {};
        if (fd == m_fd && ::fstat(fd, &st) == 0) modes |= st.st_mode & 07777;
        return posix::CRealSysCalls::write(fd, buf, size);
    }
    mode_t modes = 0;  // every bit the target had while a write went into it

private:
    std::string m_target;
    int m_fd = -1;
};

// A new target holds the source's bytes before it gets the source's bits: it grants no one whom the
// source keeps out a read of them meanwhile (a descriptor opened then reads on after the bits are
// set).
TEST(CopyToNewFile, ANewTargetIsNeverOpenToMoreThanItsSourceWhileWritten) {
    const mode_t umaskBefore = ::umask(022);
    for (const mode_t sourceMode : {0600, 0640, 0400, 0755}) {
        SCOPED_TRACE(testing::Message() << "a source of mode " << std::oct << sourceMode);
        testsupport::TempDir dir("zu_copy");
        const std::string source = dir.WriteFile("source", "a private key");
        ASSERT_EQ(::chmod(source.c_str(), sourceMode), 0);
        const std::string target = dir / "target";
        CModeWhileWritten calls(target);
        {
            const posix::CScopedSysCalls installed(calls);
            posix::CopyToNewFile(source, target, new_file_mode_t::kCreateNew);
        }
        EXPECT_NE(calls.modes, 0u) << "no write reached the target";
        EXPECT_EQ(calls.modes & 077 & ~sourceMode, 0u) << std::oct << calls.modes;
        EXPECT_EQ(PathState(target), PathState(source));
    }
    ::umask(umaskBefore);
}

// An older target in a folder anyone may write, copied over as the user nobody. Of root: a file
// nobody may not write refuses the open, and one nobody may write but whose bits it may not narrow
// (the source keeps everyone out) refuses the copy before it is emptied; either stays as it was (the
// copy would otherwise fail once its data is gone, and remove it from the folder). One that lets no
// one read whom the source keeps out needs no bit changed, and takes the copy with its own bits (write
// stays), unless it keeps a set-ID bit: the emptying and the writes clear it, and only the owner may
// set it again, as the copy does over the user's own file.
TEST(CopyToNewFile, AnUnprivilegedCopyOverAnOlderTargetNarrowsItOrLeavesIt) {
    const struct {
        std::string name;
        mode_t sourceMode;
        mode_t targetMode;
        int error;                   // 0: the copy is made
        mode_t after = 0;            // the target's bits once the copy is made
        bool usersOwn = false;       // the target is the user nobody's (else root's)
        std::string sourceAcl = "";  // an entry setfacl adds to the source's ACL
    } cases[] = {
        {"a file the user may not write", 0644, 0444, EACCES},
        {"a file the user may write, of another owner, whom every reader may read", 0644, 0666, 0, 0666},
        // The source lets nobody read by a named entry of its ACL, and no one else but its owner.
        {"a file the user may write, of another owner, that everyone may read, not the source", 0600, 0666,
         EPERM, 0, false, "u:65534:r--"},
        {"a file the user may write, of another owner, with the source's bits", 0666, 0666, 0, 0666},
        {"a file the user may write, of another owner, with the source's set-group-ID bits", 02777, 02777,
         EPERM},
        {"the user's own file with the source's set-group-ID bits", 02755, 02755, 0, 02755, true},
    };
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_copy");
        const std::string folder = dir.Path().string();
        const std::string source = dir.WriteFile("source", "the source's bytes");
        ASSERT_EQ(::chmod(source.c_str(), c.sourceMode), 0);
        if (!c.sourceAcl.empty()) {
            const auto set = testsupport::RunCommand({"setfacl", "-m", c.sourceAcl, source});
            if (set.exitCode != 0) GTEST_SKIP() << "no ACLs here: " << set.err;
        }
        const std::string target = dir.WriteFile("target", "an older target");
        if (c.usersOwn) {
            ASSERT_EQ(::chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        ASSERT_EQ(::chmod(target.c_str(), c.targetMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        const path_state_t before = PathState(target);
        const testsupport::nobody_run_t run = testsupport::FailureAsNobody(
            [&] { posix::CopyToNewFile(source, target, new_file_mode_t::kReplace); }, folder);
        if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
        if (c.error == 0) {
            EXPECT_EQ(run.failure, testsupport::kNoFailure);
            EXPECT_EQ(testsupport::ReadFile(target), "the source's bytes");
            EXPECT_EQ(testsupport::PathMode(target), c.after) << std::oct << testsupport::PathMode(target);
            continue;
        }
        EXPECT_NE(run.failure.find(std::strerror(c.error)), std::string::npos) << run.failure;
        EXPECT_NE(run.failure.find("[" + target + "]"), std::string::npos) << run.failure;
        EXPECT_EQ(PathState(target), before);
    }
}

// An older target with another name (a hard link), and no room for the copy. Replaced in place, the
// file is emptied under every name, for a copy of the source's length that holds part of it would
// read as finished under the other; removed first (as a caller that clears the target does), its
// data stays under the other name. Either way the failure says what became of it.
TEST(CopyToNewFile, AnOlderTargetWithAnotherNameIsNeverLeftLookingFinished) {
    for (const bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "the caller removes the older target first" : "the older target is replaced");
        testsupport::TempDir dir("zu_copy");
        const std::string source = dir.WriteFile("source", std::string(300000, 's'));
        const std::string target = dir.WriteFile("target", std::string(38, 'o'));
        ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
        const std::string other = dir / "keep";
        std::filesystem::create_hard_link(target, other);
        path_state_t keep = PathState(other);
        std::string failure;
        {
            CPathFaults faults;
            faults.paths.insert(target);
            faults.writeError = ENOSPC;
            const posix::CScopedSysCalls installed(faults);
            failure = FailureOf([&] {
                if (cleared) {
                    posix::CopyToNewFile(source, target, new_file_mode_t::kCreateNew,
                                         [&] { std::filesystem::remove(target); });
                } else {
                    posix::CopyToNewFile(source, target, new_file_mode_t::kReplace);
                }
            });
        }
        EXPECT_NE(failure.find(std::strerror(ENOSPC)), std::string::npos) << failure;
        EXPECT_EQ(PathState(target), path_state_t{});
        const std::vector<std::string> lines =
            cleared ? std::vector<std::string>{posixtest::OlderFileRemovedLine(target, "copy", 1)}
                    : std::vector<std::string>{posixtest::LeftEmptyUnderOtherNamesLine(target),
                                               posixtest::OlderFileEmptiedLine(target, "copy")};
        for (const std::string& line : lines)
            EXPECT_NE(failure.find(line), std::string::npos) << line << "\n" << failure;
        if (!cleared) keep.content.clear();
        EXPECT_EQ(PathState(other), keep);
    }
}

}  // namespace
