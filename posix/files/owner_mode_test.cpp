/*
 * Checks the owner, mode and size helpers against what StatOf reports for the same path, so that
 * the helpers are not verified by themselves. Each test starts with a small file and a symbolic
 * link to it, which lets it tell calls that follow the link from calls that act on the link. The
 * suite is run for each entry of TestFileSystems().
 */
#include "posix/files/owner_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/exc/errno_exc.h"
#include "posix/files/testing/file_test_support.h"

namespace {

using posixtest::ErrnoOf;
using posixtest::StatOf;

class OwnerModeTest : public posixtest::CFileSystemTest {
protected:
    void SetUp() override {
        posixtest::CFileSystemTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one must stop by
        // itself before it touches m_dir.
        if (IsSkipped()) return;
        m_file = m_dir.WriteFile("file", "data");
        // An explicit chmod gives exactly 0640 whatever the umask is; the mode tests rely on it.
        ASSERT_EQ(::chmod(m_file.c_str(), 0640), 0);
        m_link = m_dir / "link";
        ASSERT_EQ(::symlink(m_file.c_str(), m_link.c_str()), 0);
    }

    std::string m_file;
    std::string m_link;
};

TEST_P(OwnerModeTest, ReadsOwnerGroupAndMode) {
    EXPECT_EQ(std::to_string(posix::GetOwnerUid(m_file)), StatOf("%u", m_file));
    EXPECT_EQ(std::to_string(posix::GetOwnerGid(m_file)), StatOf("%g", m_file));
    EXPECT_EQ(posix::GetMode(m_file), 0640);
    // Through a link: the target's values.
    EXPECT_EQ(posix::GetMode(m_link), 0640);

    const std::string dir = m_dir / "shared";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // mkdir filters its mode through the umask, so the group write and set-group-id bits are set
    // afterwards.
    ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
    // 02775 is 1024 + 448 + 56 + 5 = 1533, or 0x5FD: the set-group-id bit must survive the mask,
    // and the directory type bit must not.
    EXPECT_EQ(posix::GetMode(dir), 0x5FD);
    EXPECT_EQ(StatOf("%a", dir), "2775");
}

TEST_P(OwnerModeTest, LinkOwnerAndType) {
    bool isSymlink = false;
    int32_t uid = -1, gid = -1;
    posix::GetLinkOwner(m_link, isSymlink, uid, gid);
    EXPECT_TRUE(isSymlink);
    EXPECT_EQ(std::to_string(uid), StatOf("%u", m_link));
    posix::GetLinkOwner(m_file, isSymlink, uid, gid);
    EXPECT_FALSE(isSymlink);

    EXPECT_EQ(posix::GetLinkType(m_file), 0x8000);
    // The link type 0xA000 plus the 1 added for links; the file and the directory keep their plain
    // type bits.
    EXPECT_EQ(posix::GetLinkType(m_link), 0xA001);
    EXPECT_EQ(posix::GetLinkType(m_dir.Path().string()), 0x4000);
}

TEST_P(OwnerModeTest, FailuresNameThePath) {
    const std::string missing = m_dir / "missing";
    EXPECT_EQ(ErrnoOf([&] { posix::GetMode(missing); }, "stat64(" + missing + ") has failed."), ENOENT);
    // These stay unset: the lstat fails and throws before GetLinkOwner assigns its outputs.
    bool isSymlink;
    int32_t uid, gid;
    EXPECT_EQ(ErrnoOf([&] { posix::GetLinkOwner(missing, isSymlink, uid, gid); },
                      "stat64(" + missing + ") has failed."),
              ENOENT);
    EXPECT_EQ(ErrnoOf([&] { posix::SetOwner(missing, 0, 0); }, "chown(" + missing + ") has failed."), ENOENT);
    EXPECT_EQ(ErrnoOf([&] { posix::SetMode(missing, 0600); }, "chmod(" + missing + ") has failed."), ENOENT);
    EXPECT_EQ(ErrnoOf([] { posix::SetFileSize(-1, 10); }, "ftruncate64() has failed."), EBADF);
}

TEST_P(OwnerModeTest, SetModeNeverFollowsALink) {
    posix::SetMode(m_file, 0604);
    EXPECT_EQ(StatOf("%a", m_file), "604");
    // Any nonzero errno will do here; the check that matters is the next one, that the target
    // still has mode 604.
    EXPECT_NE(ErrnoOf([&] { posix::SetMode(m_link, 0777); }, "chmod(" + m_link + ") has failed."), 0);
    EXPECT_EQ(StatOf("%a", m_file), "604");
}

TEST_P(OwnerModeTest, SetOwnerChangesTheLinkItself) {
    const std::string uid = StatOf("%u", m_file);
    const std::string gid = StatOf("%g", m_file);
    // The process's own ids are always allowed; -1 leaves a value as it is.
    posix::SetOwner(m_link, std::stoi(uid), std::stoi(gid));
    posix::SetOwner(m_file, -1, -1);
    EXPECT_EQ(StatOf("%u:%g", m_file), uid + ":" + gid);
    if (::geteuid() == 0) {
        // Only root can give a file away: the link changes, its target keeps its owner.
        posix::SetOwner(m_link, 4242, 4343);
        EXPECT_EQ(StatOf("%u:%g", m_link), "4242:4343");
        EXPECT_EQ(StatOf("%u:%g", m_file), uid + ":" + gid);
    }
}

TEST_P(OwnerModeTest, SetFileSize) {
    const int fd = ::open(m_file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The file holds the 4 bytes of "data", so this call extends it.
    posix::SetFileSize(fd, 12345);
    ::close(fd);
    EXPECT_EQ(StatOf("%s", m_file), "12345");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OwnerModeTest, ::testing::ValuesIn(posixtest::TestFileSystems()),
                         [](const auto& info) { return posixtest::FileSystemName(info.param); });

}  // namespace
