/*
 * Checks the lock readers on three kinds of input: a made-up lock table handed straight to
 * ReadFileLockOwners, a made-up table found through a replaced /proc root, and real locks held by
 * child processes, one of them compared with what lslocks reports. The fixture gives each of these
 * tests a fresh file, and its stat supplies the device and inode that a lock line must carry to
 * count. The last test needs no locks at all: it passes its own readers to the text functions.
 */
#include "os/proc/file_lock_owners.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "core/text/strings.h"
#include "os/proc/file_lockers_text.h"
#include "os/proc/proc_root.h"
#include "os/proc/testing/proc_test_support.h"
#include "posix/files/link_paths.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using proctest::Pids;
using proctest::UnusedPid;

using posix::proc::GetFileLockOwners;
using posix::proc::process_info_ptr_t;

// The "MAJ:MIN:INODE" field of /proc/locks for a file.
std::string LocksField(const struct stat& st) {
    // Device numbers are hexadecimal with at least two digits and the inode is decimal, which is
    // how ParseHolder reads them back: major 254, minor 0 and inode 5678 give "fe:00:5678".
    char field[64];
    std::snprintf(field, sizeof(field), "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    return field;
}

class FileLockOwnersTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = m_dir.WriteFile("locked", "data");
        // A fatal failure in SetUp keeps the test body from running, so no test compares against a
        // zeroed stat.
        ASSERT_EQ(::stat(m_path.c_str(), &m_stat), 0);
    }

    testsupport::TempDir m_dir{"zu_locks"};
    std::string m_path;
    struct stat m_stat {};
};

// Three of the fourteen lines yield an owner: the first POSIX line, the FLOCK line of GONE, and
// the last line, which has tabs for blanks and is a different lock because its text after the
// ordinal differs. The two repeats of the first line are dropped even though one has another
// ordinal.
TEST_F(FileLockOwnersTest, FixtureLines) {
    // SELF is this process, GONE a process id nobody has, FILE the file's "MAJ:MIN:INODE".
    const std::vector<std::string> lines = {
        "1: POSIX  ADVISORY  WRITE SELF FILE 0 EOF",
        "1: POSIX  ADVISORY  WRITE SELF FILE 0 EOF",  // the same lock read twice
        "2: POSIX  ADVISORY  WRITE SELF FILE 0 EOF",  // and again, after a lock before it came
        "2: OFDLCK ADVISORY  WRITE -1 FILE 0 EOF",
        "3: FLOCK  ADVISORY  WRITE GONE FILE 0 EOF",
        "3: -> FLOCK  ADVISORY  WRITE SELF FILE 0 EOF",  // a waiter, not a holder
        "4: LEASE  ACTIVE    READ SELF FILE 0 EOF",
        "5: FLOCK  ADVISORY  WRITE SELF 00:00:1 0 EOF",
        "6: FLOCK  ADVISORY  WRITE xSELF FILE 0 EOF",
        "7: FLOCK  ADVISORY  WRITE SELF zz:00:1 0 EOF",
        "8: FLOCK  ADVISORY  WRITE SELF FILE:9 0 EOF",
        "garbage",
        "",
        "9:\tPOSIX\tADVISORY\tREAD\tSELF\tFILE\t0\t99",
    };
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    // The placeholder is replaced inside "xSELF" too, which leaves a pid field such as "x1234";
    // std::stoi throws on it and the reader skips the line.
    text = ReplaceAll(text, "SELF", std::to_string(::getpid()));
    text = ReplaceAll(text, "GONE", std::to_string(UnusedPid()));
    text = ReplaceAll(text, "FILE", LocksField(m_stat));
    std::istringstream locks(text);
    const auto owners = posix::proc::ReadFileLockOwners(locks, m_stat.st_dev, m_stat.st_ino);
    EXPECT_EQ(Pids(owners), (std::vector<int>{::getpid(), UnusedPid(), ::getpid()}));
    ASSERT_EQ(owners.size(), 3u);
    // The root is not replaced here, so this process is looked up in the real /proc and gets a
    // full record, while the unused pid has no directory there and keeps empty fields.
    EXPECT_EQ(owners[0]->executable, posix::ReadLink("/proc/self/exe"));
    EXPECT_FALSE(owners[0]->commandLine.empty());
    EXPECT_EQ(owners[1]->executable, "");
    EXPECT_TRUE(owners[1]->commandLine.empty());
}

TEST_F(FileLockOwnersTest, UnlockedAndMissingFilesHaveNoOwners) {
    // The two empty lists come about differently: here the lock table is read and no line matches,
    // while for the missing file stat fails before the table is opened.
    EXPECT_TRUE(GetFileLockOwners(m_path).empty());
    EXPECT_TRUE(GetFileLockOwners(m_dir / "missing").empty());
    EXPECT_EQ(util::GetFileLockersText(m_path), "");
}

