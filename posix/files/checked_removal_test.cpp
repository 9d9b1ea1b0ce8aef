// Removal of what was checked only: an entry another user renames over the path while a take-back or
// the removal of an older entry runs (a seam between its steps) is never removed unchecked; it stays
// at the path, or, where the path was taken again meanwhile, under the private name the failure gives.

#include "posix/files/checked_removal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "posix/files/new_file.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/take_back_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/path_state.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::path_state_t;
using testsupport::PathState;

constexpr char kPrivatePrefix[] = ".zu-removal-";

void WriteAt(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The real calls, with the other user's moves just before and just after the first rename (the move
// aside), and removals under the private name that fail when told.
class CRenameSeam : public posix::CRealSysCalls {
public:
    std::function<void()> before;
    std::function<void()> after;
    int privateUnlinkError = 0;
    int renameError = 0;  // every rename fails so (EINVAL: the file system cannot refuse to replace)

    int renameNoReplace(const char* from, const char* to) override {
        if (renameError != 0) {
            errno = renameError;
            return -1;
        }
        const bool first = ++renames == 1;
        if (first && before) before();
        const int rc = posix::CRealSysCalls::renameNoReplace(from, to);
        const int error = errno;
        if (first && after) after();
        errno = error;
        return rc;
    }
    int unlink(const char* path) override {
        if (privateUnlinkError != 0 && std::strstr(path, kPrivatePrefix) != nullptr) {
            errno = privateUnlinkError;
            return -1;
        }
        return posix::CRealSysCalls::unlink(path);
    }

    int renames = 0;  // the renames asked for
};

// The entries of a folder but one, by name, with what each holds.
std::vector<std::pair<std::string, path_state_t>> Others(const std::string& folder, const std::string& but) {
    std::vector<std::pair<std::string, path_state_t>> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().string() == but) continue;
        others.emplace_back(entry.path().string(), PathState(entry.path().string()));
    }
    return others;
}

struct seam_case_t {
    std::string name;
    // What the other user does; path is the creation's, dir the test's folder.
    std::function<void(CRenameSeam& seam, const std::string& path, const testsupport::TempDir& dir)> disturb;
    std::string atPath;       // what the path holds afterwards ("": nothing)
    std::string asideHolds;   // what the one entry left under a private name holds (none when empty)
    std::string line;         // a part of the take-back's line, which names the path ("": no line)
    bool hardLinked = false;  // the creation's file has another name, dir/keep
};

TEST(CheckedRemoval, ATakeBackRemovesOnlyTheFileItChecked) {
    const auto renameOver = [](const std::string& path, const testsupport::TempDir& dir) {
        std::filesystem::rename(dir.WriteFile("other", "another file"), path);
    };
    const std::vector<seam_case_t> cases = {
        {"another file is renamed over the path just before the creation's file is moved aside",
         [&](CRenameSeam& seam, const std::string& path, const testsupport::TempDir& dir) {
             seam.before = [&, path] { renameOver(path, dir); };
         },
         "another file", "", ""},
        {"a newcomer takes the path once the creation's file is moved aside",
         [](CRenameSeam& seam, const std::string& path, const testsupport::TempDir&) {
             seam.after = [path] { WriteAt(path, "a newcomer"); };
         },
         "a newcomer", "", ""},
        {"another file is renamed over the path, and a newcomer takes it once that one is moved aside",
         [&](CRenameSeam& seam, const std::string& path, const testsupport::TempDir& dir) {
             seam.before = [&, path] { renameOver(path, dir); };
             seam.after = [path] { WriteAt(path, "a newcomer"); };
         },
         "a newcomer", "another file", "another entry took the path while it was looked at."},
        {"the creation's file has another name, and a newcomer takes the path once it is moved aside",
         [](CRenameSeam& seam, const std::string& path, const testsupport::TempDir&) {
             seam.after = [path] { WriteAt(path, "a newcomer"); };
         },
         "a newcomer", "", "other name(s): it is left there, empty.", true},
        // What remains there: the file is looked at and removed by name.
        {"the file system cannot move an entry aside without replacing what is there",
         [](CRenameSeam& seam, const std::string&, const testsupport::TempDir&) {
             seam.renameError = EINVAL;
         },
         "", "", ""},
        {"the creation's file cannot be removed, and a newcomer takes the path meanwhile",
         [](CRenameSeam& seam, const std::string& path, const testsupport::TempDir&) {
             seam.privateUnlinkError = EACCES;
             seam.after = [path] { WriteAt(path, "a newcomer"); };
         },
         "a newcomer", "",
         std::string("could not be removed (") + std::strerror(EACCES) +
             ") nor put back at [<path>], which another entry took meanwhile; it is left there, empty."},
    };
    for (const seam_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_checked_removal");
        std::filesystem::create_directory(dir / "shared");
        const std::string path = dir / "shared/image";
        posix::new_file_t file(path, 0);
        file.File()->Write(5, "image");
        if (c.hardLinked) std::filesystem::create_hard_link(path, dir / "keep");
        CRenameSeam seam;
        c.disturb(seam, path, dir);
        std::string left;
        {
            const posix::CScopedSysCalls installed(seam);
            left = file.TakeBack();
        }
        const auto aside = Others(dir / "shared", path);
        if (c.line.empty()) {
            EXPECT_EQ(left, "");
        } else {
            std::string line = c.line;
            const auto at = line.find("<path>");
            if (at != std::string::npos) line.replace(at, 6, path);
            EXPECT_NE(left.find(line), std::string::npos) << left;
        }
        if (c.asideHolds.empty() && c.line.find("could not be removed") == std::string::npos) {
            EXPECT_TRUE(aside.empty()) << aside.front().first;
        } else {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_NE(aside[0].first.find(kPrivatePrefix), std::string::npos);
            // The line names the private name, where it stands now.
            EXPECT_NE(left.find("[" + aside[0].first + "]"), std::string::npos) << left;
            EXPECT_EQ(aside[0].second.content, c.asideHolds);
        }
        EXPECT_EQ(PathState(path).content, c.atPath);
        if (c.hardLinked) {
            EXPECT_EQ(testsupport::ReadFile(dir / "keep"), "");
        }
    }
}

