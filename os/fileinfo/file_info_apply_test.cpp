#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/exc/errno_exc.h"
#include "logging/log_capture.h"
#include "os/fileinfo/file_info.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace util {
namespace {

using testsupport::RunCommand;

std::string StatText(const std::string& format, const std::string& path) {
    const auto result = RunCommand({"stat", "-c", format, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
}

CFileInfo RecordWithTimes(int64_t creation, int64_t lastWrite, int64_t lastAccess) {
    CFileInfo info;
    info.FileMeta.CreationTime = CUnixTime(creation);
    info.FileMeta.LastWriteTime = CUnixTime(lastWrite);
    info.FileMeta.LastAccessTime = CUnixTime(lastAccess);
    return info;
}

// Records every time change that ApplyMetadata makes, then makes it.
std::vector<std::pair<time_t, time_t>> g_timeChanges;
int RecordingLutimes(const char* path, const struct timeval times[2]) {
    g_timeChanges.emplace_back(times[0].tv_sec, times[1].tv_sec);
    return ::lutimes(path, times);
}
int NoLutimes(const char*, const struct timeval[2]) {
    errno = ENOSYS;
    return -1;
}

class TimeCallsOverride {
public:
    explicit TimeCallsOverride(int (*lutimes)(const char*, const struct timeval[2]))
        : m_saved(CFileInfo::TimeCalls()) {
        CFileInfo::TimeCalls().lutimes = lutimes;
        g_timeChanges.clear();
    }
    ~TimeCallsOverride() { CFileInfo::TimeCalls() = m_saved; }

private:
    CFileInfo::STimeCalls m_saved;
};

class ApplyMetadataTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir{"apply"};
    std::string m_file = m_dir.WriteFile("file", "data");
};

TEST_F(ApplyMetadataTest, OwnRecordChangesNothing) {
    TimeCallsOverride calls(RecordingLutimes);
    const std::string before = StatText("%a %u %g %Y %X", m_file);
    CFileInfo::FromPath(m_file, true).ApplyMetadata(m_file);
    EXPECT_EQ(StatText("%a %u %g %Y %X", m_file), before);
    // Creation and last-write times are equal, so only the final change happens.
    EXPECT_EQ(g_timeChanges.size(), 1u);
}

TEST_F(ApplyMetadataTest, EarlierCreationTimeIsSetFirst) {
    TimeCallsOverride calls(RecordingLutimes);
    const int64_t lastWrite = 1700000000;
    CFileInfo info = RecordWithTimes(lastWrite - 3600, lastWrite, lastWrite + 10);
    info.ApplyMetadata(m_file);
    ASSERT_EQ(g_timeChanges.size(), 2u);
    EXPECT_EQ(g_timeChanges[0], std::make_pair(time_t(lastWrite + 10), time_t(lastWrite - 3600)));
    EXPECT_EQ(g_timeChanges[1], std::make_pair(time_t(lastWrite + 10), time_t(lastWrite)));
    EXPECT_EQ(StatText("%Y %X", m_file), std::to_string(lastWrite) + " " + std::to_string(lastWrite + 10));
}

TEST_F(ApplyMetadataTest, ModesAndXattrs) {
    struct Case {
        uint32_t mode;
        const char* statMode;
    };
    for (const Case& c : {Case{755, "755"}, Case{4755, "4755"}, Case{0, "0"}, Case{640, "640"}}) {
        CFileInfo info = RecordWithTimes(1600000000, 1600000000, 1600000000);
        info.FileMeta.Mode.Set(c.mode);
        info.ApplyMetadata(m_file);
        EXPECT_EQ(StatText("%a", m_file), c.statMode) << c.mode;
    }
    CFileInfo info = RecordWithTimes(1600000000, 1600000000, 1600000000);
    PosixXattrs xattrs;
    xattrs.Add(PosixXattr("user.applied", "yes", 3));
    info.FileMeta.Xattrs.Set(xattrs);
    info.ApplyMetadata(m_file);
    EXPECT_EQ(PosixXattrs(m_file), xattrs);
}

TEST_F(ApplyMetadataTest, NonOctalModeRefusedBeforeAnyChange) {
    const std::string before = StatText("%a %Y", m_file);
    CFileInfo info = RecordWithTimes(1500000000, 1500000000, 1500000000);
    info.FileMeta.Mode.Set(789);
    try {
        info.ApplyMetadata(m_file);
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Invalid permission mode [789]: digit 9 is not octal.\nCan't apply meta for file [" +
                      m_file + "].");
    }
    EXPECT_THROW(info.ApplySecurity(m_file), exc::runtime_exc_t);
    EXPECT_EQ(StatText("%a %Y", m_file), before);
}

TEST_F(ApplyMetadataTest, SymbolicLinkItselfGetsOwnerAndTimes) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    const std::string link = m_dir / "link";
    ASSERT_EQ(::symlink("file", link.c_str()), 0);
    CFileInfo info = RecordWithTimes(1400000000, 1400000000, 1400000000);
    info.FileMeta.Uid.Set(4242);
    info.FileMeta.Gid.Set(4343);
    info.FileMeta.Mode.Set(600);  // the system keeps no mode on a link: no error
    info.ApplyMetadata(link);
    EXPECT_EQ(StatText("%u %g %Y", link), "4242 4343 1400000000");
    EXPECT_EQ(StatText("%u %g", m_file), "0 0");
}

