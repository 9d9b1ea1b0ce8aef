// The guard of a new file: a refused or failed open leaves the path as it was, a file the creation
// did not keep goes, and only the file its own open made or emptied is ever removed.

#include "posix/files/new_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <utility>

#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "posix/files/testing/file_test_support.h"
#include "posix/files/testing/take_back_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/node_kinds.h"
#include "tests/support/path_state.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::new_file_mode_t;
using posix::new_file_t;
using posixtest::CFaultSysCalls;
using posixtest::CScopedRefusal;
using posixtest::step_t;
using testsupport::FailureOf;
using testsupport::PathState;

void WriteAt(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What the action throws while the disturbed system calls are installed.
std::string FailureUnder(const std::function<void(CFaultSysCalls& calls)>& disturb,
                         const std::function<void()>& action) {
    CFaultSysCalls calls;
    disturb(calls);
    const posix::CScopedSysCalls installed(calls);
    return FailureOf(action);
}

struct refused_case_t {
    std::string name;
    new_file_mode_t mode;
    std::function<void(const std::string& path)> place;  // what stands at the path before
    bool refusedByPolicy;
    int openError;       // the seam's open fails with it (0: the real open)
    std::string reason;  // in the failure besides the path
};

TEST(NewFile, ARefusedOrFailedOpenLeavesThePathAsItWas) {
    const auto oldFile = [](const std::string& path) {
        WriteAt(path, "an older file");
        ::chmod(path.c_str(), 0640);
    };
    const auto directory = [](const std::string& path) {
        std::filesystem::create_directory(path);
        WriteAt(path + "/inside", "kept");
    };
    const auto danglingLink = [](const std::string& path) {
        std::filesystem::create_symlink(path + ".missing", path);
    };
    const auto nothing = [](const std::string&) {};
    const std::vector<refused_case_t> cases = {
        {"the policy refuses an older file's path", new_file_mode_t::kReplace, oldFile, true, 0,
         "Access to ["},
        {"the policy refuses a free path", new_file_mode_t::kCreateNew, nothing, true, 0, "Access to ["},
        {"a directory stands there", new_file_mode_t::kReplace, directory, false, 0, std::strerror(EISDIR)},
        {"the file may not be written", new_file_mode_t::kReplace, oldFile, false, EACCES,
         std::strerror(EACCES)},
        {"a new file only: a file stands there", new_file_mode_t::kCreateNew, oldFile, false, 0,
         std::strerror(EEXIST)},
        {"a new file only: a directory stands there", new_file_mode_t::kCreateNew, directory, false, 0,
         std::strerror(EEXIST)},
        {"a new file only: a dangling link stands there", new_file_mode_t::kCreateNew, danglingLink, false, 0,
         std::strerror(EEXIST)},
    };
    for (const refused_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_new_file");
        const std::string path = dir / "image";
        c.place(path);
        const auto before = PathState(path);
        const auto beforeFolder = PathState(dir.Path().string());
        std::unique_ptr<CScopedRefusal> refusal;
        if (c.refusedByPolicy) refusal = std::make_unique<CScopedRefusal>(std::set<std::string>{path});
        const std::string failure = FailureUnder(
            [&](CFaultSysCalls& calls) {
                if (c.openError != 0) calls.openSteps.push_back(step_t::Fail(c.openError));
            },
            [&] { new_file_t file(path, 4096, c.mode); });
        refusal.reset();
        EXPECT_TRUE(Contains(failure, c.reason)) << failure;
        EXPECT_TRUE(Contains(failure, path)) << failure;
        if (!c.refusedByPolicy) {
            EXPECT_TRUE(Contains(failure, "POSIX: Failed to create or open file [" + path + "].")) << failure;
        }
        EXPECT_EQ(PathState(path), before);
        EXPECT_EQ(PathState(dir.Path().string()), beforeFolder);
    }
}

struct taken_back_case_t {
    std::string name;
    std::function<void(CFaultSysCalls& calls)> disturb;
    // What the creation does with its file; its failure, if any, is the creation's.
    std::function<void(new_file_t& file)> create;
    std::string failure;  // kNoFailure: the creation completes
    // An older file is not emptied at all: the failure came before, and the file stays as it was.
    bool olderFileStays = false;
};

TEST(NewFile, AFileTheCreationDidNotKeepIsTakenBack) {
    const auto none = [](CFaultSysCalls&) {};
    const auto write = [](new_file_t& file) { file.File()->Write(5, "image"); };
    const std::vector<taken_back_case_t> cases = {
        {"a later step fails", none,
         [&](new_file_t& file) {
             write(file);
             throw exc::runtime_exc_t("the structures could not be written");
         },
         "the structures could not be written"},
        {"a write finds no room",
         [](CFaultSysCalls& calls) { calls.writeSteps.push_back(step_t::Fail(ENOSPC)); }, write,
         std::strerror(ENOSPC)},
        // Over an older file, the emptying is refused first.
        {"the length cannot be given",
         [](CFaultSysCalls& calls) { calls.ftruncateSteps.assign(8, step_t::Fail(EFBIG)); },
         [](new_file_t& file) { file.GiveLength(1 << 20); }, std::strerror(EFBIG), true},
        {"the close fails",
         [](CFaultSysCalls& calls) {
             calls.closeSteps.push_back(step_t::Fail(EIO));
             calls.failedCloseReleases = true;
         },
         [&](new_file_t& file) {
             write(file);
             file.Close();
             file.Keep();
         },
         "POSIX: Failed to close file. File: ["},
        {"the position cannot be placed after the open",
         [](CFaultSysCalls& calls) { calls.lseekSteps.push_back(step_t::Fail(EIO)); }, write,
         std::strerror(EIO)},
    };
    for (const bool olderFile : {false, true}) {
        for (const taken_back_case_t& c : cases) {
            SCOPED_TRACE(c.name + (olderFile ? ", over an older file" : ", on a free path"));
            testsupport::TempDir dir("zu_new_file");
            const std::string path = dir / "image";
            // An older file, once emptied, is the creation's as much as a new one.
            if (olderFile) dir.WriteFile("image", "an older file");
            const auto before = PathState(path);
            const std::string failure = FailureUnder(c.disturb, [&] {
                new_file_t file(path, 0);
                c.create(file);
            });
            EXPECT_TRUE(Contains(failure, c.failure)) << failure;
            EXPECT_EQ(PathState(path), olderFile && c.olderFileStays ? before : testsupport::path_state_t{});
        }
    }
}

TEST(NewFile, AKeptFileStaysWithItsLengthAndBytes) {
    testsupport::TempDir dir("zu_new_file");
    const std::string path = dir.WriteFile("image", std::string(10000, 'o'));
    {
        new_file_t file(path, 0);
        file.File()->Write(5, "image");
        file.GiveLength(4096);
        file.Close();
        file.Keep();
    }
    EXPECT_EQ(testsupport::ReadFile(path), "image" + std::string(4091, '\0'));

    posix::WriteNewFile(path, "text");
    EXPECT_EQ(testsupport::ReadFile(path), "text");
    CFaultSysCalls calls;
    calls.writeSteps.push_back(step_t::Fail(ENOSPC));
    const posix::CScopedSysCalls installed(calls);
    EXPECT_TRUE(
        Contains(FailureOf([&] { posix::WriteNewFile(path, "longer text"); }), std::strerror(ENOSPC)));
    EXPECT_EQ(PathState(path), testsupport::path_state_t{});
}

struct same_file_case_t {
    std::string name;
    // Done at the path while the creation holds its file.
    std::function<void(const std::string& path, const testsupport::TempDir& dir)> meanwhile;
    std::function<void(CFaultSysCalls& calls)> disturb;
    std::string logged;  // a line the take-back writes when nothing of the creation stays
    // How the line naming the file left at the path ends; empty when the creation leaves nothing.
    std::string left;
    bool leftEmpty = false;  // what was left is emptied
};

// Taken back when the guard goes, the leftover is only logged (the creation's own failure is what
// propagates); taken back by CompleteCreation, the failure names it too.
TEST(NewFile, OnlyTheFileItsOwnOpenMadeIsTakenBack) {
    const auto none = [](CFaultSysCalls&) {};
    const auto nothing = [](const std::string&, const testsupport::TempDir&) {};
    const std::vector<same_file_case_t> cases = {
        {"another file was renamed over the path",
         [](const std::string& path, const testsupport::TempDir& dir) {
             std::filesystem::rename(dir.WriteFile("other", "another file"), path);
         },
         none, "names another file than the one its failed creation made", ""},
        {"a link to the new file replaced it",
         [](const std::string& path, const testsupport::TempDir& dir) {
             std::filesystem::rename(path, dir / "moved");
             std::filesystem::create_symlink(dir / "moved", path);
         },
         none, "names another file than the one its failed creation made", ""},
        {"the path was removed",
         [](const std::string& path, const testsupport::TempDir&) { std::filesystem::remove(path); }, none,
         "", ""},
        {"the removal fails", nothing,
         [](CFaultSysCalls& calls) { calls.unlinkSteps.push_back(step_t::Fail(EACCES)); }, "",
         "could not be removed (Permission denied); it is left there, empty.", true},
        {"neither the removal nor the emptying works", nothing,
         [](CFaultSysCalls& calls) {
             calls.unlinkSteps.push_back(step_t::Fail(EACCES));
             calls.ftruncateSteps.push_back(step_t::Fail(EIO));
         },
         "",
         "could not be removed (Permission denied); it is left there as the creation stopped (it could not "
         "be emptied: Input/output error).",
         false},
        {"the new file cannot be identified", nothing,
         [](CFaultSysCalls& calls) { calls.fstatSteps.push_back(step_t::Fail(EIO)); }, "",
         "could not be told from another file; it is left there, empty.", true},
    };
    for (const bool completed : {false, true}) {
        for (const same_file_case_t& c : cases) {
            SCOPED_TRACE(c.name + (completed ? ", through CompleteCreation" : ", when the guard goes"));
            testsupport::TempDir dir("zu_new_file");
            const std::string path = dir / "image";
            logging::log_capture_t capture;
            testsupport::path_state_t expected;
            const auto create = [&](new_file_t& file) {
                file.File()->Write(5, "image");
                c.meanwhile(path, dir);
                expected = PathState(path);
                if (c.leftEmpty) expected.content.clear();
                throw exc::runtime_exc_t("the creation failed");
            };
            const std::string failure = FailureUnder(c.disturb, [&] {
                new_file_t file(path, 0);
                if (completed)
                    posix::CompleteCreation({&file}, [&] { create(file); });
                else
                    create(file);
            });
            const std::string leftLine = "The partly created file [" + path + "] " + c.left;
            EXPECT_EQ(failure, completed && !c.left.empty() ? "the creation failed\n" + leftLine
                                                            : "the creation failed");
            EXPECT_EQ(PathState(path), expected);
            // What the failure names is not logged as well.
            const std::string logged = c.left.empty() ? c.logged : completed ? "" : leftLine;
            if (!logged.empty()) {
                EXPECT_TRUE(Contains(capture.GetText(), logged)) << capture.GetText();
            }
        }
    }
}

struct not_made_case_t {
    std::string name;
    // Makes what stands at the path; false when this process may not (a device node, unprivileged).
    std::function<bool(const std::string& path, const testsupport::TempDir& dir)> place;
    std::string failure;       // what the failure holds
    std::string logged;        // a line the take-back writes, if any
    bool olderBehind = false;  // dir/target is the older file, unchanged (else nothing stands there)
};

// A FIFO, a device or a socket at the path is no file to make: the open refuses it and leaves it
// where it stood (a creation would write into it without making anything). Nothing is written through
// a link at the path either, wherever it leads: the creation refuses, naming the path, and the link
// and what it leads to stay as they were.
TEST(NewFile, WhatTheOpenNeitherMadeNorEmptiedAtThePathStays) {
    const std::vector<not_made_case_t> cases = {
        {"a FIFO stands there",
         [](const std::string& path, const testsupport::TempDir&) {
             return ::mkfifo(path.c_str(), 0640) == 0;
         },
         "a FIFO stands at [", ""},
        {"a device node stands there",
         [](const std::string& path, const testsupport::TempDir&) {
             return ::mknod(path.c_str(), S_IFCHR | 0640, makedev(1, 3)) == 0;  // the null device
         },
         "a character device stands at [", ""},
        // No open reaches a socket (ENXIO): the refusal still says what stands there.
        {"a socket stands there",
         [](const std::string& path, const testsupport::TempDir&) {
             return testsupport::MakeNode(testsupport::node_kind_t::socket, path).empty();
         },
         "a socket stands at [", ""},
        {"a link to an older file stands there",
         [](const std::string& path, const testsupport::TempDir& dir) {
             std::filesystem::create_symlink(dir.WriteFile("target", "an older file"), path);
             return true;
         },
         "A symbolic link stands at [", "", true},
        // Nor where it leads nowhere: no file is made behind it.
        {"a link to nothing stands there",
         [](const std::string& path, const testsupport::TempDir& dir) {
             std::filesystem::create_symlink(dir / "target", path);
             return true;
         },
         "A symbolic link stands at [", ""},
    };
    for (const not_made_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_new_file");
        const std::string path = dir / "image";
        if (!c.place(path, dir)) {
            std::printf("skipped: %s (%s)\n", c.name.c_str(), std::strerror(errno));
            continue;
        }
        const auto before = PathState(path);
        logging::log_capture_t capture;
        CFaultSysCalls calls;
        std::string failure;
        {
            const posix::CScopedSysCalls installed(calls);
            failure = FailureOf([&] {
                new_file_t file(path, 0);
                file.File()->Write(5, "image");
                throw exc::runtime_exc_t("the creation failed");
            });
        }
        EXPECT_TRUE(Contains(failure, c.failure)) << failure;
        // What stands there is looked at, never opened: some devices act on an open, refused or not.
        for (const int flags : calls.openFlags) {
            EXPECT_NE(flags & O_EXCL, 0) << "an open of what stands at the path";
        }
        EXPECT_EQ(PathState(path), before);
        if (!c.logged.empty()) {
            EXPECT_TRUE(Contains(capture.GetText(), c.logged)) << capture.GetText();
        }
        if (c.olderBehind) {
            EXPECT_EQ(testsupport::ReadFile(dir / "target"), "an older file");
        } else {
            EXPECT_EQ(PathState(dir / "target"), testsupport::path_state_t{});
        }
    }
}

}  // namespace

