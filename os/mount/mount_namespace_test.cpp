// Real mounts, inside a mount namespace of the test process's own: nothing shows outside it.
// Skipped with the reason where the machine does not allow them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "os/mount/mount_calls.h"
#include "os/mount/mount_utils.h"
#include "tests/support/failure_lines.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/run_command.h"
#include "threads/testing/manual_tick_clock.h"

namespace {

// The options findmnt shows for a mount point, or empty when nothing is mounted there.
std::vector<std::string> FindmntOptions(const std::string& dir) {
    // With --mountpoint findmnt matches the directory only if it is itself a mount point, not the
    // file system that contains it. For an ordinary directory the output is empty, the loop never
    // runs and the result is empty.
    const auto result = testsupport::RunCommand({"findmnt", "-no", "OPTIONS", "--mountpoint", dir});
    std::vector<std::string> options;
    std::istringstream text(result.out);
    for (std::string option; std::getline(text, option, ',');) {
        // The last option carries the line end: "rw,nosuid\n" has to become "rw" and "nosuid", or
        // Has would miss the latter.
        while (!option.empty() && (option.back() == '\n' || option.back() == ' '))
            option.pop_back();
        options.push_back(option);
    }
    return options;
}

// Compares whole options, so "ro" is not found inside "errors=remount-ro".
bool Has(const std::vector<std::string>& options, const std::string& option) {
    for (const std::string& o : options)
        if (o == option) return true;
    return false;
}

class MountNamespaceTest : public testsupport::PrivateTmpfsTest {
protected:
    mountutils::CLinuxMountUtils m_utils;
};

TEST_F(MountNamespaceTest, IdleTmpfsIsUnmountedPlainly) {
    // Without this check, the empty result after unmounting would prove nothing.
    ASSERT_FALSE(FindmntOptions(m_mountPoint).empty());
    logging::log_capture_t log;
    m_utils.Unmount(m_mountPoint, true);
    EXPECT_TRUE(FindmntOptions(m_mountPoint).empty());
    EXPECT_TRUE(iotest::LinesWith(log, "WARN|").empty()) << log.GetText();
    m_mounted = false;
}

TEST_F(MountNamespaceTest, TheProgramUnmountsToo) {
    // The second argument selects the way: true for the system call, false for the umount program.
    m_utils.Unmount(m_mountPoint, false);
    EXPECT_TRUE(FindmntOptions(m_mountPoint).empty());
    m_mounted = false;
    // Nothing left to unmount: umount's own message comes back.
    const std::string failure = testsupport::FailureLines([&] { m_utils.Unmount(m_mountPoint, false); }, "");
    // umount's error output becomes the exception text in RunCommand, and the caller adds its own
    // line. The English wording can be matched because RunCommand sets LANG.
    EXPECT_NE(failure.find("not mounted"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Unmounting device has failed."), std::string::npos) << failure;
}

TEST_F(MountNamespaceTest, BusyTmpfsIsDetachedAfterTenPauses) {
    // An open file keeps the tmpfs busy, so a plain unmount fails with EBUSY.
    const int fd = ::open((m_mountPoint + "/held").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // Must be in place before Unmount: the pauses are then recorded by the clock instead of being
    // waited for.
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock scoped(clock);
    logging::log_capture_t log;
    // The file stays open during the whole call, so no retry can succeed and only detaching is
    // left.
    m_utils.Unmount(m_mountPoint, true);
    ::close(fd);
    EXPECT_TRUE(FindmntOptions(m_mountPoint).empty());
    m_mounted = false;
    EXPECT_EQ(iotest::LinesWith(
                  log, "WARN|Failed to umount mount point " + m_mountPoint + ": Device or resource busy")
                  .size(),
              1u)
        << log.GetText();
    // The expected course is one failed unmount, one expire step, ten retries and one detach, with
    // a pause of 333 for each retry.
    EXPECT_EQ(iotest::LinesWith(log, "WARN|Set mount point expire").size(), 1u);
    EXPECT_EQ(iotest::LinesWith(log, "WARN|Device is busy, retrying umount").size(), 10u);
    EXPECT_EQ(iotest::LinesWith(log, "WARN|Try to detach mount point").size(), 1u);
    EXPECT_EQ(clock.Sleeps(), std::vector<int32_t>(10, 333));
}

TEST_F(MountNamespaceTest, LazyUnmountDetachesABusyTmpfs) {
    const int fd = ::open((m_mountPoint + "/held").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    logging::log_capture_t log;
    m_utils.UnmountLazy(m_mountPoint, true);
    EXPECT_TRUE(FindmntOptions(m_mountPoint).empty());
    EXPECT_TRUE(iotest::LinesWith(log, "WARN|").empty()) << log.GetText();
    // Detaching removes the mount point from the tree at once, but the file system lives until its
    // last user is gone, so the one-byte write still returns 1.
    EXPECT_EQ(::write(fd, "x", 1), 1) << "the open file still works";
    ::close(fd);
    m_mounted = false;
}

// A loop device over an image file, detached when the object goes.
class CLoopDevice {
public:
    // losetup picks the first free device and prints its path, "/dev/loop0\n" for example, which
    // is cut at the line end. Failure does not throw: Device() stays empty and Error() holds
    // losetup's message.
    explicit CLoopDevice(const std::string& image) {
        const auto result = testsupport::RunCommand({"losetup", "-f", "--show", image});
        if (result.exitCode == 0) m_device = result.out.substr(0, result.out.find('\n'));
        m_error = result.err;
    }
    ~CLoopDevice() {
        if (!m_device.empty()) testsupport::RunCommand({"losetup", "-d", m_device});
    }
    // A copy would detach the same device a second time.
    CLoopDevice(const CLoopDevice&) = delete;
    CLoopDevice& operator=(const CLoopDevice&) = delete;

    const std::string& Device() const { return m_device; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_device;
    std::string m_error;
};

// A line reads "nodev\ttmpfs" or "\text4". The tab and the line end make the name match as a
// whole. A file system whose module is not loaded is not listed and counts as missing.
bool KernelHas(const std::string& fsType) {
    const std::string text = testsupport::ReadFile("/proc/filesystems");
    return text.find("\t" + fsType + "\n") != std::string::npos;
}

class LoopMountTest : public MountNamespaceTest {
protected:
    // An image made with the command (the image path appended), on a loop device; empty with the
    // test skipped when the machine cannot.
    std::string MakeImage(const std::string& fsType, const std::string& size, std::vector<std::string> mkfs) {
        if (!KernelHas(fsType)) return Skip("the kernel cannot mount " + fsType);
        if (!testsupport::HaveProgram(mkfs.front())) return Skip(mkfs.front() + " is not installed");
        const std::string image = m_dir / (fsType + ".img");
        if (testsupport::RunCommand({"truncate", "-s", size, image}).exitCode != 0)
            return Skip("no room for an image");
        mkfs.push_back(image);
        const auto made = testsupport::RunCommand(mkfs);
        if (made.exitCode != 0) return Skip(made.err);
        // Kept in the fixture because the destructor detaches the device; a local object would
        // leave the caller with the name of a detached one.
        m_loop = std::make_unique<CLoopDevice>(image);
        if (m_loop->Device().empty()) return Skip("no loop device: " + m_loop->Error());
        return m_loop->Device();
    }
    // GTEST_SKIP returns without a value, so it cannot be used in a function that returns a
    // string. The reason is stored, and the test skips itself when it sees the empty name.
    std::string Skip(const std::string& reason) {
        m_skipReason = reason;
        return "";
    }
    std::string NewMountPoint(const std::string& name) {
        const std::string dir = m_dir / name;
        std::filesystem::create_directory(dir);
        // The mount table shows resolved paths. The tests compare this text with it, so a symbolic
        // link in the temporary path would break the match.
        return std::filesystem::canonical(dir).string();
    }

    std::unique_ptr<CLoopDevice> m_loop;
    std::string m_skipReason;
};

TEST_F(LoopMountTest, ReadOnlyExt4ThroughTheSystemCall) {
    const std::string device = MakeImage("ext4", "16M", {"mkfs.ext4", "-F", "-q"});
    if (device.empty()) GTEST_SKIP() << m_skipReason;
    const std::string dir = NewMountPoint("ext4");
    std::string options;
    m_utils.Mount(device, dir, true, true, options);
    const std::vector<std::string> shown = FindmntOptions(dir);
    // Only read-only was asked for and the options string is empty, so the other four come from
    // Mount itself.
    for (const char* option : {"ro", "nosuid", "nodev", "noexec", "noatime"})
        EXPECT_TRUE(Has(shown, option)) << option << " missing from " << ::testing::PrintToString(shown);
    EXPECT_EQ(m_utils.GetMountPointDirs(device), std::vector<std::string>{dir});
    EXPECT_EQ(m_utils.GetCurrentMountPointOfDevice(device), dir);
    // Takes the device, not the directory, and has to run before the fixture detaches the loop
    // device.
    m_utils.UnmountDevice(device, true);
    EXPECT_TRUE(FindmntOptions(dir).empty());
}

TEST_F(LoopMountTest, XfsThroughTheProgram) {
    // mkfs.xfs refuses file systems below 300 MiB; the image stays sparse.
    const std::string device = MakeImage("xfs", "300M", {"mkfs.xfs", "-q", "-f"});
    if (device.empty()) GTEST_SKIP() << m_skipReason;
    const std::string dir = NewMountPoint("xfs");
    std::string options;
    m_utils.Mount(device, dir, false, false, options);
    // The string is also an output: it went in empty and returns with the option Mount added for
    // xfs. nouuid lets xfs mount a file system whose UUID is already mounted, as with a copy of a
    // disk.
    EXPECT_EQ(options, "nouuid");
    const std::vector<std::string> shown = FindmntOptions(dir);
    for (const char* option : {"rw", "nosuid", "nodev", "nouuid"})
        EXPECT_TRUE(Has(shown, option)) << option << " missing from " << ::testing::PrintToString(shown);
    m_utils.UnmountDevice(device, false);
    EXPECT_TRUE(FindmntOptions(dir).empty());
}

}  // namespace