// The path becomes a link to a file outside while the mode is being applied: the file that was
// looked at gets the mode, the link's target keeps its own.
std::string g_swapPath;
std::string g_swapTarget;
void SwapInALink(const char* path) {
    if (g_swapPath != path) return;
    const std::string moved = g_swapPath + ".moved";
    if (::rename(path, moved.c_str()) != 0 || ::symlink(g_swapTarget.c_str(), path) != 0) std::abort();
}

TEST_F(ApplyMetadataTest, ALinkSwappedInBeforeTheModeChangeIsNotFollowed) {
    const std::string outside = m_dir.WriteFile("outside", "keep");
    ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(m_file.c_str(), 0600), 0);
    g_swapPath = m_file;
    g_swapTarget = outside;
    const CFileInfo::STimeCalls saved = CFileInfo::TimeCalls();
    CFileInfo::TimeCalls().modeChecked = SwapInALink;
    CFileInfo info;
    info.FileMeta.Mode.Set(666);
    info.ApplySecurity(m_file);
    CFileInfo::TimeCalls() = saved;
    EXPECT_EQ(StatText("%a", outside), "600");
    EXPECT_EQ(StatText("%a", m_file + ".moved"), "666");
}

// The same swap before the owner change: the entry that was looked at gets owner and group, the
// link put at its path keeps root's, and so does the file the link leads to.
TEST_F(ApplyMetadataTest, AnEntrySwappedInBeforeTheOwnerChangeKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    const std::string outside = m_dir.WriteFile("outside", "keep");
    g_swapPath = m_file;
    g_swapTarget = outside;
    const CFileInfo::STimeCalls saved = CFileInfo::TimeCalls();
    CFileInfo::TimeCalls().modeChecked = SwapInALink;
    CFileInfo info;
    info.FileMeta.Uid.Set(4242);
    info.FileMeta.Gid.Set(4343);
    info.ApplySecurity(m_file);
    CFileInfo::TimeCalls() = saved;
    EXPECT_EQ(StatText("%u %g", m_file + ".moved"), "4242 4343");
    EXPECT_EQ(StatText("%u %g %F", m_file), "0 0 symbolic link");
    EXPECT_EQ(StatText("%u %g", outside), "0 0");
}

TEST_F(ApplyMetadataTest, MissingPathFailures) {
    const std::string missing = m_dir / "missing";
    CFileInfo owner = RecordWithTimes(1, 1, 1);
    owner.FileMeta.Uid.Set(0);
    try {
        owner.ApplySecurity(missing);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  "No such file or directory\nFailed to set owner\n--tr:Can't apply security for file [" +
                      missing + "].");
    }

    logging::log_capture_t capture;
    CFileInfo mode;
    mode.FileMeta.Mode.Set(644);
    try {
        mode.ApplySecurity(missing);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("Failed to set permissions."), std::string::npos);
    }
    EXPECT_NE(
        capture.GetText().find("Failed to perform [stat] operation on the file '" + missing + "', errno 2"),
        std::string::npos)
        << capture.GetText();

    // A time change that fails is reported.
    try {
        RecordWithTimes(1, 1, 1).ApplyMetadata(missing);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  "No such file or directory\nFailed to set file access time.\nCan't apply meta for file [" +
                      missing + "].");
    }
}

TEST_F(ApplyMetadataTest, InvalidTimesChangeNothing) {
    const std::string before = StatText("%a %Y", m_file);
    CFileInfo info = RecordWithTimes(0, 1, 1);
    info.FileMeta.Mode.Set(700);
    try {
        info.ApplyMetadata(m_file);
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(std::string(e.what()),
                  "FileMeta is not valid.\nCan't apply meta for file [" + m_file + "].");
    }
    EXPECT_EQ(StatText("%a %Y", m_file), before);
}

TEST_F(ApplyMetadataTest, WithoutLutimes) {
    TimeCallsOverride calls(NoLutimes);
    RecordWithTimes(1300000000, 1300000000, 1300000001).ApplyMetadata(m_file);
    EXPECT_EQ(StatText("%Y %X", m_file), "1300000000 1300000001");

    const std::string link = m_dir / "link";
    ASSERT_EQ(::symlink("file", link.c_str()), 0);
    try {
        RecordWithTimes(1, 1, 1).ApplyMetadata(link);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOSYS);
    }
}

TEST_F(ApplyMetadataTest, RelativePath) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
    CFileInfo info = RecordWithTimes(1200000000, 1200000000, 1200000000);
    info.FileMeta.Mode.Set(711);
    info.ApplyMetadata("file");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(StatText("%a %Y", m_file), "711 1200000000");
}

}  // namespace
}  // namespace util