// flock(1) holds the lock while cat runs; lslocks (util-linux) names the holder.
TEST_F(FileLockOwnersTest, FlockHolderAgreesWithLslocks) {
    // The program started is flock itself, and it starts cat only once it has the lock. A reply
    // through cat therefore shows that the lock is in place before either listing is taken.
    proctest::CPipedProgram holder({"flock", m_path, "cat"});
    ASSERT_TRUE(holder.Echo());

    // lslocks shows a line twice when locks come and go while it reads; the holders are the same.
    // Other processes lock files too, so a lock is ours only by device and inode together.
    const auto lslocks =
        testsupport::RunCommand({"lslocks", "--raw", "--noheadings", "--output", "PID,MAJ:MIN,INODE"});
    ASSERT_EQ(lslocks.exitCode, 0) << lslocks.err;
    // The device is written in decimal here, unlike in LocksField: major 254 and minor 0 are
    // "254:0" for lslocks but "fe:00" in /proc/locks.
    const std::string device =
        std::to_string(major(m_stat.st_dev)) + ":" + std::to_string(minor(m_stat.st_dev));
    std::set<int> expected;
    std::istringstream lines(lslocks.out);
    int pid = 0;
    std::string lockDevice;
    unsigned long inode = 0;
    while (lines >> pid >> lockDevice >> inode)
        if (lockDevice == device && inode == m_stat.st_ino) expected.insert(pid);

    const std::vector<int> ours = Pids(GetFileLockOwners(m_path));
    EXPECT_EQ(std::set<int>(ours.begin(), ours.end()), expected);
    // The set comparison would hide a repeated pid. This one demands a single entry, although
    // GetFileLockOwners reads the table twice and so meets the same lock twice.
    EXPECT_EQ(ours, std::vector<int>{holder.Pid()});
}

// A POSIX lock belongs to the process that took it and is not inherited over fork, so the child
// has to take the lock itself to be listed as its holder.
TEST_F(FileLockOwnersTest, PosixLockOfAForkedChild) {
    const std::string path = m_path;
    proctest::CHeldChild child([&path] {
        // A write lock needs a descriptor open for writing. The descriptor is left open on
        // purpose, since closing it would drop the process's POSIX locks on the file.
        const int fd = ::open(path.c_str(), O_RDWR);
        // Start and length stay zero, which with SEEK_SET locks the whole file however far it
        // grows.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
    });
    const auto owners = GetFileLockOwners(m_path);
    ASSERT_EQ(Pids(owners), std::vector<int>{child.Pid()});
    // The child was forked without running another program, so its executable is that of the test.
    EXPECT_EQ(owners[0]->executable, posix::ReadLink("/proc/self/exe"));
}

// Through the /proc root: a holder without a process directory is named by its pid alone.
TEST_F(FileLockOwnersTest, UnreadableHolderThroughTheProcRoot) {
    const std::string unused = std::to_string(UnusedPid());
    m_dir.WriteFile("proc/locks",
                    "1: FLOCK  ADVISORY  WRITE " + unused + " " + LocksField(m_stat) + " 0 EOF\n");
    // From here on both the lock table and the process directories come from the fixture tree,
    // which has no directory for the pid. The stat of the locked file still goes to the real file
    // system, so the line had to be written with the real device and inode.
    posix::proc::CScopedProcRoot root(m_dir / "proc");
    EXPECT_EQ(Pids(GetFileLockOwners(m_path)), std::vector<int>{UnusedPid()});
    EXPECT_EQ(util::GetFileLockersText(m_path), "Locked by processes:\n  [PID = " + unused + "]\n");
}

// The second record has no executable, so both forms of a holder's line are produced.
std::vector<process_info_ptr_t> TwoLockers(const std::string&) {
    return {boost::make_shared<posix::proc::SProcessInfo>(posix::proc::SProcessInfo{10, "/usr/bin/a", {"a"}}),
            boost::make_shared<posix::proc::SProcessInfo>(posix::proc::SProcessInfo{11, "", {}})};
}

std::vector<process_info_ptr_t> FailingReader(const std::string&) {
    throw std::runtime_error("cannot read the locks");
}

TEST(FileLockersText, TextAndFailures) {
    EXPECT_EQ(util::GetFileLockersText("/any", &TwoLockers),
              "Locked by processes:\n  [PID = 10: /usr/bin/a]\n  [PID = 11]\n");
    EXPECT_EQ(util::ToStringNoThrow("/any", &TwoLockers), util::GetFileLockersText("/any", &TwoLockers));
    // The same failure passes through one function and becomes an empty text in the other.
    EXPECT_THROW(util::GetFileLockersText("/any", &FailingReader), std::runtime_error);
    EXPECT_EQ(util::ToStringNoThrow("/any", &FailingReader), "");
}

}  // namespace