namespace {

struct other_name_case_t {
    std::string name;
    bool olderFile;  // an older file with another name stands at the path (else the other name is
                     // given to the new file while the creation holds it)
    std::function<void(CFaultSysCalls& calls)> disturb;
    bool closeFirst;  // the creation closes its file (the close fails) before it is taken back
};

// Where the file of a failed creation has another name (a hard link), removing the creation's own
// name leaves the file under the other: it must not look finished there either. It is emptied, and
// the failure says so, and that an older file's data went with the creation.
TEST(NewFile, AFileWithAnotherNameIsLeftEmptyUnderIt) {
    const auto none = [](CFaultSysCalls&) {};
    const std::vector<other_name_case_t> cases = {
        {"an older file with another name, no room", true,
         [](CFaultSysCalls& calls) { calls.writeSteps.assign(2, step_t::Fail(ENOSPC)); }, false},
        {"an older file with another name, the close fails", true,
         [](CFaultSysCalls& calls) {
             calls.closeSteps.push_back(step_t::Fail(EIO));
             calls.failedCloseReleases = true;
         },
         true},
        {"the new file given another name meanwhile", false, none, false},
    };
    for (const other_name_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_new_file");
        const std::string path = dir / "image";
        const std::string other = dir / "keep";
        if (c.olderFile) {
            WriteAt(path, std::string(38, 'k'));
            ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
            std::filesystem::create_hard_link(path, other);
        }
        const std::string failure = FailureUnder(c.disturb, [&] {
            new_file_t file(path, 0);
            posix::CompleteCreation({&file}, [&] {
                file.File()->Write(5, "image");
                if (!c.olderFile) std::filesystem::create_hard_link(path, other);
                if (c.closeFirst) file.Close();
                throw exc::runtime_exc_t("the creation failed");
            });
        });
        EXPECT_TRUE(Contains(failure, posixtest::LeftEmptyUnderOtherNamesLine(path))) << failure;
        EXPECT_EQ(Contains(failure, posixtest::OlderFileEmptiedLine(path, "creation")), c.olderFile)
            << failure;
        EXPECT_EQ(PathState(path), testsupport::path_state_t{});
        const testsupport::path_state_t left = PathState(other);
        EXPECT_EQ(left.kind, testsupport::path_state_t::kind_t::file);
        EXPECT_EQ(left.content, "");
        if (c.olderFile) {
            EXPECT_EQ(left.mode, 0604u);
        }
    }
}

// The real calls, with another user's move right after the creation's first look at its path.
class CAfterTheLook : public posix::CRealSysCalls {
public:
    std::string path;
    std::function<void()> move;

