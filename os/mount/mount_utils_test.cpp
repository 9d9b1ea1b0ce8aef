#include "os/mount/mount_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "os/mount/blkid_probe.h"
#include "tests/support/failure_lines.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using mountutils::CMountPointInfo;
using mountutils::mount_points_t;
using testsupport::FailureLines;

// A mount table of the test's own: its lines name folders below the test's temporary folder.
class MountTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_base = std::filesystem::canonical(m_dir.Path()).string();
        for (const char* name : {"a", "b", "c"})
            std::filesystem::create_directory(m_base + "/" + name);
        m_previous = mountutils::SetMountTablePath(m_dir / "mounts");
    }
    void TearDown() override { mountutils::SetMountTablePath(m_previous); }

    void Table(const std::string& lines) { m_dir.WriteFile("mounts", lines); }
    std::string Dir(const std::string& name) const { return m_base + "/" + name; }
    static std::vector<std::string> Describe(const mount_points_t& list) {
        std::vector<std::string> texts;
        for (const CMountPointInfo& info : list)
            texts.push_back(info.Device + " " + info.Dir + " " + info.FsType);
        return texts;
    }
    SDeviceNumber BaseDevice() const {
        struct stat st {};
        ::stat(m_base.c_str(), &st);
        return SDeviceNumber::FromDevT(st.st_dev);
    }

    testsupport::TempDir m_dir;
    std::string m_base;
    std::string m_previous;
    mountutils::CLinuxMountUtils m_utils;
};

TEST_F(MountTableTest, AutofsIsNeverListed) {
    Table("/dev/x " + Dir("a") + " AutoFS rw 0 0\n/dev/y " + Dir("b") + " AUTOFS rw 0 0\n/dev/z " + Dir("c") +
          " ext4 rw 1 2\n");
    for (bool skip : {false, true})
        for (bool one : {false, true})
            EXPECT_EQ(Describe(m_utils.GetMountPoints(skip, one)),
                      std::vector<std::string>{"/dev/z " + Dir("c") + " ext4"});
    const mount_points_t list = m_utils.GetMountPoints(false, false);
    EXPECT_EQ(list.front().Freq, 1);
    EXPECT_EQ(list.front().PassNo, 2);
    EXPECT_EQ(list.front().Opts, "rw");
    EXPECT_EQ(list.front().DevNo, BaseDevice());
}

TEST_F(MountTableTest, DuplicateFoldersKeepOneEntry) {
    Table("/dev/x " + Dir("a") +
          " ext4 rw 0 0\n"  // 0
          "/dev/y " +
          Dir("b") +
          " ext4 rw 0 0\n"  // 1
          "/dev/x " +
          Dir("a") +
          " ext4 ro 0 0\n"  // 2: same device again
          "/dev/z " +
          Dir("b") +
          " xfs rw 0 0\n"  // 3: another device over b
          "/dev/w " +
          Dir("c") + " ext4 rw 0 0\n");  // 4
    {
        logging::log_capture_t log;
        EXPECT_EQ(m_utils.GetMountPoints(false, false).size(), 5u);
        EXPECT_TRUE(iotest::LinesWith(log, "WARN|").empty()) << log.GetText();
    }
    logging::log_capture_t log;
    const mount_points_t list = m_utils.GetMountPoints(false, true);
    EXPECT_EQ(Describe(list),
              (std::vector<std::string>{"/dev/x " + Dir("a") + " ext4", "/dev/z " + Dir("b") + " xfs",
                                        "/dev/w " + Dir("c") + " ext4"}));
    EXPECT_EQ(list.front().Opts, "rw") << "the first of one device stays";
    EXPECT_EQ(iotest::LinesWith(log, "Mount point [" + Dir("a") +
                                         "] of device [/dev/x] is already assigned to the device [/dev/x].")
                  .size(),
              1u);
    EXPECT_EQ(iotest::LinesWith(log, "Mount point [" + Dir("b") +
                                         "] of device [/dev/z] is already assigned to the device [/dev/y].")
                  .size(),
              1u);
    EXPECT_EQ(iotest::LinesWith(log, "Device [/dev/z] mounted over [/dev/y].").size(), 1u);
    EXPECT_EQ(iotest::LinesWith(log, "WARN|").size(), 3u) << log.GetText();
}

