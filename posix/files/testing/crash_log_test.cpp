// The crash recorder and its replay (crash_log.h), on runs of the file layer whose every cut is
// known.

#include "posix/files/testing/crash_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <unistd.h>

#include <set>
#include <string>

#include "posix/files/posix_file.h"
#include "posix/files/sys_calls.h"
#include "tests/support/temp_dir.h"

namespace posixtest {
namespace {

file_bytes_t Filled(size_t size, uint8_t value) {
    return file_bytes_t(size, value);
}

file_bytes_t Concat(std::initializer_list<file_bytes_t> parts) {
    file_bytes_t all;
    for (const file_bytes_t& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A run through the file objects the disk images use: a creation, two writes, a flush, a write over
// the first page's neighbour and one past the end, a growth by ftruncate, each step marked.
struct run_t {
    testsupport::TempDir dir{"crashlog"};
    CCrashRecorder recorder{dir.Path()};

    run_t() {
        posix::CScopedSysCalls scoped(recorder);
        const auto file = posix::posix_file_t::CreateFile(dir / "a.img", 0);
        recorder.Mark("created");
        file->WriteAt(Filled(8192, 'A').data(), 8192, 0);
        file->Flush();
        recorder.Mark("flushed");
        file->WriteAt(Filled(4096, 'B').data(), 4096, 4096);
        file->WriteAt(Filled(100, 'C').data(), 100, 12288);
        file->SetSize(20000);
        recorder.Mark("end");
    }
};

TEST(CrashLogTest, KillKeepsEveryChangeOfThePrefix) {
    run_t run;
    const CCrashReplay replay(run.recorder);
    EXPECT_TRUE(replay.Kill(0).empty());
    const size_t created = run.recorder.CutsAfter("created").at(0);
    const size_t flushed = run.recorder.CutsAfter("flushed").at(0);
    const size_t end = run.recorder.CutsAfter("end").at(0);
    EXPECT_EQ(end, replay.Size());
    struct case_t {
        size_t cut;
        file_bytes_t expected;
    };
    const file_bytes_t last = [] {
        file_bytes_t bytes =
            Concat({Filled(4096, 'A'), Filled(4096, 'B'), Filled(4096, 0), Filled(100, 'C')});
        bytes.resize(20000, 0);
        return bytes;
    }();
    for (const case_t& c : std::vector<case_t>{
             {created, {}},
             {flushed, Filled(8192, 'A')},
             {flushed + 1, Concat({Filled(4096, 'A'), Filled(4096, 'B')})},
             {flushed + 2, Concat({Filled(4096, 'A'), Filled(4096, 'B'), Filled(4096, 0), Filled(100, 'C')})},
             {end, last},
         }) {
        const crash_files_t files = replay.Kill(c.cut);
        ASSERT_EQ(files.size(), 1u) << c.cut;
        EXPECT_EQ(files.begin()->first, "a.img");
        EXPECT_EQ(files.begin()->second, c.expected) << "cut " << c.cut;
    }
    // The kill at the end is the file the run left.
    const std::string onDisk = testsupport::ReadFile(run.dir / "a.img");
    EXPECT_EQ(file_bytes_t(onDisk.begin(), onDisk.end()), replay.Kill(end).at("a.img"));
}

TEST(CrashLogTest, PowerLossKeepsTheSyncedBytesAndEachLaterPageWholeOrNot) {
    run_t run;
    const CCrashReplay replay(run.recorder);
    const size_t end = replay.Size();
    std::set<file_bytes_t> seen;
    std::set<size_t> lengths;
    for (uint64_t seed = 0; seed < 64; ++seed) {
        const file_bytes_t bytes = replay.PowerLoss(end, seed).at("a.img");
        EXPECT_EQ(bytes, replay.PowerLoss(end, seed).at("a.img")) << "the same seed, the same file";
        lengths.insert(bytes.size());
        ASSERT_TRUE(bytes.size() == 8192 || bytes.size() == 20000) << bytes.size();
        // The page synced and not written since is always there.
        EXPECT_EQ(file_bytes_t(bytes.begin(), bytes.begin() + 4096), Filled(4096, 'A'));
        // Each page written after the sync holds all its new bytes or all its old ones.
        const file_bytes_t page1(bytes.begin() + 4096, bytes.begin() + 8192);
        EXPECT_TRUE(page1 == Filled(4096, 'A') || page1 == Filled(4096, 'B'));
        if (bytes.size() == 20000) {
            const file_bytes_t page3(bytes.begin() + 12288, bytes.begin() + 12388);
            EXPECT_TRUE(page3 == Filled(100, 'C') || page3 == Filled(100, 0));
            EXPECT_EQ(file_bytes_t(bytes.begin() + 12388, bytes.end()), Filled(20000 - 12388, 0));
        }
        seen.insert(bytes);
    }
    EXPECT_EQ(lengths.size(), 2u);
    EXPECT_GE(seen.size(), 4u) << "the pages are chosen independently";
    // Up to the sync nothing is lost: a cut right after it is the kill's file.
    const size_t flushed = run.recorder.CutsAfter("flushed").at(0);
    for (uint64_t seed = 0; seed < 8; ++seed)
        EXPECT_EQ(replay.PowerLoss(flushed, seed), replay.Kill(flushed));
    // A file never synced survives as its creation left it, or with any of its later pages.
    const size_t created = run.recorder.CutsAfter("created").at(0);
    EXPECT_EQ(replay.PowerLoss(created, 1).at("a.img"), file_bytes_t());
    for (uint64_t seed = 0; seed < 16; ++seed) {
        const file_bytes_t early = replay.PowerLoss(created + 1, seed).at("a.img");
        EXPECT_TRUE(early.empty() || early.size() == 8192) << early.size();
    }
}

TEST(CrashLogTest, RecordsOnlyRegularFilesBelowTheFolderFromTheBytesTheyHeld) {
    testsupport::TempDir outside("crashout");
    testsupport::TempDir dir("crashlog");
    dir.WriteFile("old.img", "previous");
    dir.WriteFile("kept.img", "kept bytes");
    dir.WriteFile("gone.img", "to remove");
    std::filesystem::create_directories(dir.Path() / "sub");
    CCrashRecorder recorder(dir.Path());
    {
        posix::CScopedSysCalls scoped(recorder);
        // Opened with O_TRUNC: the record starts from what it held, then cuts it.
        const auto old = posix::posix_file_t::CreateFile(dir / "old.img", 0, true);
        old->WriteAt("new", 3, 0);
        // A relative path through openat, in a folder below.
        const int sub = posix::SysCalls().open((dir / "sub").c_str(), O_RDONLY | O_DIRECTORY, 0);
        ASSERT_GE(sub, 0);
        const int fd = posix::SysCalls().openat(sub, "b.img", O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(posix::SysCalls().write(fd, "xy", 2), 2);
        ASSERT_EQ(posix::SysCalls().write(fd, "z", 1), 1);
        // A clone would change bytes unseen: refused, so the caller copies.
        const int kept = posix::SysCalls().open((dir / "kept.img").c_str(), O_RDWR, 0);
        ASSERT_GE(kept, 0);
        errno = 0;
        EXPECT_EQ(posix::SysCalls().ioctl(kept, FICLONE, reinterpret_cast<void*>(static_cast<intptr_t>(fd))),
                  -1);
        EXPECT_EQ(errno, EOPNOTSUPP);
        EXPECT_EQ(posix::SysCalls().close(kept), 0);
        EXPECT_EQ(posix::SysCalls().close(fd), 0);
        EXPECT_EQ(posix::SysCalls().close(sub), 0);
        // Outside the folder: made for real, not recorded.
        const auto other = posix::posix_file_t::CreateFile(outside / "x.img", 0);
        other->WriteAt("x", 1, 0);
        EXPECT_EQ(posix::SysCalls().unlink((dir / "gone.img").c_str()), 0);
    }
    EXPECT_EQ(recorder.Refused(), 1u);
    const CCrashReplay replay(recorder);
    const crash_files_t before = replay.Kill(0);
    EXPECT_EQ(before.at("old.img"), file_bytes_t({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(before.count("sub/b.img"), 0u);
    const crash_files_t after = replay.Kill(replay.Size());
    EXPECT_EQ(after.at("old.img"), file_bytes_t({'n', 'e', 'w'}));
    EXPECT_EQ(after.at("sub/b.img"), file_bytes_t({'x', 'y', 'z'}));
    EXPECT_EQ(after.at("kept.img").size(), 10u);
    EXPECT_EQ(after.count("gone.img"), 0u);
    EXPECT_EQ(before.at("gone.img"), file_bytes_t({'t', 'o', ' ', 'r', 'e', 'm', 'o', 'v', 'e'}));
    for (const std::filesystem::path& file : recorder.Files())
        EXPECT_NE(*file.begin(), "..") << file;

    // Written back into a folder of its own, the replay is the folder the run left.
    testsupport::TempDir copy("crashcopy");
    CCrashReplay::WriteTo(copy.Path(), after);
    EXPECT_EQ(testsupport::ReadFile(copy / "sub/b.img"), "xyz");
    EXPECT_EQ(testsupport::ReadFile(copy / "old.img"), testsupport::ReadFile(dir / "old.img"));
}

}  // namespace
}  // namespace posixtest