    int lstat(const char* at, struct stat* st) override {
        const int rc = posix::CRealSysCalls::lstat(at, st);
        const int error = errno;
        if (move && path == at) std::exchange(move, nullptr)();
        errno = error;
        return rc;
    }
};

struct after_look_case_t {
    std::string name;
    std::function<void(const std::string& path, const testsupport::TempDir& dir)> move;
    std::string failure;  // kNoFailure: the creation completes, over the file that took the path
};

// What the open finds is confirmed to be what was looked at: an entry that takes the path between
// the two is looked at in its turn, never written through when it is a link.
TEST(NewFile, AnEntryThatTakesThePathBetweenTheLookAndTheOpenIsLookedAtAgain) {
    const std::vector<after_look_case_t> cases = {
        {"a link to a third file",
         [](const std::string& path, const testsupport::TempDir& dir) {
             std::filesystem::create_symlink(dir / "third", dir / "link");
             std::filesystem::rename(dir / "link", path);
         },
         "A symbolic link stands at ["},
        {"another user's file",
         [](const std::string& path, const testsupport::TempDir& dir) {
             std::filesystem::rename(dir.WriteFile("newcomer", "another user's file"), path);
         },
         testsupport::kNoFailure},
    };
    for (const after_look_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_new_file");
        const std::string path = dir.WriteFile("image", "an older file");
        const std::string third = dir.WriteFile("third", "the third file");
        CAfterTheLook seam;
        seam.path = path;
        seam.move = [&] { c.move(path, dir); };
        std::string failure;
        {
            const posix::CScopedSysCalls installed(seam);
            failure = FailureOf([&] { posix::WriteNewFile(path, "the report"); });
        }
        EXPECT_TRUE(Contains(failure, c.failure)) << failure;
        EXPECT_EQ(testsupport::ReadFile(third), "the third file");
        if (c.failure == testsupport::kNoFailure) {
            EXPECT_EQ(PathState(path).content, "the report");
        } else {
            EXPECT_EQ(PathState(path).kind, testsupport::path_state_t::kind_t::link);
        }
    }
}

}  // namespace