TEST_F(MountTableTest, UnusableFoldersAreWarnedAndLeftOut) {
    const std::string file = m_dir.WriteFile("file", "x");
    // The table's octal escapes (\040 for a blank) are decoded.
    std::filesystem::create_directory(m_base + "/with blank");
    Table("/dev/x " + Dir("gone") + " ext4 rw 0 0\n/dev/y " + file + " ext4 rw 0 0\n/dev/z " + m_base +
          "/with\\040blank ext4 rw 0 0\n");
    logging::log_capture_t log;
    EXPECT_EQ(Describe(m_utils.GetMountPoints(false, false)),
              std::vector<std::string>{"/dev/z " + m_base + "/with blank ext4"});
    EXPECT_EQ(iotest::LinesWith(log, "Failed to get stat on [" + Dir("gone") + "]. Errno: 2.").size(), 1u)
        << log.GetText();
    EXPECT_EQ(iotest::LinesWith(log, "Mount point [" + file + "] is not a directory.").size(), 1u)
        << log.GetText();
}

TEST_F(MountTableTest, DeviceNameRules) {
    // A folder on a tmpfs: its device number names no device node.
    testsupport::TempDir shm("zu", "/dev/shm");
    const std::string pseudo = std::filesystem::canonical(shm.Path()).string();
    struct stat st {};
    ASSERT_EQ(::stat(pseudo.c_str(), &st), 0);
    const SDeviceNumber pseudoNumber = SDeviceNumber::FromDevT(st.st_dev);

    // A mapper name that exists stays; one that is missing and cannot be resolved stays, warned.
    Table("/dev/null " + Dir("a") + " ext4 rw 0 0\n/dev/mapper/zu-missing " + pseudo + " ext4 rw 0 0\n");
    {
        logging::log_capture_t log;
        EXPECT_EQ(Describe(m_utils.GetMountPoints(false, false)),
                  (std::vector<std::string>{"/dev/null " + Dir("a") + " ext4",
                                            "/dev/mapper/zu-missing " + pseudo + " ext4"}));
        EXPECT_EQ(iotest::LinesWith(log, "CLinuxMountUtils: Failed to resolve mapper device [" +
                                             pseudoNumber.ToString() + "] to device path for mountpoint [" +
                                             pseudo + "], fsType [ext4].")
                      .size(),
                  1u)
            << log.GetText();
    }
    // A missing mapper name on a real block device becomes the device's path.
    std::string real;
    try {
        real = mountutils::DevNoToDevName(mountutils::MakeDevNumber(BaseDevice()));
    } catch (const std::exception&) {
    }
    if (!real.empty()) {
        Table("/dev/mapper/zu-missing " + Dir("a") + " ext4 rw 0 0\n");
        EXPECT_EQ(Describe(m_utils.GetMountPoints(false, false)),
                  std::vector<std::string>{real + " " + Dir("a") + " ext4"});
    }
    // "/dev/root" that cannot be resolved ends the reading.
    if (!std::filesystem::exists("/dev/root")) {
        Table("/dev/root " + pseudo + " ext4 rw 0 0\n");
        const std::string failure = FailureLines([&] { m_utils.GetMountPoints(false, false); }, "");
        EXPECT_NE(failure.find(
                      "CRealBlkidAccessor: Failed to get device path for device [" + pseudoNumber.ToString() +
                      "].\nCLinuxMountUtils: Failed to resolve [/dev/root] to real device path for [" +
                      pseudo + "] mountpoint, fsType [ext4].\nUnable to get mount points."),
                  std::string::npos)
            << failure;
        if (!real.empty()) {
            Table("/dev/root " + Dir("a") + " ext4 rw 0 0\n");
            EXPECT_EQ(Describe(m_utils.GetMountPoints(false, false)),
                      std::vector<std::string>{real + " " + Dir("a") + " ext4"});
        }
    }
    mountutils::SetMountTablePath(m_dir / "no-such-table");
    EXPECT_EQ(FailureLines([&] { m_utils.GetMountPoints(false, false); }, ""),
              "Unable to open file [" + m_dir / "no-such-table" +
                  "]: No such file or directory.\nUnable to get mount points.");
}

TEST_F(MountTableTest, SystemMountRules) {
    const struct {
        std::string device, dir, fsType;
        bool system;
    } cases[] = {
        {"rootfs", Dir("a"), "ext4", true},    {"systemd-1", Dir("a"), "ext4", true},
        {"NONE", Dir("a"), "ext4", true},      {"/dev/x", Dir("a"), "TMPFS", true},
        {"overlay", Dir("a"), "ext4", true},   {"/dev/x", "/PROC/self", "ext4", true},
        {"/dev/x", "/devices", "ext4", false}, {"/dev/x", "/PROC", "ext4", false},
        {"/dev/x", "/PROC", "proc", true},     {"/dev/x", "/proc", "ext4", true},
    };
    for (const auto& c : cases) {
        CMountPointInfo info;
        info.Device = c.device;
        info.Dir = c.dir;
        info.FsType = c.fsType;
        EXPECT_EQ(m_utils.IsSystemMountPoint(info), c.system) << c.device << " " << c.dir << " " << c.fsType;
    }
}

