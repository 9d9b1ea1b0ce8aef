/*
 * Checks the type sets against a table of expected answers, and CFsStat against the running
 * system. The set tests pass numbers and names straight to the lookups. The CFsStat tests compare
 * live records with the output of stat -f, provoke real errors, and finally install a substitute
 * system-call layer to report a type of the test's choosing.
 */
#include "posix/system/fs_types.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <unistd.h>

#include <sstream>

#include "core/exc/errno_exc.h"
#include "posix/files/testing/file_test_support.h"
#include "posix/system/fs_stat.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

// The kernel's own numbers (linux/magic.h) where it has them.
TEST(FsTypes, SetMembership) {
    // The sets overlap, so each row states all five answers: tmpfs is local, pseudo and direct
    // I/O, and pipefs is both remote and pseudo. Two rows guard the comparison itself. 0xFD534D42
    // is one off smb2 in its top byte, and 0xFFFFFFFFFF534D42 has the cifs number in its low 32
    // bits, so it would match if the lookup cut the value down without checking its range first.
    const struct {
        uint64_t type;
        const char* name;
        bool local, remote, pseudo, disk, directIo;
    } cases[] = {
        {CIFS_SUPER_MAGIC, "cifs", false, true, false, false, false},
        {SMB2_SUPER_MAGIC, "smb2", false, true, false, false, false},
        {0xFD534D42, "next to smb2", false, false, false, false, false},
        {0, "zero", false, false, false, false, false},
        {0xFFFFFFFFFF534D42, "cifs with upper bits", false, false, false, false, false},
        {TMPFS_MAGIC, "tmpfs", true, false, true, false, true},
        {PIPEFS_MAGIC, "pipefs", false, true, true, false, false},
        {NFS_SUPER_MAGIC, "nfs", false, true, false, false, false},
        {BTRFS_SUPER_MAGIC, "btrfs", true, false, false, true, false},
        {0x012FF7B5, "sysv4", true, false, false, false, false},
        {0x012FF7B6, "sysv2", true, false, false, false, false},
        {EXT4_SUPER_MAGIC, "ext4", true, false, false, true, true},
        {XFS_SUPER_MAGIC, "xfs", true, false, false, true, true},
        {PROC_SUPER_MAGIC, "proc", true, false, true, false, false},
        {CGROUP2_SUPER_MAGIC, "cgroup2", true, false, true, false, false},
        {OVERLAYFS_SUPER_MAGIC, "overlayfs", false, true, false, false, false},
        {FUSE_SUPER_MAGIC, "fuse", false, true, false, false, false},
        {F2FS_SUPER_MAGIC, "f2fs", true, false, false, true, false},
        {SQUASHFS_MAGIC, "squashfs", true, false, false, false, false},
        {EXFAT_SUPER_MAGIC, "exfat (not listed)", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lin::IsKnownLocalFsType(c.type), c.local) << c.name;
        EXPECT_EQ(lin::IsKnownRemoteFsType(c.type), c.remote) << c.name;
        EXPECT_EQ(lin::IsPseudoFsType(c.type), c.pseudo) << c.name;
        EXPECT_EQ(lin::IsLocalFsType(c.type), c.disk) << c.name;
        EXPECT_EQ(lin::IsDirectIoFsType(c.type), c.directIo) << c.name;
        EXPECT_EQ(lin::IsFallocateFsType(c.type), c.directIo) << c.name;
    }
}

TEST(FsTypes, PseudoNames) {
    for (const char* name : {"devtmpfs", "tmpfs", "proc", "sysfs", "cgroup2", "anon_inodefs", "tracefs"})
        EXPECT_TRUE(lin::IsPseudoFsName(name)) << name;
    // The match is exact, so case and stray spaces count. devfs has a number in the pseudo set but
    // no entry in the name list.
    for (const char* name : {"TMPFS", "Proc", "overlay", "ext4", "", "tmpfs ", " tmpfs", "devfs"})
        EXPECT_FALSE(lin::IsPseudoFsName(name)) << name;
}

// statfs agrees with stat -f (coreutils) on the type, block sizes and name length.
TEST(FsStat, AgreesWithStatF) {
    testsupport::TempDir dir("zu_fsstat");
    for (const std::string& path : {std::string("/dev/shm"), dir.Path().string()}) {
        const auto stat = testsupport::RunCommand({"stat", "-f", "-c", "%t %s %S %l", path});
        ASSERT_EQ(stat.exitCode, 0) << stat.err;
        std::istringstream fields(stat.out);
        uint64_t type = 0, blockSize = 0, fragmentSize = 0, nameLength = 0;
        // stat prints the type in hexadecimal without a prefix and the rest in decimal. Without
        // the switch back to std::dec, a block size of 4096 would be read as 0x4096, which is
        // 16534.
        fields >> std::hex >> type >> std::dec >> blockSize >> fragmentSize >> nameLength;
        const lin::CFsStat byPath(path);
        EXPECT_EQ(byPath.GetFsType(), type) << path;
        EXPECT_EQ(byPath.GetBlockSize(), blockSize) << path;
        EXPECT_EQ(byPath.GetFragmentSize(), fragmentSize) << path;
        EXPECT_EQ(byPath.GetMaxNameLength(), nameLength) << path;
        EXPECT_EQ(lin::GetFsType(path), type) << path;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(lin::GetFsType(fd), type) << path;
        // The same folder reached by descriptor and by path must give the same file-system id.
        EXPECT_EQ(lin::CFsStat(fd).GetFsId(), byPath.GetFsId()) << path;
        ::close(fd);
    }
}

TEST(FsStat, FailuresAndTheTypeSeam) {
    testsupport::TempDir dir("zu_fsstat");
    try {
        lin::CFsStat missing(dir / "missing");
        // Reached only if the constructor did not throw; without it, a missing exception would
        // pass unnoticed.
        FAIL() << "a missing path has a file system";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOENT);
        // what() puts the system's text for the error first and the class's own message on the
        // next line.
        EXPECT_EQ(std::string(e.what()), posix::GetErrnoText(ENOENT) + "\nstatfs has failed.");
    }
    try {
        lin::GetFsType(-1);
        FAIL() << "a bad descriptor has a file system";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), EBADF);
        EXPECT_EQ(std::string(e.what()), posix::GetErrnoText(EBADF) + "\nfstatfs has failed.");
    }
    posixtest::CFaultSysCalls calls;
    calls.fsType = NFS_SUPER_MAGIC;
    // Declared after calls, so it is destroyed first and the substitute is never installed without
    // its object.
    posix::CScopedSysCalls installed(calls);
    EXPECT_EQ(lin::GetFsType(dir.Path().string()), static_cast<uint64_t>(NFS_SUPER_MAGIC));
}

}  // namespace