struct older_case_t {
    std::string name;
    std::function<void(CRenameSeam& seam, const std::string& path, const testsupport::TempDir& dir)> disturb;
    std::string refusal;             // a part of the refusal ("": the older entry is removed)
    path_state_t::kind_t atPath;     // what kind of entry the path holds afterwards
    path_state_t::kind_t asideKind;  // what is left under a private name (none: nothing)
    bool neverMoved = false;         // what stands there is refused where it stands
};

// What the removal of an older entry checks is what it moved aside: a directory or a FIFO renamed
// over the path meanwhile is refused and put back, or left under a private name the refusal gives.
TEST(CheckedRemoval, TheRemovalOfAnOlderEntryChecksWhatItMoved) {
    using kind_t = path_state_t::kind_t;
    const std::vector<older_case_t> cases = {
        {"the older file is removed", [](CRenameSeam&, const std::string&, const testsupport::TempDir&) {},
         "", kind_t::none, kind_t::none},
        // Not moved even for a moment: a node of the system's stays where every user finds it.
        {"a FIFO stands at the path",
         [](CRenameSeam&, const std::string& path, const testsupport::TempDir&) {
             std::filesystem::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         "a FIFO stands at [", kind_t::other, kind_t::none, true},
        {"a FIFO is renamed over the path just before the older file is moved aside",
         [](CRenameSeam& seam, const std::string& path, const testsupport::TempDir& dir) {
             seam.before = [path, fifo = dir / "fifo"] {
                 ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                 std::filesystem::rename(fifo, path);
             };
         },
         "a FIFO stands at [", kind_t::other, kind_t::none},
        {"a directory is renamed over the path, and a newcomer takes it once that one is moved aside",
         [](CRenameSeam& seam, const std::string& path, const testsupport::TempDir& dir) {
             seam.before = [path, folder = dir / "folder"] {
                 // A directory cannot replace a file by a rename: the two are exchanged.
                 std::filesystem::create_directory(folder);
                 ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE), 0);
             };
             seam.after = [path] { WriteAt(path, "a newcomer"); };
         },
         std::strerror(EISDIR), kind_t::file, kind_t::directory},
    };
    for (const older_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_checked_removal");
        const std::string path = dir.WriteFile("shared/older", "an older file");
        CRenameSeam seam;
        c.disturb(seam, path, dir);
        std::string failure;
        posix::removed_entry_t removed;
        {
            const posix::CScopedSysCalls installed(seam);
            failure = testsupport::FailureOf([&] { removed = posix::RemoveOlderEntry(path); });
        }
        const auto aside = Others(dir / "shared", path);
        if (c.refusal.empty()) {
            EXPECT_EQ(failure, testsupport::kNoFailure);
            EXPECT_TRUE(removed.removed);
        } else {
            EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
            EXPECT_NE(failure.find("Failed to remove the file [" + path + "]."), std::string::npos)
                << failure;
            EXPECT_FALSE(removed.removed);
        }
        EXPECT_EQ(PathState(path).kind, c.atPath);
        if (c.neverMoved) {
            EXPECT_EQ(seam.renames, 0);
        }
        if (c.asideKind == kind_t::none) {
            EXPECT_TRUE(aside.empty());
        } else {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(aside[0].second.kind, c.asideKind);
            EXPECT_NE(failure.find("It stands at [" + aside[0].first + "] now"), std::string::npos)
                << failure;
        }
    }
}

}  // namespace