TEST_F(MountTableTest, DeviceNumbers) {
    const std::string file = m_dir.WriteFile("file", "x");
    EXPECT_EQ(
        FailureLines([&] { m_utils.GetDeviceNumber(file); }, ""),
        "Path [" + file +
            "] neither block device nor directory.\nCLinuxMountUtils: Failed to to get device number of [" +
            file + "].");
    EXPECT_EQ(m_utils.GetDeviceNumber(m_base), BaseDevice());
    struct stat st {};
    if (::stat("/dev/loop0", &st) == 0 && S_ISBLK(st.st_mode)) {
        std::filesystem::create_symlink("/dev/loop0", m_base + "/loop-link");
        EXPECT_EQ(m_utils.GetDeviceNumber(m_base + "/loop-link"), SDeviceNumber::FromDevT(st.st_rdev));
    }
}

TEST_F(MountTableTest, QueriesOverAList) {
    auto entry = [](const std::string& dir, SDeviceNumber number = SDeviceNumber(1, 1)) {
        CMountPointInfo info;
        info.Device = "/dev/x";
        info.Dir = dir;
        info.DevNo = number;
        return info;
    };
    const mount_points_t mnt = {entry("/mnt"), entry("/mntx"), entry("/mnt/a"), entry("/MNT/b")};
    EXPECT_FALSE(m_utils.IsMountPoint("/mnt/", mnt));
    EXPECT_TRUE(m_utils.IsMountPoint("/mnt", mnt));
    EXPECT_EQ(Describe(m_utils.GetMountPointsInsidePath("/mnt", mnt)),
              (std::vector<std::string>{"/dev/x /mnt/a ", "/dev/x /MNT/b "}));

    // Entries of the folder's own file system: the longest prefix wins.
    const SDeviceNumber here = BaseDevice();
    const mount_points_t local = {entry("/elsewhere", here), entry(m_base.substr(0, m_base.rfind('/')), here),
                                  entry(Dir("a"), here), entry("/other", SDeviceNumber(1, 2))};
    EXPECT_EQ(m_utils.FindMountPointInfo(Dir("a"), local).Dir, Dir("a"));
    EXPECT_EQ(m_utils.FindMountPointInfo(Dir("b"), local).Dir, m_base.substr(0, m_base.rfind('/')));
    const mount_points_t foreign = {entry("/other", SDeviceNumber(1, 2))};
    EXPECT_FALSE(m_utils.FindMountPointInfo(Dir("b"), foreign).IsValid());
    EXPECT_EQ(FailureLines([&] { m_utils.GetMountPointInfo(Dir("b"), foreign); }, "Unable"),
              "Cannot get mount point info for path [" + Dir("b") +
                  "].\nUnable to get mount point info for path [" + Dir("b") + "].");

    logging::log_capture_t log;
    EXPECT_EQ(m_utils.GetMountPointOfExistingPath(Dir("a") + "/b/c", local), Dir("a"));
    EXPECT_EQ(iotest::LinesWith(log, "Path does not exist, checking parent.").size(), 2u) << log.GetText();
    EXPECT_EQ(FailureLines([&] { m_utils.GetMountPointOfExistingPath("zu-missing/x", local); }, "Unable"),
              "Failed to find existing parent path.\nUnable to get the current mount point for path "
              "[zu-missing/x].");
}

TEST_F(MountTableTest, QueriesByDeviceNumber) {
    testsupport::TempDir shm("zu", "/dev/shm");
    const std::string other = std::filesystem::canonical(shm.Path()).string();
    const SDeviceNumber here = BaseDevice();
    // a and c share the base's file system; the shm folder has its own.
    Table("/dev/x " + Dir("a") + " ext4 rw 0 0\n/dev/y " + other + " xfs rw 0 0\n/dev/z " + Dir("c") +
          " btrfs rw 0 0\n");
    const mount_points_t table = m_utils.GetMountPoints(false, false);
    const SDeviceNumber missing(4095, 4095);
    const mount_points_t none;  // an empty list: the table is read

    for (const mount_points_t* list : {&table, &none}) {
        EXPECT_EQ(m_utils.FindMountPointInfoByDeviceNumber(here, *list).Dir, Dir("a"));
        EXPECT_EQ(m_utils.GetMountPointInfoByDeviceNumber(here, *list).Device, "/dev/x");
        EXPECT_FALSE(m_utils.FindMountPointInfoByDeviceNumber(missing, *list).IsValid());
        EXPECT_EQ(m_utils.FindFsTypeByDeviceNumber(here, *list), "ext4");
        EXPECT_EQ(m_utils.GetFsTypeByDeviceNumber(here, *list), "ext4");
        EXPECT_EQ(m_utils.FindFsTypeByDeviceNumber(missing, *list), "");
        EXPECT_EQ(m_utils.GetFsType(Dir("c"), *list), "btrfs") << "the longest prefix of the path";
    }
    // Reading the table leaves the tmpfs out as a system mount; the list given keeps it.
    EXPECT_EQ(m_utils.GetFsType(other, table), "xfs");
    EXPECT_EQ(m_utils.FindFsTypeByDeviceNumber(SDeviceNumber::FromFileName(other), none), "");
    EXPECT_EQ(
        FailureLines([&] { m_utils.GetMountPointInfoByDeviceNumber(missing, table); }, "IMountUtils"),
        "Cannot find the mountpoint information for device number [4095:4095].\nIMountUtils: Failed to get "
        "the mount point by device number [4095:4095].");
    EXPECT_EQ(FailureLines([&] { m_utils.GetFsTypeByDeviceNumber(missing, table); }, ""),
              "Unable find filesystem type for device with number: [4095:4095].");
    EXPECT_EQ(FailureLines([&] { m_utils.GetFsType(Dir("b"), {CMountPointInfo()}); }, "Unable"),
              "Cannot get mount point info for path [" + Dir("b") +
                  "].\nUnable to get mount point info for path [" + Dir("b") +
                  "].\nUnable to get filesystem type for path [" + Dir("b") + "].");

    // The device queries read the table each time; a folder stands for a device here.
    EXPECT_EQ(m_utils.FindCurrentMountPoint(Dir("b")), Dir("a"));
    EXPECT_EQ(m_utils.GetCurrentMountPointOfDevice(Dir("b")), Dir("a"));
    EXPECT_EQ(m_utils.GetMountPointDirs(Dir("b")), (std::vector<std::string>{Dir("a"), Dir("c")}));
    EXPECT_EQ(m_utils.GetMountPointDirsByDeviceNumber(here), (std::vector<std::string>{Dir("a"), Dir("c")}));
    EXPECT_TRUE(m_utils.GetMountPointDirsByDeviceNumber(missing).empty());

    Table("/dev/y " + other + " xfs rw 0 0\n");
    EXPECT_EQ(m_utils.FindCurrentMountPoint(Dir("b")), "");
    EXPECT_EQ(FailureLines([&] { m_utils.GetCurrentMountPointOfDevice(Dir("b")); }, "Unable"),
              "Device [" + Dir("b") + "] is not mounted.\nUnable to get current mount point for device [" +
                  Dir("b") + "].");
    const std::string file = m_dir.WriteFile("file", "x");
    const std::string notDevice = "Path [" + file + "] neither block device nor directory.";
    EXPECT_EQ(FailureLines([&] { m_utils.FindCurrentMountPoint(file); }, "Failed"),
              notDevice + "\nFailed to find current mount point for device [" + file + "].");
    EXPECT_EQ(FailureLines([&] { m_utils.GetMountPointDirs(file); }, "Unable"),
              notDevice + "\nUnable to get mount point for device [" + file + "].");
    mountutils::SetMountTablePath(m_dir / "no-such-table");
    EXPECT_EQ(
        FailureLines([&] { m_utils.GetMountPointDirsByDeviceNumber(here); }, "Unable to get mount point"),
        "Unable to open file [" + m_dir / "no-such-table" +
            "]: No such file or directory.\nUnable to get mount points.\nUnable to get mount point for "
            "device number [" +
            here.ToString() + "].");
}

TEST(LiveMountTableTest, AgreesWithFindmnt) {
    const auto targets = testsupport::RunCommand({"findmnt", "-rn", "-o", "TARGET,FSTYPE,MAJ:MIN"});
    ASSERT_EQ(targets.exitCode, 0) << targets.err;
    std::vector<std::string> expected;
    std::istringstream lines(targets.out);
    for (std::string target, type, number; lines >> target >> type >> number;) {
        if (type == "autofs") continue;
        expected.push_back(target);
    }
    const mount_points_t ours = mountutils::GetMountUtils()->GetMountPoints(false, false);
    std::vector<std::string> dirs;
    for (const CMountPointInfo& info : ours)
        dirs.push_back(info.Dir);
    // findmnt escapes blanks as \x20; none of the test machine's mount points has one.
    EXPECT_EQ(dirs, expected);
    // A folder mounted over several times shows the number of the top mount only.
    std::map<std::string, int> mounts;
    for (const std::string& target : expected)
        ++mounts[target];
    std::istringstream again(targets.out);
    for (std::string target, type, number; again >> target >> type >> number;) {
        if ((type != "ext4" && type != "tmpfs") || mounts[target] != 1) continue;
        for (const CMountPointInfo& info : ours)
            if (info.Dir == target && info.FsType == type) {
                EXPECT_EQ(info.DevNo.ToString(), number) << target;
            }
    }
}

}  // namespace
